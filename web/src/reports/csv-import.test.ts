import { afterEach, beforeEach, describe, expect, it, test } from 'vitest';
import { addClient, addInvoice, addProject } from '../clients/test-fixtures';
import { setSetting } from '../lib/settings-store';
import type { DbHandle } from '../platform/types';
import { openTestDb, type TestDb } from '../seed/testing';
import { guardCsvFormula } from './csv';
import { importBatchSize, importCsv, listCsvImports, undoCsvImport } from './csv-import';
import { previewCsvImport } from './csv-match';
import { decodeCsvBytes, guessCsvKind, importHeaderMap, parseCsv, parseImportDate, readImportMoney, readImportRows } from './csv-read';

const timeHead = 'Date,Client,Project,Task,Notes,Hours,First name,Last name';

function timeFile(...lines: string[]): string {
  return [timeHead, ...lines].join('\n');
}

let t: TestDb;
let db: DbHandle;
beforeEach(async () => {
  t = await openTestDb();
  db = t.db;
});
afterEach(() => t.close());

async function count(table: string): Promise<number> {
  return (await db.all<{ n: number }>(`select count(*) as n from ${table}`))[0]!.n;
}

describe('parseCsv', () => {
  test.each([
    ['commas and LF', 'a,b\n1,2', [['a', 'b'], ['1', '2']]],
    ['a mark and semicolons read as commas', '\uFEFFa;b\r\n1;2', [['a', 'b'], ['1', '2']]],
    ['tabs', 'a\tb\n1\t2', [['a', 'b'], ['1', '2']]],
    ['CR LF, LF and CR mixed are one break each', 'a,b\r\n1,2\n3,4\r5,6', [['a', 'b'], ['1', '2'], ['3', '4'], ['5', '6']]],
    ['blank rows and bare delimiters vanish', 'a,b\n\n,\n1,2\n', [['a', 'b'], ['1', '2']]],
    ['a quote inside a cell is ordinary', 'x\nab"c', [['x'], ['ab"c']]],
    ['doubled quotes give one', 'x\n"a""b"', [['x'], ['a"b']]],
    ['text after a closing quote continues the cell', 'x\n"a"b', [['x'], ['ab']]],
    ['a quoted delimiter and line break', 'x,y\n"1,\r\n2",3', [['x', 'y'], ['1,\r\n2', '3']]],
    ['a last row without a break', 'a\nz', [['a'], ['z']]],
  ])('%s', (_name, text, rows) => {
    expect(parseCsv(text)).toEqual(rows);
  });

  it('refuses a quote that never closes, naming its line', () => {
    expect(() => parseCsv('a,b\r\n1,2\n"3,4\n5,6\n7,8')).toThrow('The quote that opens on line 3 never closes.');
  });
});

describe('headings and dates', () => {
  it('folds headings, drops one trailing question mark, and names missing columns', () => {
    const map = importHeaderMap([['Date', 'CLIENT', 'project', 'Task', ' HOURS ', 'Billable?']], 'time');
    expect(map.get('hours')).toBe(4);
    expect(map.get('billable')).toBe(5);
    expect(() => importHeaderMap([], 'time')).toThrow('This file needs Date, Client, Project, Task and Hours columns');
    expect(() => importHeaderMap([['Date', 'Client', 'Project', 'Category']], 'expenses')).toThrow(
      'This file needs Date, Client, Project, Category and Amount columns',
    );
  });

  test.each([
    ['03/04/2026', 'dmy', '2026-04-03'],
    ['03/04/2026', 'mdy', '2026-03-04'],
    ['2026-4-3', 'dmy', '2026-04-03'],
    ['2026-4-3', 'mdy', '2026-04-03'],
    ['3.4/2026', 'dmy', '2026-04-03'],
    ['31/04/2026', 'dmy', null],
    ['29/02/2025', 'dmy', null],
    ['29/02/2024', 'dmy', '2024-02-29'],
    ['2026/04/03', 'mdy', null],
    ['', 'mdy', null],
  ] as const)('%s under %s', (text, order, day) => {
    expect(parseImportDate(text, order)).toBe(day);
  });

  it('follows the date-format preference', async () => {
    const text = timeFile('03/04/2026,A,P,T,,1,,');
    expect((await readImportRows(db, 'time', text)).ok[0]!.date).toBe('2026-03-04');
    await setSetting(db, 'prefs', { roundTo: 0, timeDisplay: 'hmm', dateFormat: 'dmy', numberFormat: 'locale' });
    expect((await readImportRows(db, 'time', text)).ok[0]!.date).toBe('2026-04-03');
  });
});

