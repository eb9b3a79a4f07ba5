// Whether a failure says that a disk has no room left: the host's sentences end in the system's
// text and its number ("No space left on device (os error 28)", or a quota's 122), and SQLite says
// "database or disk is full" when the database's own disk is full.

const diskFullPattern = /\(os error (28|122)\)|database or disk is full/;

export function isDiskFull(failure: unknown): boolean {
  const text =
    typeof failure === 'string'
      ? failure
      : typeof failure === 'object' && failure !== null && 'message' in failure
        ? String((failure as { message: unknown }).message)
        : '';
  return diskFullPattern.test(text);
}
