import { describe, expect, it } from 'vitest';
import { charsetOf, decodeCalendarBytes } from './decode';

const text = 'BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Café standup – Zoë\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n';
const latin1 = 'BEGIN:VCALENDAR\r\nSUMMARY:Café standup\r\nEND:VCALENDAR\r\n';

const utf16 = (s: string, bigEndian: boolean) => {
  const out = new Uint8Array(s.length * 2);
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    out[2 * i + (bigEndian ? 1 : 0)] = c & 0xff;
    out[2 * i + (bigEndian ? 0 : 1)] = c >> 8;
  }
  return out;
};
const join = (...parts: (number[] | Uint8Array)[]) => Uint8Array.from(parts.flatMap((p) => [...p]));
const utf8 = (s: string) => new TextEncoder().encode(s);
const latin = (s: string) => Uint8Array.from([...s].map((c) => c.charCodeAt(0)));

describe('calendar bytes to text', () => {
  it.each([
    ['UTF-8', utf8(text), null, text],
    ['UTF-8 with a mark', join([0xef, 0xbb, 0xbf], utf8(text)), null, text],
    ['UTF-16LE with a mark', join([0xff, 0xfe], utf16(text, false)), null, text],
    ['UTF-16BE with a mark', join([0xfe, 0xff], utf16(text, true)), null, text],
    ['UTF-16LE without a mark', utf16(text, false), null, text],
    ['UTF-16 declared, big-endian without a mark', utf16(text, true), 'UTF-16', text],
    ['UTF-16LE declared', utf16(text, false), 'utf-16le', text],
    ['Latin-1, since the bytes are not UTF-8', latin(latin1), null, latin1],
    ['Latin-1 declared of UTF-8 bytes: the bytes win', utf8(text), 'ISO-8859-1', text],
    ['Windows-1252 quotes and dashes', join(latin('SUMMARY:'), [0x93, 0x51, 0x34, 0x94, 0x20, 0x96, 0x20, 0x80])
      , null, 'SUMMARY:“Q4” – €'],
  ])('reads %s', (_, bytes, charset, want) => {
    expect(decodeCalendarBytes(bytes, charset)).toBe(want);
  });

  it.each([
    ['a UTF-8 mark before bytes that are not UTF-8', join([0xef, 0xbb, 0xbf], latin(latin1))],
    ['a UTF-16 mark with an unpaired half of a pair', join([0xff, 0xfe], utf16('BEGIN:', false), [0x00, 0xd8, 0x41, 0x00])],
    ['binary bytes', Uint8Array.from({ length: 64 }, (_, i) => (i * 37) % 32)],
    ['Latin-1 guess with a control character', join(latin('SUMMARY:Caf'), [0xe9, 0x01])],
  ])('refuses %s', (_, bytes) => {
    expect(decodeCalendarBytes(bytes)).toBeNull();
  });

  it('finds the charset of a content type', () => {
    expect(charsetOf('text/calendar; charset=UTF-16')).toBe('UTF-16');
    expect(charsetOf('text/calendar;charset="utf-8"; method=PUBLISH')).toBe('utf-8');
    expect(charsetOf('text/calendar')).toBeNull();
    expect(charsetOf(null)).toBeNull();
  });
});
