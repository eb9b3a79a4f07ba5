// Calendar bytes to text. Files and feeds come from every kind of program:
// UTF-8 with or without a byte order mark, UTF-16 from some Windows exports,
// and older Latin-1 ones. Text is decoded by its mark, then by the charset a
// feed declares, then as UTF-8, and as Latin-1 only when the bytes are not
// UTF-8; what none of these reads cleanly is refused, so that no replaced
// character is ever shown or kept in the copy.

type Encoding = 'utf-8' | 'utf-16le' | 'utf-16be';

// Bytes 0x80-0x9f as Windows-1252 reads them (the Latin-1 that Windows
// programs write); the five it leaves unassigned stay control characters.
const windows1252High =
  '\u20ac\u0081\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u008d\u017d\u008f' +
  '\u0090\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u009d\u017e\u0178';

// Decoded here rather than by TextDecoder, whose Windows-1252 differs between engines.
function latin1(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i += 8192) {
    const chunk = Array.from(bytes.subarray(i, i + 8192), (b) => (b >= 0x80 && b < 0xa0 ? windows1252High[b - 0x80]! : String.fromCharCode(b)));
    out += chunk.join('');
  }
  return out;
}

/** The decoder's name for a declared charset; null for one we don't read. */
function declaredEncoding(charset: string): Encoding | 'utf-16' | null {
  // A declared Latin-1 is not followed: servers often say so of UTF-8 feeds, and Latin-1 is read
  // anyway once the bytes turn out not to be UTF-8.
  const name = charset.trim().replace(/^["']|["']$/g, '').toLowerCase();
  if (name === 'utf-8' || name === 'utf8' || name === 'us-ascii' || name === 'ascii') return 'utf-8';
  if (name === 'utf-16le') return 'utf-16le';
  if (name === 'utf-16be') return 'utf-16be';
  if (name === 'utf-16') return 'utf-16';
  return null;
}

/** The charset of a Content-Type value, or null. */
export function charsetOf(contentType: string | null | undefined): string | null {
  const found = /;\s*charset\s*=\s*("[^"]*"|[^;\s]+)/i.exec(contentType ?? '');
  return found ? found[1]!.replace(/"/g, '') : null;
}

/** UTF-16 without a mark: an ASCII-heavy text has a zero in every other byte. */
function guessUtf16(bytes: Uint8Array): Encoding | null {
  const n = Math.min(bytes.length & ~1, 2000);
  if (n < 4) return null;
  let evenZeros = 0;
  let oddZeros = 0;
  for (let i = 0; i < n; i += 2) {
    if (bytes[i] === 0) evenZeros++;
    if (bytes[i + 1] === 0) oddZeros++;
  }
  const half = n / 2;
  if (oddZeros > half * 0.6 && evenZeros === 0) return 'utf-16le';
  if (evenZeros > half * 0.6 && oddZeros === 0) return 'utf-16be';
  return null;
}

function strict(encoding: Encoding, bytes: Uint8Array): string | null {
  try {
    return new TextDecoder(encoding, { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return null;
  }
}

// Guessed text holds no controls but tab and line ends; anything else means
// the bytes were read in the wrong encoding or are no text at all.
// eslint-disable-next-line no-control-regex
const controls = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/;

/**
 * The text of calendar bytes, or null when they read as no text in any of the
 * encodings above (the caller says why). `charset` is what a feed declared.
 */
export function decodeCalendarBytes(bytes: Uint8Array, charset: string | null = null): string | null {
  let encoding: Encoding | null = null;
  let body = bytes;
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) [encoding, body] = ['utf-8', bytes.subarray(3)];
  else if (bytes[0] === 0xff && bytes[1] === 0xfe) [encoding, body] = ['utf-16le', bytes.subarray(2)];
  else if (bytes[0] === 0xfe && bytes[1] === 0xff) [encoding, body] = ['utf-16be', bytes.subarray(2)];
  if (encoding !== null) return strict(encoding, body);
  const declared = charset === null ? null : declaredEncoding(charset);
  // "utf-16" without a mark is big-endian by its definition, unless the bytes say otherwise.
  const wide = declared === 'utf-16' ? guessUtf16(bytes) ?? 'utf-16be' : declared === 'utf-16le' || declared === 'utf-16be' ? declared : guessUtf16(bytes);
  const text = wide !== null ? strict(wide, bytes) : strict('utf-8', bytes);
  // Valid UTF-8 may still be binary: no text holds a NUL.
  if (text !== null && (wide === null ? !text.includes('\u0000') : !controls.test(text))) return text;
  if (wide !== null) return null;
  const latin = latin1(bytes);
  return controls.test(latin) ? null : latin;
}
