import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { setSetting } from '../lib/settings-store';
import { openTestDb } from '../seed/testing';
import {
  fieldStamp,
  fieldStamps,
  fieldsToSetting,
  harvestUid,
  inBatches,
  inStatements,
  invoiceLinkStampKey,
  isDeletedState,
  isFileRef,
  makeStamp,
  newestStamp,
  packStamps,
  sameValue,
  sendStamps,
  settingToFields,
  settingUid,
  sqlPlaceholders,
  stampTime,
  syncedSettingKeys,
  syncedTable,
  syncedTables,
  tombstoneUid,
  valuesStatements,
  type FileLookup,
  type StampedState,
} from './model';
import { deriveSyncKeys, hmacId } from './seal';
import { counting } from './testing';

const device = 'abcd234567';
const [A, B, C] = ['0loyw3v28:abcdaaaaaa', '0loyw3v29:abcdbbbbbb', '0loyw3v2a:abcdcccccc'];

const noFiles: FileLookup = { fileHere: () => null };
const state = (data: Record<string, unknown>, ts: Record<string, string> = {}, del: string | null = null) => ({
  uid: 'u',
  data,
  ts,
  del,
});

describe('stamps', () => {
  it.each([
    [0, '000000000:'],
    [-5, '000000000:'],
    [1.6, '000000002:'],
    [1.4, '000000001:'],
    [1_700_000_000_000, '0loyw3v28:'],
    [101_559_956_668_415, 'zzzzzzzzz:'],
  ])('makeStamp(%d) starts with %j', (ms, start) => {
    const stamp = makeStamp(ms, device);
    expect(stamp).toBe(start + device);
    expect(stamp).toHaveLength(20);
  });

  it('reads a stamp time back, and -1 for no stamp', () => {
    expect(stampTime(makeStamp(1_700_000_000_000, device))).toBe(1_700_000_000_000);
    expect(stampTime('')).toBe(-1);
    expect(stampTime(null)).toBe(-1);
  });

  it('orders stamps by time, then by device', () => {
    expect(makeStamp(5, 'abcdaaaaab') > makeStamp(5, 'abcdaaaaaa')).toBe(true);
    fc.assert(
      fc.property(
        fc.integer({ min: 0, max: 101_559_956_668_414 }),
        fc.integer({ min: 1, max: 1e12 }),
        fc.stringMatching(/^[a-z2-7]{10}$/),
        fc.stringMatching(/^[a-z2-7]{10}$/),
        (ms, later, d1, d2) => {
          const ms2 = Math.min(ms + later, 101_559_956_668_415);
          expect(makeStamp(ms2, d2) > makeStamp(ms, d1)).toBe(true);
          expect(makeStamp(ms, d1) > '').toBe(true);
        },
      ),
    );
  });

  it('reads a field stamp from its own entry, even an empty one, before the shared one', () => {
    const s = state({ a: 1, b: 2, c: null }, { '*': A, b: '', c: B });
    expect([fieldStamp(s, 'a'), fieldStamp(s, 'b'), fieldStamp(s, 'c'), fieldStamp(s, 'gone')]).toEqual([A, '', B, '']);
    expect(fieldStamp(state({ a: 1 }), 'a')).toBe('');
    expect(fieldStamps(s)).toEqual({ a: A, b: '', c: B });
    expect(newestStamp(s)).toBe(B);
    expect(newestStamp(state({}, { '*': C }))).toBe('');
  });

  it.each([
    ['a deletion newer than every field', C, true],
    ['a deletion equal to the newest field', B, false],
    ['a deletion older than a field', A, false],
    ['no deletion', null, false],
  ])('%s: deleted %s', (_, del, deleted) => {
    expect(isDeletedState(state({ x: 1, y: 2 }, { '*': A, y: B }, del))).toBe(deleted);
  });

  it('takes send stamps from the clash fields and sent_at', () => {
    const s = state({ number: 'INV-1', lines: [], notes: 'x', sent_at: 5 }, { '*': A, lines: B, notes: C });
    expect(sendStamps(s)).toEqual([B, A]);
    expect(sendStamps(state({ notes: 'x' }, { '*': A }))).toEqual(['', '']);
  });
});