describe('reading rows', () => {
  const notANumber = 'are not a number.';
  const overADay = 'are more than 24 in one row.';
  test.each<[string, number | string]>([
    ['1:30', 5400],
    ['1.5', 5400],
    ['24', 86400],
    ['30', overADay],
    ['99999999999', overADay],
    ['25:00', notANumber],
    ['-1', notANumber],
    ['soon', notANumber],
  ])('hours %s', async (hours, want) => {
    const { ok, problems } = await readImportRows(db, 'time', timeFile(`2026-03-02,A,P,T,,${hours},,`));
    if (typeof want === 'string') expect([ok, problems]).toEqual([[], [`Row 2: the hours "${hours}" ${want}`]]);
    else expect(ok[0]!.seconds).toBe(want);
  });

  // A rate of 'problem' drops the row with the rate's problem; null is no rate.
  test.each([
    ['"$1,234.50"', 123450, 123450],
    ['-5.00', null, null],
    ['"(5.00)"', null, null],
    ['"($5.00)"', null, null],
    ['1e3', null, 'problem'],
    ['5.00.00', null, 'problem'],
    ['12abc', null, 'problem'],
    ['=1+2', null, null],
    ['"=SUM(A1:A3)"', null, null],
    ['', null, null],
  ] as const)('money %s', async (cell, amount, rate) => {
    const exp = await readImportRows(db, 'expenses', `Date,Client,Project,Category,Amount\n2026-03-02,A,P,C,${cell}`);
    expect(exp.ok[0]?.amountCents ?? null).toBe(amount);
    const written = parseCsv(cell)[0]?.[0] ?? '';
    if (amount === null) expect(exp.problems).toEqual([`Row 2: the amount "${written}" is not a number.`]);
    const time = await readImportRows(db, 'time', `Date,Client,Project,Task,Hours,Billable rate,Cost rate\n2026-03-02,A,P,T,1,${cell},\n2026-03-03,A,P,T,1,,${cell}`);
    if (rate === 'problem') {
      expect(time.ok).toEqual([]);
      expect(time.problems).toEqual([`Row 2: the billable rate "${written}" is not a number.`, `Row 3: the cost rate "${written}" is not a number.`]);
    } else {
      expect(time.ok.map((r) => [r.rateCents, r.costCents])).toEqual([[rate, null], [null, rate]]);
    }
  });

  test.each([
    ['(5.00)', -500],
    ['($5.00)', -500],
    ['(5,00)', -500],
    ['$ (1,234.50)', -123450],
    ['(1.234,50 €)', -123450],
    ['-$5', -500],
    ['$-5', -500],
    ['USD 12.00', 1200],
    ['12,00 EUR', 1200],
    ['US$7', 700],
    ["1'234.50", 123450],
    ['(0.00)', 0],
    ['', null],
    ['=A1', null],
    ['1e3', undefined],
    ['5.00.00', undefined],
    ['12abc', undefined],
    ['-(5.00)', undefined],
    ['--5', undefined],
    ['(5.00', undefined],
    ['((5))', undefined],
    ['$$5', undefined],
    ["12'34", undefined],
    ['$', undefined],
  ])('money cell %j reads as %j', (cell, cents) => {
    expect(readImportMoney(cell)).toBe(cents);
  });

  it('applies the cell rules and counts kept rows from 2', async () => {
    const text = [
      'Date,Client,Project,Task,Hours,Billable?,Invoiced,Currency,First name,Last name,Project code,Notes',
      '2026-03-02, Acme ,Site,Design,1,Yes,y,United States Dollar - USD,Ann,Lee,S-1,  hello  ',
      '',
      '2026-03-03,Acme,Site,Design,1,no,,usd,,Lee,,',
      '2026-03-04,Acme,Site,Design,1,,maybe,EU,,,,',
      'someday,Acme,Site,Design,1,,,,,,,',
      '2026-03-05,,Site,Design,1,,,,,,,',
      '2026-03-05,Acme,,Design,1,,,,,,,',
      '2026-03-05,Acme,Site,,1,,,,,,,',
    ].join('\r\n');
    const { ok, problems } = await readImportRows(db, 'time', text);
    expect(ok.map((r) => [r.client, r.billable, r.invoiced, r.currency, r.person, r.code, r.notes])).toEqual([
      ['Acme', true, true, 'USD', 'Ann Lee', 'S-1', 'hello'],
      ['Acme', false, false, null, 'Lee', '', ''],
      ['Acme', null, false, null, '', '', ''],
    ]);
    expect(problems).toEqual([
      'Row 5: the date "someday" is not a date like 2026-11-30.',
      'Row 6: the client is empty.',
      'Row 7: the project is empty.',
      'Row 8: the task is empty.',
    ]);
  });
});

