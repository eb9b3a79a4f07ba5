import { describe, expect, it } from 'vitest';
import { failureText } from '../app/context';
import { ownFileText, pickedCopyFailure, readFileFailure } from './file-failure';

describe('file failures in Tolvar words', () => {
  it.each([
    ['Could not copy /home/ana/recu-train.jpg: Aucun fichier ou dossier de ce type (os error 2)', 'Could not copy recu-train.jpg: it is not there any more.'],
    ['Could not save /home/ana/Documents/Tolvar/Invoices/INV-0002 Acme.pdf: Is a directory (os error 21)', 'Could not save INV-0002 Acme.pdf: a folder of that name is in the way.'],
    ['Could not read /home/ana/a.csv: Permission denied (os error 13)', "Could not read a.csv: Tolvar isn't allowed to use it."],
    ['Could not save /x/a.pdf: No space left on device (os error 28)', 'Could not save a.pdf: the disk is full.'],
    ['Could not create /media/usb/Tolvar: Read-only file system (os error 30)', 'Could not create Tolvar: its drive only allows reading.'],
    ['Could not save /x/b.pdf: Something rare (os error 99)', 'Could not save b.pdf: the system refused it.'],
    ['The project is archived.', 'The project is archived.'],
  ])('%s', (host, own) => {
    expect(ownFileText(host)).toBe(own);
    expect(failureText(host)).toBe(own);
    expect(failureText(new Error(host))).toBe(own);
  });

  it('reads the problem from the number, whatever the language of the system text', () => {
    expect(readFileFailure('Could not copy /a/b.jpg: Datei oder Verzeichnis nicht gefunden (os error 2)')).toEqual({
      verb: 'copy',
      path: '/a/b.jpg',
      problem: 'missing',
    });
    expect(readFileFailure('database or disk is full')?.problem).toBe('full');
    expect(readFileFailure('UNIQUE constraint failed: tasks.name')).toBeNull();
  });

  it('says a picked file that went is gone from its folder', () => {
    const failure = pickedCopyFailure('Could not copy /home/ana/recu-train.jpg: No such file or directory (os error 2)', 'receipt', '/home/ana/recu-train.jpg');
    expect(failureText(failure)).toBe('The receipt recu-train.jpg is gone from its folder; pick it again.');
    expect(pickedCopyFailure('The invoice is gone.', 'receipt', '/a.jpg')).toBe('The invoice is gone.');
  });

  it("the data file's refusal names the file by its name", () => {
    expect(
      failureText(
        "Tolvar can't save its data in /home/ana/.local/share/app.tolvar.desktop/tolvar.db (Operation not permitted (os error 1)). Give your user account permission to change it, or move it back if it was moved, then save again. What you typed stays on the screen until then.",
      ),
    ).toBe(
      "Tolvar can't save its data in tolvar.db (Tolvar isn't allowed to use it). Give your user account permission to change it, or move it back if it was moved, then save again. What you typed stays on the screen until then.",
    );
  });

  it('a sentence holding the system text keeps its own words', () => {
    expect(ownFileText('Tolvar could not reach the folder (Permission denied (os error 13)).')).toBe(
      "Tolvar could not reach the folder (Tolvar isn't allowed to use it).",
    );
  });
});