describe('packStamps', () => {
  const packed = (data: Record<string, unknown>, stamps: Record<string, string>, ts: Record<string, string> = {}) => {
    const s: StampedState = { data, ts };
    packStamps(s, stamps);
    return s.ts;
  };

  it.each([
    ['one stamp for all', { a: A, b: A, c: A }, {}, { '*': A }],
    ['one stamp, the invoice link kept', { a: A, b: A }, { [invoiceLinkStampKey]: C, a: B }, { '*': A, [invoiceLinkStampKey]: C }],
    ['three at A, two at B', { a: B, b: A, c: A, d: B, e: A }, {}, { '*': A, a: B, d: B }],
    ['a tie goes to the first field', { a: B, b: A, c: A, d: B }, {}, { '*': B, b: A, c: A }],
    ['the empty stamp never becomes "*"', { a: '', b: '', c: A }, {}, { c: A }],
    ['an empty stamp beside a shared one', { a: A, b: A, c: '' }, {}, { '*': A, c: '' }],
    ['no fields', {}, { '*': A, [invoiceLinkStampKey]: '' }, { [invoiceLinkStampKey]: '' }],
  ])('%s', (_, stamps, oldTs, want) => {
    const data = Object.fromEntries(Object.keys(stamps).map((field) => [field, 1]));
    expect(packed(data, stamps, oldTs)).toEqual(want);
  });

  it('drops stamps of fields no longer in data', () => {
    expect(packed({ a: 1 }, { a: A, gone: B, other: B })).toEqual({ '*': A });
  });

  it('gives back every field stamp, with own keys only where they differ from "*"', () => {
    const field = fc.string({ maxLength: 6 }).filter((name) => name !== '*' && name !== invoiceLinkStampKey);
    const stamp = fc.constantFrom('', A, B, C);
    fc.assert(
      fc.property(fc.dictionary(field, stamp), fc.boolean(), (stamps, linked) => {
        const data = Object.fromEntries(Object.keys(stamps).map((f) => [f, null]));
        const s: StampedState = { data, ts: linked ? { [invoiceLinkStampKey]: B } : {} };
        packStamps(s, stamps);
        expect(fieldStamps(s)).toEqual(stamps);
        const shared = s.ts['*'] ?? '';
        for (const [f, st] of Object.entries(stamps)) expect(Object.hasOwn(s.ts, f), f).toBe(st !== shared);
        expect(Object.hasOwn(s.ts, invoiceLinkStampKey)).toBe(linked);
      }),
    );
  });
});