describe('preview and matching', () => {
  it('lists people, new names and the day span; a header alone is nothing', async () => {
    const acme = await addClient(db, 'Äpfel');
    await addProject(db, acme, { name: 'Site' });
    const text = timeFile(
      '2026-03-04,äpfel,SITE,Design,,1,Ann,Lee',
      '2026-03-02,äpfel,Shop,design,,2,Bo,',
      '2026-03-03,New Co,Site,Build,,1,Ann,Lee',
      '2026-03-03,new co,Shop,Build,,1,,',
    );
    const p = await previewCsvImport(db, 'time', text);
    expect(p).toMatchObject({
      rows: 4,
      existing: 0,
      toAdd: 4,
      people: [
        { name: 'Ann Lee', rows: 2, seconds: 7200 },
        { name: 'Bo', rows: 1, seconds: 7200 },
      ],
      newClients: ['New Co'],
      newProjects: ['Shop (Äpfel)', 'Site (New Co)', 'Shop (New Co)'],
      newTasks: ['Design', 'Build'],
      from: '2026-03-02',
      to: '2026-03-04',
    });
    expect((await previewCsvImport(db, 'time', text, { person: 'Bo' })).rows).toBe(1);
    expect(await previewCsvImport(db, 'time', timeHead)).toMatchObject({ rows: 0, toAdd: 0, from: null, to: null });
  });

  it('skips what is stored: the same file twice, skipping off, two equal rows against one', async () => {
    const text = timeFile('2026-03-02,Acme,Site,Design,Call,1,,', '2026-03-02,Acme,Site,Design,Call,1,,');
    expect((await importCsv(db, t.clock, 'time', timeFile('2026-03-02,Acme,Site,Design,Call,1,,'), 'a.csv')).added).toBe(1);
    expect(await previewCsvImport(db, 'time', text)).toMatchObject({ existing: 1, toAdd: 1 });
    expect((await importCsv(db, t.clock, 'time', text, 'b.csv')).added).toBe(1);
    expect((await importCsv(db, t.clock, 'time', text, 'b.csv')).added).toBe(0);
    expect((await importCsv(db, t.clock, 'time', text, 'b.csv', { skipExisting: false })).added).toBe(2);
    expect(await count('time_entries')).toBe(4);
    expect(await count('clients')).toBe(1);
  });

  it('puts rows on the active client of a name shared with an archived one', async () => {
    await db.run("insert into clients(name, archived) values ('Acme', 1)");
    const active = await addClient(db, 'acme');
    await importCsv(db, t.clock, 'time', timeFile('2026-03-02,ACME,Site,Design,,1,,'), 'a.csv');
    const rows = await db.all<{ client_id: number }>('select p.client_id from time_entries e join projects p on p.id = e.project_id');
    expect(rows).toEqual([{ client_id: active }]);
  });
});

