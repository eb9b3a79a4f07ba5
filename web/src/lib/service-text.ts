// What a server says when it refuses something is shown to the user as it came, but a server is
// outside this program: its text is bounded to one readable sentence before it reaches a toast.

/** The longest server text a message shows. */
export const serviceTextLimit = 300;

// Controls (line breaks included), and the invisible format characters that can turn text around.
const controls = /[\p{Cc}\p{Cf}\u2028\u2029]+/gu;

/**
 * A server's error text fit to show: controls removed, spaces collapsed, cut at a sentence's end or a
 * word within `serviceTextLimit` characters. Answers the fallback for anything that is not text or
 * holds nothing readable.
 */
export function serviceErrorText(raw: unknown, fallback: string): string {
  if (typeof raw !== 'string') return fallback;
  // Only the start can be shown, so a huge text is never scanned whole.
  const text = raw.slice(0, serviceTextLimit * 4).replace(controls, ' ').replace(/\s+/g, ' ').trim();
  if (text === '' || /^(undefined|null|\[object Object\])$/i.test(text)) return fallback;
  if (text.length <= serviceTextLimit) return text;
  const head = text.slice(0, serviceTextLimit);
  const sentence = Math.max(head.lastIndexOf('. '), head.lastIndexOf('! '), head.lastIndexOf('? '));
  if (sentence > 0) return head.slice(0, sentence + 1);
  const word = head.lastIndexOf(' ', serviceTextLimit - 1);
  return `${(word > 0 ? head.slice(0, word) : head.slice(0, serviceTextLimit - 1)).trimEnd()}…`;
}