describe('settings as records', () => {
  it('renumbers time off by date and keeps the later of two entries for one day', () => {
    const value = [
      { id: 7, date: '2025-03-02', kind: 'holiday', hours: 8, note: 'Trip' },
      { id: 2, date: '2025-01-15', kind: 'sick', hours: 4 },
    ];
    const fields = settingToFields('timeOff', value);
    expect(fields).toEqual({
      '2025-03-02': { kind: 'holiday', hours: 8, note: 'Trip' },
      '2025-01-15': { kind: 'sick', hours: 4, note: '' },
    });
    expect(fieldsToSetting(noFiles, state(fields), 'timeOff')).toEqual([
      { id: 1, date: '2025-01-15', kind: 'sick', hours: 4, note: '' },
      { id: 2, date: '2025-03-02', kind: 'holiday', hours: 8, note: 'Trip' },
    ]);

    const twice = settingToFields('timeOff', [
      { id: 1, date: '2025-05-01', kind: 'holiday', hours: 8 },
      { id: 2, date: '2025-05-01', kind: 'other', hours: 2, note: 'Half day' },
    ]);
    expect(twice).toEqual({ '2025-05-01': { kind: 'other', hours: 2, note: 'Half day' } });
  });

  it.each([
    ['weekStartsOn', 1],
    ['harvestUserIds', [12, 34]],
    ['estimatePrefix', 'EST-'],
    ['harvestPrefsTaken', true],
    ['costRateCents', null],
  ])('carries %s whole in the scalar field', (key, value) => {
    const fields = settingToFields(key, value);
    expect(fields).toEqual({ '': value });
    expect(fieldsToSetting(noFiles, state(fields), key)).toEqual(value);
  });

  it('reads a missing setting as the scalar null', () => {
    expect(settingToFields('lastImportAt', undefined)).toEqual({ '': null });
  });

  it('leaves out a property set to null, and a cleared scalar beside others', () => {
    expect(fieldsToSetting(noFiles, state({ name: 'Ana Design', phone: null, address: 'Main St' }), 'business')).toEqual({
      name: 'Ana Design',
      address: 'Main St',
    });
    // Cleared on one computer (scalar null), properties set on another: the properties stand.
    expect(fieldsToSetting(noFiles, state({ '': null, roundTo: 15 }), 'prefs')).toEqual({ roundTo: 15 });
    // The scalar holding a value wins over older properties.
    expect(fieldsToSetting(noFiles, state({ '': 3, roundTo: 15 }), 'prefs')).toBe(3);
    // Every property cleared, and the scalar null: the setting is null.
    expect(fieldsToSetting(noFiles, state({ '': null, roundTo: null }), 'prefs')).toBeNull();
  });

  it('orders added calendar meetings by stamp, then by text', () => {
    const fields = settingToFields('calendarAdded', ['c1|m|1', 'c1|k|1', 'c2|a|1']);
    expect(fields).toEqual({ 'c1|m|1': 1, 'c1|k|1': 1, 'c2|a|1': 1 });
    const s = state({ ...fields, 'c3|z|1': 1, 'c0|q|1': null }, { '*': B, 'c2|a|1': A, 'c3|z|1': C });
    expect(fieldsToSetting(noFiles, s, 'calendarAdded')).toEqual(['c2|a|1', 'c1|k|1', 'c1|m|1', 'c3|z|1']);
  });

  it('shows the business logo at its local path when the file is here, else null', () => {
    const ref = { file: 'Qm9vay1rZWVwaW5nLWJsb2', name: 'logo.png' };
    const asked: unknown[] = [];
    const here: FileLookup = {
      fileHere: (uid, field, value) => {
        asked.push([uid, field, value]);
        return '/home/ana/Documents/Tolvar/logo.png';
      },
    };
    const s = { uid: settingUid('business'), data: { name: 'Ana', logoPath: ref }, ts: {} };
    expect(fieldsToSetting(here, s, 'business')).toEqual({ name: 'Ana', logoPath: '/home/ana/Documents/Tolvar/logo.png' });
    expect(asked).toEqual([['settings:business', 'logoPath', ref]]);
    expect(fieldsToSetting(noFiles, s, 'business')).toEqual({ name: 'Ana', logoPath: null });
    // Only the business's logo is a file.
    expect(fieldsToSetting(here, { ...s, uid: 'settings:prefs' }, 'prefs')).toEqual({ name: 'Ana', logoPath: ref });
  });

  it('gives back any object without null properties, in its key order', () => {
    const property = fc.string({ maxLength: 8 }).filter((name) => name !== '');
    const value = fc.jsonValue().filter((v) => v !== null);
    fc.assert(
      fc.property(fc.dictionary(property, value, { noNullPrototype: true }), (object) => {
        const back = fieldsToSetting(noFiles, state(settingToFields('invoiceDefaults', object)), 'invoiceDefaults');
        expect(back).toEqual(object);
        expect(JSON.stringify(back)).toBe(JSON.stringify(object));
      }),
    );
  });
});