describe('importCsv', () => {
  it('writes entries with rates, links and stamps, and records the import', async () => {
    await setSetting(db, 'costRateCents', 4000);
    const acme = await addClient(db, 'Acme');
    await addProject(db, acme, { name: 'Site', rate_cents: 10000 });
    const text = [
      'Date,Client,Project,Task,Hours,Billable,Billable rate,Cost rate,Invoiced,Notes',
      '2026-03-02,Acme,Site,Design,1,,,,,=HYPERLINK("x")',
      '2026-03-02,Acme,Site,Design,1,yes,120.00,50,yes,',
      '2026-03-02,Acme,Site,Support,1,no,120.00,,,',
      'bad,Acme,Site,Design,1,,,,,',
    ].join('\n');
    t.clock.set(5_000);
    const answer = await importCsv(db, t.clock, 'time', text, 'time.csv');
    expect(answer).toMatchObject({ added: 3, skipped: 1, existing: 0 });
    const entries = await db.all(
      'select billable, rate_cents, cost_cents, billed_elsewhere, notes, csv_import_id from time_entries order by id',
    );
    expect(entries).toEqual([
      { billable: 1, rate_cents: 10000, cost_cents: 4000, billed_elsewhere: 0, notes: '=HYPERLINK("x")', csv_import_id: answer.importId },
      { billable: 1, rate_cents: 12000, cost_cents: 5000, billed_elsewhere: 1, notes: '', csv_import_id: answer.importId },
      { billable: 0, rate_cents: null, cost_cents: 4000, billed_elsewhere: 0, notes: '', csv_import_id: answer.importId },
    ]);
    expect(guardCsvFormula('=HYPERLINK("x")').startsWith("'")).toBe(true);
    expect(await db.all('select billable from project_tasks order by id')).toEqual([{ billable: 1 }, { billable: 0 }]);
    expect(await listCsvImports(db)).toEqual([
      { id: answer.importId, kind: 'time', fileName: 'time.csv', rows: 3, at: 5_000, undone: false },
    ]);
  });

  it('gives a project it makes the rate every one of its rows agrees on, and none otherwise', async () => {
    const acme = await addClient(db, 'Acme');
    await addProject(db, acme, { name: 'Site', rate_cents: 10000 });
    const text = [
      'Date,Client,Project,Task,Hours,Billable rate',
      '2026-03-02,Acme,Site,Design,1,80',
      '2026-03-02,Acme,Agreed,Design,1,95.00',
      '2026-03-03,acme,agreed,Design,2,95',
      '2026-03-02,Acme,Mixed,Design,1,95',
      '2026-03-03,Acme,Mixed,Design,1,120',
      '2026-03-02,Acme,Partly,Design,1,95',
      '2026-03-03,Acme,Partly,Design,1,',
      '2026-03-02,Bolt,Agreed,Design,1,60',
    ].join('\n');
    await importCsv(db, t.clock, 'time', text, 'time.csv');
    expect(await db.all('select c.name as client, p.name, p.rate_cents from projects p join clients c on c.id = p.client_id order by p.id')).toEqual([
      { client: 'Acme', name: 'Site', rate_cents: 10000 },
      { client: 'Acme', name: 'Agreed', rate_cents: 9500 },
      { client: 'Acme', name: 'Mixed', rate_cents: null },
      { client: 'Acme', name: 'Partly', rate_cents: null },
      { client: 'Bolt', name: 'Agreed', rate_cents: 6000 },
    ]);
  });

  it('writes expenses in the client currency', async () => {
    const text = 'Date,Client,Project,Category,Amount,Units,Currency\n2026-03-02,Tokyo,Site,Travel,"1,234.56",2,Japanese Yen - JPY';
    await importCsv(db, t.clock, 'expenses', text, 'e.csv');
    expect(await db.all('select c.currency, x.amount_cents, x.units, x.billable from expenses x join projects p on p.id = x.project_id join clients c on c.id = p.client_id')).toEqual([
      { currency: 'JPY', amount_cents: 123500, units: 2, billable: 1 },
    ]);
  });

  it('writes nothing when any insert fails', async () => {
    t.engine.run(
      "create temp trigger third before insert on time_entries when (select count(*) from time_entries) >= 2 begin select raise(abort, 'third entry'); end",
    );
    const text = timeFile('2026-03-02,A,P,T,,1,,', '2026-03-03,A,P,T,,1,,', '2026-03-04,B,Q,U,,1,,');
    await expect(importCsv(db, t.clock, 'time', text, 'a.csv')).rejects.toThrow('third entry');
    for (const table of ['csv_imports', 'clients', 'projects', 'tasks', 'time_entries']) expect(await count(table)).toBe(0);
  });

  // A file of more rows than one bridge call carries is the case that matters: its rows go in
  // several batches, all inside the one transaction. The 100,000-row figure is in `make bench`.
  it('brings a file of more than one batch in within one transaction', async () => {
    const rows = importBatchSize * 2 + 1;
    const lines = [timeHead];
    // One client, project and task, so that only the row batches flush.
    for (let i = 0; i < rows; i++) lines.push(`2026-03-${String((i % 28) + 1).padStart(2, '0')},Acme,Site,Design,"note, ""${i}"" about the work done on that day",1.25,Ann,Lee`);
    let transactions = 0;
    let batches = 0;
    const counting: DbHandle = {
      ...db,
      tx: (work) => ((transactions += 1), db.tx((tx) => work({ ...tx, runMany: (list) => ((batches += list.some(([sql]) => sql.startsWith('insert into time_entries')) ? 1 : 0), tx.runMany(list)) }))),
    };
    const answer = await importCsv(counting, t.clock, 'time', lines.join('\r\n'), 'big.csv');
    expect(answer.added).toBe(rows);
    expect([transactions, batches]).toEqual([1, 3]);
    expect(await count('time_entries')).toBe(rows);
    const notes = await db.all<{ notes: string }>('select notes from time_entries order by id desc limit 1');
    expect(notes[0]!.notes).toBe(`note, "${rows - 1}" about the work done on that day`);
  });
});

