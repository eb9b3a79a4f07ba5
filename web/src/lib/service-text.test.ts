import { describe, expect, it } from 'vitest';
import { serviceErrorText, serviceTextLimit } from './service-text';

describe('a server text fit to show', () => {
  const fallback = 'Try again.';
  const long = (unit: string) => unit.repeat(Math.ceil((serviceTextLimit * 2) / unit.length));

  it.each<[string, unknown, string]>([
    ['plain text, unchanged', 'That team is full.', 'That team is full.'],
    ['no text', 42, fallback],
    ['nothing but spaces and controls', ' \u0000\t\u0008 ', fallback],
    ['"undefined"', 'undefined', fallback],
    ['"null" in capitals', 'NULL', fallback],
    ['controls between words', 'Code\u0000expired\u001b', 'Code expired'],
    ['a reversing mark', 'abc\u202edef', 'abc def'],
    ['lines joined', 'One.\nTwo.', 'One. Two.'],
    ['a long text cut at its last sentence within the limit', `First. ${long('word ')}`, 'First.'],
  ])('%s', (_name, raw, want) => {
    expect(serviceErrorText(raw, fallback)).toBe(want);
  });

  it('cuts a long text without sentences at a word, or at the limit when it has no spaces', () => {
    const words = serviceErrorText(long('word '), fallback);
    expect(words.length).toBeLessThanOrEqual(serviceTextLimit);
    expect(words).toMatch(/^(word )+word…$/);
    const solid = serviceErrorText('x'.repeat(10_000_000), fallback);
    expect(solid).toBe(`${'x'.repeat(serviceTextLimit - 1)}…`);
  });
});
