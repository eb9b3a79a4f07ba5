// What a file failure of the host means, in Tolvar's own words. The host answers a refused file
// operation as "Could not <verb> <whole path>: <the system's text> (os error <n>)", the system's
// text in the system's language; a toast names the file by its last part and says what happened
// by the error's number, so that neither a whole path nor "os error" reaches the user.

import { baseName } from './paths';

/** What stopped the operation, read from the error's number. */
export type FileProblem =
  | 'missing'
  | 'denied'
  | 'full'
  | 'folderInTheWay'
  | 'fileInTheWay'
  | 'notAFolder'
  | 'readOnlyDrive'
  | 'driveError'
  | 'nameTooLong'
  | 'busy'
  | 'unreachable'
  | 'other';

export interface FileFailure {
  /** The verb of the host's sentence: "copy", "save", "read", "create", "remove", "open". */
  verb: string | null;
  /** The whole path the host named, or null when its sentence names none. */
  path: string | null;
  problem: FileProblem;
}

const byNumber: Record<number, FileProblem> = {
  1: 'denied',
  2: 'missing',
  5: 'driveError',
  6: 'unreachable',
  13: 'denied',
  16: 'busy',
  17: 'fileInTheWay',
  19: 'unreachable',
  20: 'notAFolder',
  21: 'folderInTheWay',
  26: 'busy',
  28: 'full',
  30: 'readOnlyDrive',
  36: 'nameTooLong',
  107: 'unreachable',
  112: 'unreachable',
  113: 'unreachable',
  116: 'unreachable',
  122: 'full',
};

/** The end of each problem's sentence, after the file's name and a colon. */
export const problemWords: Record<FileProblem, string> = {
  missing: 'it is not there any more',
  denied: "Tolvar isn't allowed to use it",
  full: 'the disk is full',
  folderInTheWay: 'a folder of that name is in the way',
  fileInTheWay: 'a file of that name is in the way',
  notAFolder: 'a file stands where its folder should be',
  readOnlyDrive: 'its drive only allows reading',
  driveError: 'its drive could not be read or written',
  nameTooLong: 'its name is too long for the drive',
  busy: 'another program is using it',
  unreachable: "its drive can't be reached",
  other: 'the system refused it',
};

const hostSentence = /^Could not ([a-z]+) (.+): ([^\n]*?) ?\(os error (\d+)\)\.?$/s;
const systemText = /([^():\n]*?) ?\(os error (\d+)\)/g;
const fullDatabase = /database or disk is full/i;

/** The failure's text as it came, before any rewording. */
export function rawFailureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (typeof failure === 'object' && failure !== null && 'message' in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return '';
}

function problemOf(code: number): FileProblem {
  return byNumber[code] ?? 'other';
}

/**
 * The file failure a host answer or error carries, or null when it is none: the host's
 * "Could not …" sentence, a system text with its number anywhere in a sentence, or SQLite's
 * word for a full disk.
 */
export function readFileFailure(failure: unknown): FileFailure | null {
  const text = rawFailureText(failure).trim();
  const sentence = hostSentence.exec(text);
  if (sentence) return { verb: sentence[1] as string, path: sentence[2] as string, problem: problemOf(Number(sentence[4])) };
  const system = [...text.matchAll(systemText)].at(-1);
  if (system) return { verb: null, path: null, problem: problemOf(Number(system[2])) };
  if (fullDatabase.test(text)) return { verb: null, path: null, problem: 'full' };
  return null;
}

/** A path's last part, on either kind of separator. */
export function fileNameOf(path: string): string {
  const name = baseName(path.replaceAll('\\', '/').replace(/\/+$/, ''));
  return name === '' ? path : name;
}

/**
 * The host's failure in Tolvar's words: "Could not save INV-0002 Acme.pdf: a folder of that name
 * is in the way." A sentence with the system's text elsewhere keeps its own words and has the
 * system's text replaced; any other text is answered as it came.
 */
export function ownFileText(text: string): string {
  const sentence = hostSentence.exec(text.trim());
  if (sentence) {
    const [, verb, path, , code] = sentence as unknown as [string, string, string, string, string];
    return `Could not ${verb} ${fileNameOf(path)}: ${problemWords[problemOf(Number(code))]}.`;
  }
  if (!text.includes('(os error ')) return text;
  // A whole path the sentence names before the system's text goes by its last part.
  const named = text.replace(/ (\/[^()\n]*?) \(/, (_whole, path: string) => ` ${fileNameOf(path)} (`);
  return named.replace(systemText, (_whole, _system: string, code: string) => problemWords[problemOf(Number(code))]);
}

/**
 * A picked file's copy that failed, said about that file: "The receipt recu-train.jpg is gone from
 * its folder; pick it again." `what` names the kind of file ("receipt", "attachment"). A failure
 * that is no file failure passes on unchanged.
 */
export function pickedCopyFailure(failure: unknown, what: string, source: string): unknown {
  const found = readFileFailure(failure);
  if (found === null) return failure;
  const name = fileNameOf(source);
  switch (found.problem) {
    case 'missing':
      return new Error(`The ${what} ${name} is gone from its folder; pick it again.`);
    case 'denied':
      return new Error(`Tolvar isn't allowed to read the ${what} ${name}; pick a copy you can open, or save without it.`);
    case 'full':
      return new Error(`The ${what} ${name} could not be kept: the disk is full. Make room on it and save again.`);
    default:
      return new Error(`The ${what} ${name} could not be kept: ${problemWords[found.problem]}.`);
  }
}