describe('helpers', () => {
  it('compares values by their JSON text, so key order counts', () => {
    expect(sameValue({ a: 1, b: [1, 2] }, { a: 1, b: [1, 2] })).toBe(true);
    expect(sameValue({ a: 1, b: 2 }, { b: 2, a: 1 })).toBe(false);
    expect(sameValue(null, null)).toBe(true);
    expect(sameValue(0, '0')).toBe(false);
  });

  it('knows a file reference by its text `file`', () => {
    expect([{ file: 'x', name: 'a.pdf' }, { file: 'x' }, { file: 3 }, null, 'x', { name: 'a' }].map(isFileRef)).toEqual([
      true,
      true,
      false,
      false,
      false,
      false,
    ]);
  });

  it('works through a list in slices of at most 500, in order', async () => {
    const seen: number[][] = [];
    await inBatches(
      Array.from({ length: 1201 }, (_, i) => i),
      async (slice) => void seen.push([slice[0]!, slice.length]),
    );
    expect(seen).toEqual([[0, 500], [500, 500], [1000, 201]]);
    await inBatches([], async () => void seen.push([]));
    expect(seen).toHaveLength(3);
    expect(sqlPlaceholders(3)).toBe('?, ?, ?');
  });

  it('writes many rows in multi-row statements of at most 500 rows and 4000 parameters, in order', async () => {
    const { db, close } = await openTestDb();
    try {
      await db.run('create temp table t (a, b, c)');
      const rows = Array.from({ length: 1201 }, (_, i) => [i, `x${i}`, i % 2 ? null : 1.5]);
      const statements = valuesStatements('insert into t(a, b, c) ', rows);
      expect(statements.map(([, params]) => params.length / 3)).toEqual([500, 500, 201]);
      const wide = valuesStatements('insert into w ', Array.from({ length: 1000 }, () => Array<number>(10).fill(0)), ' on conflict do nothing');
      expect(wide.map(([sql, params]) => [params.length / 10, sql.endsWith(' on conflict do nothing')])).toEqual([
        [400, true],
        [400, true],
        [200, true],
      ]);
      expect(valuesStatements('insert into t ', [])).toEqual([]);
      await db.runMany(statements);
      expect(await db.all('select a, b, c from t order by rowid')).toEqual(rows.map(([a, b, c]) => ({ a, b, c })));

      const gone = rows.map(([a]) => a as number).filter((a) => a % 2 === 0);
      const deletes = inStatements('delete from t where b like ? and a in ', gone, '', ['x%']);
      expect(deletes.map(([, params]) => [params[0], params.length])).toEqual([
        ['x%', 501],
        ['x%', 102],
      ]);
      await db.runMany(deletes);
      expect((await db.all<{ n: number }>('select count(*) as n from t'))[0]!.n).toBe(1201 - gone.length);
    } finally {
      close();
    }
  });

  it('spells the uids that every computer derives alike', async () => {
    const keys = await deriveSyncKeys(counting(32));
    expect(settingUid('prefs')).toBe('settings:prefs');
    expect(tombstoneUid('time_entries', 42)).toBe('harvest_deleted:time_entries:42');
    expect(await harvestUid(keys, 'clients', 1234)).toBe(await hmacId(keys, 'clients:harvest:1234'));
  });

  it('finds a synchronised table by name, and none for settings and tombstones', () => {
    expect(syncedTable('expenses')?.files).toEqual(['receipt_path']);
    expect(syncedTable('invoices')?.lines).toEqual({ table: 'invoice_lines', fk: 'invoice_id', refs: { project_id: 'projects' } });
    for (const name of ['settings', 'harvest_deleted', 'invoice_lines', 'constructor']) expect(syncedTable(name)).toBeUndefined();
  });
});

