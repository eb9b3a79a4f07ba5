import { describe, expect, it } from 'vitest';
import { baseName, folderOf, isInsideFolder, joinPath, pathUnderFolder, safeFileName, uniqueFilePath, type FolderLister } from './paths';

describe('joinPath and baseName', () => {
  it.each([
    [['/home/a/Documents/Tolvar/', '/Receipts/', '2025'], '/home/a/Documents/Tolvar/Receipts/2025'],
    [['Documents/Tolvar', 'Backups'], 'Documents/Tolvar/Backups'],
    [['/', 'tmp'], '/tmp'],
    [['/data//', '//a/b//', 'c.pdf'], '/data/a/b/c.pdf'],
    // "\" is part of a name here, never a separator
    [['/home/a/odd\\name', 'x'], '/home/a/odd\\name/x'],
    [['/data'], '/data'],
  ])('joinPath(%j) = %j', (args, want) => {
    const [base = '', ...parts] = args;
    expect(joinPath(base, ...parts)).toBe(want);
  });

  it.each([
    ['/home/a/Documents/Tolvar/logo.png', 'logo.png'],
    ['logo.png', 'logo.png'],
    ['/home/a/Tolvar/', ''],
    ['/home/a/back\\slash.pdf', 'back\\slash.pdf'],
    ['', ''],
  ])('baseName(%j) = %j', (path, want) => {
    expect(baseName(path)).toBe(want);
  });
});

describe('safeFileName', () => {
  it.each([
    ['a:b/c?.pdf', 'abc.pdf'],
    ['Acme, Inc.', 'Acme, Inc'],
    ['...', 'file'],
    ['', 'file'],
    ['name .pdf', 'name.pdf'],
    ['.hidden', '.hidden'],
    ['report.verylongextension', 'report.verylongextension'],
    ['<>:"/\\|?*', 'file'],
    ['a\u0000b\u001fc\td.txt', 'abcd.txt'],
    ['  many   spaces\u00a0here  .txt ', 'many spaces here.txt'],
    ['..', 'file'],
    ['. .pdf', 'file.pdf'],
    ['scan.PDF', 'scan.PDF'],
    ['../../etc/passwd', 'file.etcpasswd'],
  ])('%j → %j', (text, want) => {
    expect(safeFileName(text)).toBe(want);
  });

  it('cuts a long name to 120 units and keeps its extension', () => {
    const got = safeFileName(`${'x'.repeat(196)}.pdf`);
    expect(got).toBe(`${'x'.repeat(116)}.pdf`);
    expect(safeFileName('y'.repeat(300))).toHaveLength(120);
    // a long extension is no extension: the whole name is cut
    expect(safeFileName(`${'z'.repeat(130)}.verylongextension`)).toBe('z'.repeat(120));
  });

  it('does not leave half of a character made of two units at the cut', () => {
    const emoji = '\u{1F600}';
    const got = safeFileName(`${'a'.repeat(115)}${emoji}${emoji}.pdf`);
    expect(got).toBe(`${'a'.repeat(115)}.pdf`);
    expect(got.length).toBeLessThanOrEqual(120);
  });

  it('drops dots and spaces left at the end of a cut stem', () => {
    expect(safeFileName(`${'a'.repeat(114)}. ...pdf-stuff.pdf`)).toBe(`${'a'.repeat(114)}.pdf`);
  });
});

describe('uniqueFilePath', () => {
  function folderWith(...names: string[]): FolderLister & { asked: string[] } {
    const asked: string[] = [];
    return {
      asked,
      list: async (folder) => {
        asked.push(folder);
        return names;
      },
    };
  }

  it('takes the plain name in an empty folder', async () => {
    const files = folderWith();
    expect(await uniqueFilePath(files, '/d/Receipts/2025', '12', 'scan.pdf')).toBe('/d/Receipts/2025/12-scan.pdf');
    expect(files.asked).toEqual(['/d/Receipts/2025']);
  });

  it('counts up past names taken in any case', async () => {
    const files = folderWith('12-scan.PDF', '12-2-SCAN.pdf', 'other.pdf');
    expect(await uniqueFilePath(files, '/d/R', '12', 'scan.pdf')).toBe('/d/R/12-3-scan.pdf');
    expect(await uniqueFilePath(folderWith('12-scan.PDF'), '/d/R', '12', 'scan.pdf')).toBe('/d/R/12-2-scan.pdf');
  });

  it('reuses the kept path although it exists', async () => {
    const files = folderWith('12-scan.PDF', '12-scan.pdf');
    expect(await uniqueFilePath(files, '/d/R', '12', 'scan.pdf', '/d/R/12-scan.pdf')).toBe('/d/R/12-scan.pdf');
    expect(await uniqueFilePath(files, '/d/R', '12', 'scan.pdf', '/d/R/12-scan.PDF')).toBe('/d/R/12-2-scan.pdf');
  });

  it('passes a listing failure on unchanged', async () => {
    const files: FolderLister = { list: () => Promise.reject('Could not list /d/R: Permission denied (os error 13)') };
    await expect(uniqueFilePath(files, '/d/R', '1', 'a.pdf')).rejects.toBe(
      'Could not list /d/R: Permission denied (os error 13)',
    );
  });
});

describe('isInsideFolder', () => {
  const folder = '/home/a/Documents/Tolvar/Receipts';
  it.each([
    ['/home/a/Documents/Tolvar/Receipts/2026/7-scan.pdf', true],
    ['/home/a/Documents/Tolvar/Receipts//2026/7-scan.pdf', true],
    ['/home/a/Documents/Tolvar/Receipts', false],
    ['/home/a/Documents/Tolvar/Receipts/', false],
    ['/home/a/Documents/Tolvar/ReceiptsOld/7.pdf', false],
    ['/home/a/Documents/Tolvar/receipts/2026/7.pdf', false],
    ['/home/a/Documents/Tolvar/Receipts/../tolvar.db', false],
    ['/home/a/Documents/Tolvar/Receipts/./2026/7.pdf', false],
    ['home/a/Documents/Tolvar/Receipts/2026/7.pdf', false],
    ['/etc/passwd', false],
    ['', false],
  ])('%j inside the receipts folder: %j', (path, want) => {
    expect(isInsideFolder(path, folder)).toBe(want);
  });
});

describe('pathUnderFolder and folderOf', () => {
  it.each([
    ['/d/Tolvar/Receipts/2026/a.pdf', '/d/Tolvar/', 'Receipts/2026/a.pdf'],
    ['/d/Tolvar//Receipts/a.pdf', '/d/Tolvar', 'Receipts/a.pdf'],
    ['/d/tolvar/Receipts/a.pdf', '/d/Tolvar', null],
    ['/d/Tolvar-old/a.pdf', '/d/Tolvar', null],
    ['/d/Tolvar', '/d/Tolvar', null],
    ['/d/Tolvar/../etc/passwd', '/d/Tolvar', null],
    ['/d/Tolvar/./a.pdf', '/d/Tolvar', null],
    ['/d/odd\\name/a.pdf', '/d/odd\\name', 'a.pdf'],
  ])('pathUnderFolder(%j, %j) = %j', (path, folder, want) => {
    expect(pathUnderFolder(path, folder)).toBe(want);
  });

  it.each([
    ['/d/Tolvar/a.pdf', '/d/Tolvar'],
    ['a.pdf', ''],
    ['/d/back\\slash/a.pdf', '/d/back\\slash'],
  ])('folderOf(%j) = %j', (path, want) => {
    expect(folderOf(path)).toBe(want);
  });
});