describe('hostile files through preview and import', () => {
  const head = 'Date,Client,Project,Task,Hours,Notes';
  test.each([
    ['a mark and semicolons', '\uFEFFDate;Client;Project;Task;Hours;Notes\r\n2026-03-02;Acme;Site;Design;1,5;a', [['Acme', 'a', 5400]]],
    ['CR LF, LF and CR mixed', `${head}\r\n2026-03-02,Acme,Site,Design,1,a\n2026-03-03,Acme,Site,Design,1,b\r2026-03-04,Acme,Site,Design,1,c`, [['Acme', 'a', 3600], ['Acme', 'b', 3600], ['Acme', 'c', 3600]]],
    ['quotes inside fields', `${head}\n2026-03-02,Acme,Site,Design,1,ab"c\n2026-03-02,Acme,Site,Design,1,"a""b"\n2026-03-02,Acme,Site,Design,1,"a"b\n2026-03-02,Acme,Site,Design,1,"x,\r\ny"`, [['Acme', 'ab"c', 3600], ['Acme', 'a"b', 3600], ['Acme', 'ab', 3600], ['Acme', 'x,\r\ny', 3600]]],
    ['formula-looking names and notes', `${head}\n2026-03-02,=cmd|' /C calc'!A0,Site,Design,1,+SUM(1)`, [["=cmd|' /C calc'!A0", '+SUM(1)', 3600]]],
    ['a header only', head, []],
  ])('%s', async (_name, text, stored) => {
    const preview = await previewCsvImport(db, 'time', text);
    expect([preview.rows, preview.toAdd, preview.problems]).toEqual([stored.length, stored.length, []]);
    const answer = await importCsv(db, t.clock, 'time', text, 'file.csv');
    expect(answer.added).toBe(stored.length);
    const rows = await db.all<{ name: string; notes: string; seconds: number }>(
      'select c.name, e.notes, e.seconds from time_entries e join projects p on p.id = e.project_id join clients c on c.id = p.client_id order by e.id',
    );
    expect(rows.map((r) => [r.name, r.notes, r.seconds])).toEqual(stored);
  });

  it('writes formula-looking names stored as written back with the apostrophe', async () => {
    await importCsv(db, t.clock, 'time', `${head}\n2026-03-02,=cmd,Site,Design,1,@SUM(1)`, 'file.csv');
    const [row] = await db.all<{ name: string; notes: string }>('select c.name, e.notes from time_entries e join projects p on p.id = e.project_id join clients c on c.id = p.client_id');
    expect([guardCsvFormula(row!.name), guardCsvFormula(row!.notes)]).toEqual(["'=cmd", "'@SUM(1)"]);
  });
});