// The model, the migrations and the written design each list these; the tests below tie them together.
describe('agreement with the schema', () => {
  /** The required references as the design marks them, table by table. */
  const required: Record<string, string[]> = {
    csv_imports: [],
    people: [],
    timesheet_weeks: ['person_id'],
    clients: [],
    contacts: ['client_id'],
    tasks: [],
    projects: ['client_id'],
    project_tasks: ['project_id', 'task_id'],
    retainers: ['client_id'],
    repeat_entries: ['project_id', 'task_id'],
    invoices: ['client_id'],
    payments: ['invoice_id'],
    invoice_events: ['invoice_id'],
    invoice_attachments: ['invoice_id'],
    recurring_profiles: ['client_id', 'source_invoice_id'],
    estimates: ['client_id'],
    time_entries: ['project_id', 'task_id'],
    expense_categories: [],
    expenses: ['project_id', 'category_id'],
    saved_reports: [],
  };

  interface ColumnInfo {
    name: string;
    notnull: number;
  }

  it('lists the 20 tables in order, with columns that exist and required marks that match NOT NULL', async () => {
    const { db } = await openTestDb();
    expect(syncedTables.map((table) => table.name)).toEqual(Object.keys(required));
    const columnsOf = async (table: string) =>
      new Map((await db.all<ColumnInfo>('select name, "notnull" from pragma_table_info(?)', [table])).map((c) => [c.name, c.notnull]));
    const tableNames = new Set(syncedTables.map((table) => table.name));
    for (const table of syncedTables) {
      const columns = await columnsOf(table.name);
      for (const [column, target] of Object.entries(table.refs)) {
        expect(columns.has(column), `${table.name}.${column}`).toBe(true);
        expect(tableNames.has(target), `${table.name}.${column} -> ${target}`).toBe(true);
      }
      for (const column of table.files ?? []) expect(columns.has(column), `${table.name}.${column}`).toBe(true);
      const notNull = Object.keys(table.refs).filter((column) => columns.get(column) === 1);
      expect(notNull, table.name).toEqual(required[table.name]);
      if (table.lines) {
        const lineColumns = await columnsOf(table.lines.table);
        for (const column of [table.lines.fk, ...Object.keys(table.lines.refs)]) {
          expect(lineColumns.has(column), `${table.lines.table}.${column}`).toBe(true);
        }
      }
    }
  });

  it('names every declared foreign key and every other id column among the references', async () => {
    const { db } = await openTestDb();
    for (const table of syncedTables) {
      const keys = await db.all<{ from: string; table: string }>('select "from", "table" from pragma_foreign_key_list(?)', [table.name]);
      for (const key of keys) expect(table.refs[key.from], `${table.name}.${key.from}`).toBe(key.table);
      const columns = await db.all<{ name: string }>('select name from pragma_table_info(?)', [table.name]);
      for (const { name } of columns) {
        if (name.endsWith('_id') && name !== 'harvest_id') expect(Object.keys(table.refs), `${table.name}.${name}`).toContain(name);
      }
    }
  });

  it('has the three capture triggers of every table', async () => {
    const { db } = await openTestDb();
    const names = new Set(
      (await db.all<{ name: string }>("select name from sqlite_master where type = 'trigger' and name like 'sync\\_%' escape '\\'")).map(
        (row) => row.name,
      ),
    );
    for (const table of syncedTables) {
      for (const event of ['insert', 'update', 'delete']) expect(names.has(`sync_${table.name}_${event}`), `${table.name} ${event}`).toBe(true);
    }
  });

  it('captures each synchronised key, set or cleared, and no key of this computer', async () => {
    const { db } = await openTestDb();
    await db.run('update sync_state set capture = 1');
    const marked = async () =>
      (await db.all<{ row_id: string }>("select row_id from sync_dirty where tbl = 'settings' order by row_id")).map((row) => row.row_id);
    for (const key of syncedSettingKeys) await setSetting(db, key, { v: 1 });
    await setSetting(db, 'timer', { hotkeyOn: false });
    await setSetting(db, 'theme', 'dark');
    expect(await marked()).toEqual([...syncedSettingKeys].sort());
    expect(syncedSettingKeys).toHaveLength(16);

    await db.run('delete from sync_dirty');
    for (const key of syncedSettingKeys) await setSetting(db, key, null);
    expect(await marked()).toEqual([...syncedSettingKeys].sort());
  });
});
