import { describe, expect, it } from 'vitest';
import { base64ToBytes, bytesToBase64 } from './base64';

describe('base64', () => {
  const bytesOf = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 37 + 11) % 256);

  it.each([0, 1, 2, 3, 4, 5, 32767, 32768, 32769, 65537])('matches standard base64 for %i bytes', (n) => {
    const bytes = bytesOf(n);
    const text = bytesToBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString('base64'));
    expect(text.slice(0, -2)).not.toContain('=');
    expect(Buffer.from(base64ToBytes(text)).equals(Buffer.from(bytes))).toBe(true);
  });

  it.each(['not base64!', 'A', 'ab_c'])('refuses %j', (text) => {
    expect(() => base64ToBytes(text)).toThrow();
  });
});