describe('undoCsvImport', () => {
  it('keeps edited and invoiced rows with their project and client; a second undo answers zero', async () => {
    const text = timeFile('2026-03-02,Acme,Site,Design,a,1,,', '2026-03-03,Acme,Site,Design,b,1,,', '2026-03-04,Beta,Web,Build,c,1,,');
    t.clock.set(10_000);
    const { importId } = await importCsv(db, t.clock, 'time', text, 'a.csv');
    const acme = (await db.all<{ id: number }>("select id from clients where name = 'Acme'"))[0]!.id;
    const invoice = await addInvoice(db, acme);
    await db.run("update time_entries set invoice_id = ? where notes = 'a'", [invoice]);
    await db.run("update time_entries set updated_at = 20000 where notes = 'b'");
    expect(await undoCsvImport(db, t.clock, importId)).toEqual({ removed: 1, kept: 2 });
    expect((await db.all('select name from clients order by id')).map((r) => r.name)).toEqual(['Acme']);
    expect((await db.all('select name from projects')).map((r) => r.name)).toEqual(['Site']);
    expect((await db.all('select name from tasks where csv_import_id is not null')).map((r) => r.name)).toEqual(['Design']);
    expect(await undoCsvImport(db, t.clock, importId)).toEqual({ removed: 0, kept: 0 });
    expect((await listCsvImports(db))[0]!.undone).toBe(true);
    await expect(undoCsvImport(db, t.clock, 999)).rejects.toThrow('That import no longer exists.');
  });

  it('keeps a task that only a repeating entry on another project uses', async () => {
    const { importId } = await importCsv(db, t.clock, 'time', timeFile('2026-03-02,Acme,Site,Design,,1,,'), 'a.csv');
    const own = await addProject(db, await addClient(db, 'Mine'), { name: 'Own' });
    const task = (await db.all<{ id: number }>("select id from tasks where name = 'Design'"))[0]!.id;
    await db.run(
      "insert into repeat_entries(project_id, task_id, seconds, frequency, starts_on) values (?, ?, 3600, 'weekly', '2026-03-02')",
      [own, task],
    );
    expect(await undoCsvImport(db, t.clock, importId)).toEqual({ removed: 1, kept: 0 });
    expect(await count('repeat_entries')).toBe(1);
    expect((await db.all('select name from tasks where id = ?', [task])).length).toBe(1);
    expect((await db.all("select name from clients where name = 'Acme'")).length).toBe(0);
  });
});

describe('reading a picked file', () => {
  it('drops the byte order mark and refuses bytes that are not UTF-8, naming the line', () => {
    const utf8 = new TextEncoder().encode('\uFEFFDate,Client\nMüller,x');
    expect(decodeCsvBytes(utf8)).toBe('Date,Client\nMüller,x');
    // Lines counted alike whatever ends them: LF, CRLF, or CR alone.
    for (const end of ['\n', '\r\n', '\r']) {
      const latin1 = Uint8Array.from([...new TextEncoder().encode(`a,b${end}c,d${end}`), 0x4d, 0xfc, 0x6c, 0x10, ...new TextEncoder().encode(end)]);
      expect(() => decodeCsvBytes(latin1), JSON.stringify(end)).toThrow(
        "Line 3 of this file isn't UTF-8 text. Save it as CSV UTF-8 and choose it again.",
      );
    }
  });

  test.each([
    ['Date,Hours,Amount', 'time'],
    ['Date,AMOUNT', 'expenses'],
    ['Date,Cost', 'time'],
    ['', 'time'],
  ] as const)('%s opens as %s', (head, kind) => {
    expect(guessCsvKind(head)).toBe(kind);
  });
});
