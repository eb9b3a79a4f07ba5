import initSqlJs, { type Database, type SqlValue as EngineValue } from 'sql.js';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { DbHandle, Row } from '../platform/types';
import { wrapDatabase } from '../seed/db';
import { migrate } from '../seed/migrations';
import { formatDate, setDateFormat } from './days';
import { formatDuration, setTimeDisplay } from './durations';
import { formatMoney, setNumberFormat } from './money';
import {
  applyPrefs,
  costRateMessage,
  defaultBusiness,
  defaultInvoiceDefaults,
  defaultInvoiceLabels,
  defaultModules,
  defaultPrefs,
  defaultTimer,
  getBusiness,
  getCostRate,
  getInvoiceDefaults,
  getInvoiceLabels,
  getInvoiceLook,
  getModules,
  getPrefs,
  getSetting,
  getTimerSettings,
  getWeekStartsOn,
  roundToChoices,
  roundUpSeconds,
  roundUpSql,
  savePrefs,
  setCostRate,
  setModules,
  setSetting,
  settingKeys,
  syncedSettingKeys,
} from './settings';
import { updatePrefs } from '../app/prefs';
import { dataVersion } from '../app/context';

let SQL: Awaited<ReturnType<typeof initSqlJs>>;
let migratedImage: Uint8Array;
let engine: Database;
let db: DbHandle;

function handleOver(target: Database): DbHandle {
  const rawAll = async (sql: string, params: readonly (string | number | null)[]): Promise<Row[]> => {
    const stmt = target.prepare(sql);
    try {
      stmt.bind(params as EngineValue[]);
      const rows: Row[] = [];
      while (stmt.step()) rows.push(stmt.getAsObject() as Row);
      return rows;
    } finally {
      stmt.free();
    }
  };
  const rawRun = async (sql: string, params: readonly (string | number | null)[]) => {
    target.run(sql, params as EngineValue[]);
    const changes = target.getRowsModified();
    const lastId = Number(target.exec('select last_insert_rowid()')[0]?.values[0]?.[0] ?? 0);
    return { changes, lastId };
  };
  return wrapDatabase(rawRun, rawAll);
}

// Each test gets a fresh copy of one database migrated by the real migrations,
// reached through the page's own database helper.
beforeAll(async () => {
  SQL = await initSqlJs();
  const first = new SQL.Database();
  const firstDb = handleOver(first);
  await migrate(firstDb);
  await firstDb.run('delete from settings');
  migratedImage = first.export();
  first.close();
});

beforeEach(() => {
  engine = new SQL.Database(migratedImage);
  db = handleOver(engine);
});

afterEach(() => engine.close());

/** Writes a raw value text (or NULL) as another device or an older version might have. */
async function storeRaw(key: string, value: string | null): Promise<void> {
  await db.run('insert or replace into settings(key, value) values (?, ?)', [key, value]);
}

async function storedText(key: string): Promise<unknown> {
  const rows = await db.all<{ value: unknown }>('select value from settings where key = ?', [key]);
  return rows[0]?.value;
}

describe('the key list', () => {
  it('has 40 distinct keys, the first 16 synchronised exactly as the capture triggers record them', async () => {
    expect(new Set(settingKeys).size).toBe(40);
    expect(syncedSettingKeys).toEqual(settingKeys.slice(0, 16));
    for (const name of ['sync_settings_insert', 'sync_settings_update']) {
      const [trigger] = await db.all<{ sql: string }>('select sql from sqlite_master where name = ?', [name]);
      const listed = /new\.key IN \(([^)]*)\)/.exec(trigger?.sql ?? '')?.[1] ?? '';
      expect(listed.split(', ').map((key) => key.slice(1, -1))).toEqual([...syncedSettingKeys]);
    }
  });
});

describe('getSetting and setSetting', () => {
  it.each([
    ['a missing row', undefined],
    ['NULL', null],
    ['text that is not JSON', 'not json'],
  ])('%s reads as the fallback', async (_what, raw) => {
    if (raw !== undefined) await storeRaw('theme', raw);
    expect(await getSetting(db, 'theme', 'system')).toBe('system');
  });

  it('stores the JSON text and replaces the key whole', async () => {
    await setSetting(db, 'autoExport', { on: true, folder: '/d/x' });
    await setSetting(db, 'autoExport', { on: false });
    expect(await storedText('autoExport')).toBe('{"on":false}');
    expect(await getSetting(db, 'autoExport', {})).toEqual({ on: false });
  });
});

describe('object-valued settings', () => {
  it('merge every stored field over the defaults, a known field only when it has its default\'s kind', async () => {
    await setSetting(db, 'business', { name: 'Acme', currency: 'EUR', logoPath: 'Logos/a.png', extra: 1 });
    expect(await getBusiness(db)).toEqual({ ...defaultBusiness, name: 'Acme', currency: 'EUR', logoPath: 'Logos/a.png', extra: 1 });
    // The invoicing code reads these itself, number texts included.
    await setSetting(db, 'invoiceDefaults', { digits: 'lots' });
    expect(await getInvoiceDefaults(db)).toEqual({ ...defaultInvoiceDefaults, digits: 'lots' });
    expect(await getTimerSettings(db)).toEqual(defaultTimer);
  });

  // Values as another computer might have synced them.
  it.each<[string, unknown]>([
    ['null', null],
    ['an empty text', ''],
    ['true', true],
    ['-1', -1],
    ['1e308', 1e308],
    ['an object', { a: 1 }],
    ['a deep array', JSON.parse(`${'['.repeat(2000)}${']'.repeat(2000)}`)],
  ])('a stored %s of the wrong kind reads as the default', async (_name, value) => {
    await setSetting(db, 'weekStartsOn', value);
    await setSetting(db, 'costRateCents', value);
    await setSetting(db, 'business', { name: value, logoPath: typeof value === 'string' ? 7 : value, currency: value, taxId: value, country: value });
    await setSetting(db, 'timer', { hotkeyOn: 'no', hotkey: typeof value === 'string' ? 5 : value, idleMinutes: 'ten', trayOn: value === true ? 1 : value });
    expect(await getWeekStartsOn(db)).toBe(1);
    expect(await getCostRate(db)).toBeNull();
    expect(await getBusiness(db)).toEqual({ ...defaultBusiness, ...(value === null ? { logoPath: null } : {}) });
    expect(await getTimerSettings(db)).toEqual(defaultTimer);
  });

  it.each([['[1,2]'], ['"text"'], ['42'], ['null'], ['true']])(
    'a stored %s is no object and reads as the defaults',
    async (raw) => {
      for (const key of ['business', 'prefs', 'modules', 'invoiceLabels', 'invoiceLook']) await storeRaw(key, raw);
      expect(await getBusiness(db)).toEqual(defaultBusiness);
      expect(await getPrefs(db)).toEqual(defaultPrefs);
      expect(await getModules(db)).toEqual(defaultModules);
      expect(await getInvoiceLabels(db)).toEqual(defaultInvoiceLabels);
      expect((await getInvoiceLook(db)).title).toBe('INVOICE');
    },
  );

  it('a "__proto__" field stays a plain field and changes no prototype', async () => {
    await storeRaw('business', '{"__proto__": {"polluted": true}, "name": "X"}');
    const business = await getBusiness(db);
    expect(business.name).toBe('X');
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.getPrototypeOf(business)).toBe(Object.prototype);
  });

  it('invoice labels take trimmed non-blank texts of the 14 fields only', async () => {
    await setSetting(db, 'invoiceLabels', { billTo: ' Client ', due: '   ', extra: 'x', rate: 7 });
    const labels = await getInvoiceLabels(db);
    expect(labels).toEqual({ ...defaultInvoiceLabels, billTo: 'Client' });
    expect(Object.keys(labels)).toHaveLength(14);
  });

  it.each([
    [{ accent: '#abcdef', title: ' ', qtyLabel: 'units' }, { accent: '#abcdef', title: 'INVOICE', qtyLabel: 'auto' }],
    [{ accent: 'red' }, { accent: '#24221F' }],
    [{ accent: '#ABCDEF0' }, { accent: '#24221F' }],
    [{ title: ' Bill ', qtyLabel: 'hours' }, { title: ' Bill ', qtyLabel: 'hours' }],
    [{ title: 5 }, { title: 'INVOICE' }],
    [{ footerText: 12 }, { footerText: 12 }],
  ])('invoice look %j reads as %j', async (stored, want) => {
    await setSetting(db, 'invoiceLook', stored);
    expect(await getInvoiceLook(db)).toMatchObject(want);
  });

  it('modules take only boolean switches', async () => {
    await setSetting(db, 'modules', { expenses: false, estimates: 'no', other: false });
    expect(await getModules(db)).toEqual({ ...defaultModules, expenses: false });
  });

  it('setModules changes only the patched switches', async () => {
    await setSetting(db, 'modules', { expenses: false });
    await setModules(db, { retainers: false });
    expect(await getModules(db)).toEqual({ ...defaultModules, expenses: false, retainers: false });
  });

  it('week start and cost rate read as stored within their ranges, with their fallbacks', async () => {
    expect(await getWeekStartsOn(db)).toBe(1);
    expect(await getCostRate(db)).toBeNull();
    for (const [day, cents] of [[0, 4000], [6, 0], [3, 1_000_000_000]]) {
      await setSetting(db, 'weekStartsOn', day);
      await setSetting(db, 'costRateCents', cents);
      expect(await getWeekStartsOn(db)).toBe(day);
      expect(await getCostRate(db)).toBe(cents);
    }
    for (const [day, cents] of [[7, 1_000_000_001], [1.5, -0.5], ['0', '4000']]) {
      await setSetting(db, 'weekStartsOn', day);
      await setSetting(db, 'costRateCents', cents);
      expect(await getWeekStartsOn(db)).toBe(1);
      expect(await getCostRate(db)).toBeNull();
    }
  });
});

describe('prefs', () => {
  it.each([
    [{ roundTo: 7, timeDisplay: 'decimal' }, { ...defaultPrefs, timeDisplay: 'decimal' }],
    [{ roundTo: '15' }, defaultPrefs],
    [{ roundTo: 15, dateFormat: 'dmy', numberFormat: 'space' }, { ...defaultPrefs, roundTo: 15, dateFormat: 'dmy', numberFormat: 'space' }],
    [{ roundTo: -15, timeDisplay: 'HMM', dateFormat: null, numberFormat: 'comma' }, { ...defaultPrefs, numberFormat: 'comma' }],
    [{ roundTo: 1.5 }, defaultPrefs],
  ])('stored %j reads as %j', async (stored, want) => {
    await setSetting(db, 'prefs', stored);
    expect(await getPrefs(db)).toEqual(want);
  });

  it('savePrefs writes the whole checked record with the patch over it', async () => {
    await setSetting(db, 'prefs', { roundTo: 7, dateFormat: 'ymd' });
    await savePrefs(db, { timeDisplay: 'decimal' });
    expect(JSON.parse(String(await storedText('prefs')))).toEqual({
      roundTo: 0,
      timeDisplay: 'decimal',
      dateFormat: 'ymd',
      numberFormat: 'locale',
    });
  });

  it('savePrefs inside a transaction uses that transaction', async () => {
    await db.tx(async (tx) => {
      await savePrefs(tx, { roundTo: 30 });
    });
    expect((await getPrefs(db)).roundTo).toBe(30);
  });

  it('applyPrefs installs the three formats and returns the record', async () => {
    try {
      await setSetting(db, 'prefs', { timeDisplay: 'decimal', dateFormat: 'dmy', numberFormat: 'dot', roundTo: 5 });
      const prefs = await applyPrefs({ db });
      expect(prefs).toEqual({ roundTo: 5, timeDisplay: 'decimal', dateFormat: 'dmy', numberFormat: 'dot' });
      expect(formatDuration(5400)).toBe('1,50');
      expect(formatDate('2026-11-27')).toBe('27/11/2026');
      expect(formatMoney(123456, 'EUR')).toBe('1.234,56\u00a0€');
    } finally {
      setTimeDisplay('hmm');
      setDateFormat('locale');
      setNumberFormat('locale');
    }
  });

  it.each([
    ['fr-FR', '27/11/2026', '1\u202f234,56\u00a0€'],
    ['de-DE', '27/11/2026', '1.234,56\u00a0€'],
    ['en-GB', '27/11/2026', '€1,234.56'],
    ['sv-SE', '2026-11-27', '1\u202f234,56\u00a0€'],
    ['en-US', 'Nov 27, 2026', '€1,234.56'],
    ['', 'Nov 27, 2026', '€1,234.56'],
  ])('a new user on a %s system starts with its formats', async (locale, day, money) => {
    try {
      await applyPrefs({ db, locale });
      expect([formatDate('2026-11-27'), formatMoney(123456, 'EUR').replace(/\s/g, (c) => (c === ' ' ? '\u202f' : c))]).toEqual([day, money]);
      // A format the user chose wins over the system's.
      await setSetting(db, 'prefs', { dateFormat: 'mdy', numberFormat: 'locale' });
      await applyPrefs({ db, locale });
      expect(formatDate('2026-11-27')).toBe('11/27/2026');
    } finally {
      setDateFormat('locale');
      setNumberFormat('locale');
    }
  });

  it('updatePrefs saves, installs, and bumps the data version once', async () => {
    const before = dataVersion.value;
    try {
      expect(formatMoney(123456, 'USD')).toBe('$1,234.56');
      await updatePrefs({ db }, { numberFormat: 'dot' });
      expect(dataVersion.value).toBe(before + 1);
      expect(formatMoney(123456, 'USD')).toBe('1.234,56\u00a0$');
      expect((await getPrefs(db)).numberFormat).toBe('dot');
    } finally {
      setNumberFormat('locale');
    }
  });

  it('updatePrefs does not bump when the save fails', async () => {
    const before = dataVersion.value;
    const failing: DbHandle = { ...db, tx: () => Promise.reject('The database is busy.') };
    await expect(updatePrefs({ db: failing }, { roundTo: 5 })).rejects.toBe('The database is busy.');
    expect(dataVersion.value).toBe(before);
  });
});

describe('cost rate', () => {
  async function addEntry(cost: number | null): Promise<void> {
    const clients = await db.run("insert into clients(name) values ('C')");
    const projects = await db.run("insert into projects(client_id, name) values (?, 'P')", [clients.lastId]);
    const tasks = await db.run("insert into tasks(name) values ('T')");
    await db.run(
      "insert into time_entries(project_id, task_id, spent_date, seconds, cost_cents) values (?, ?, '2025-06-15', 3600, ?)",
      [projects.lastId, tasks.lastId, cost],
    );
  }

  async function costs(): Promise<unknown[]> {
    return (await db.all<{ cost_cents: unknown }>('select cost_cents from time_entries order by id')).map((r) => r.cost_cents);
  }

  it.each([[-1], [Number.NaN], [Number.POSITIVE_INFINITY], ['40' as unknown as number]])(
    'refuses %j and changes nothing',
    async (bad) => {
      await setSetting(db, 'costRateCents', 2500);
      await addEntry(2500);
      await expect(setCostRate(db, bad, true)).rejects.toThrow(costRateMessage);
      expect(await getCostRate(db)).toBe(2500);
      expect(await costs()).toEqual([2500]);
    },
  );

  it('re-costs every entry only when applied to all time', async () => {
    await addEntry(1000);
    await addEntry(null);
    await setCostRate(db, 4000, false);
    expect(await getCostRate(db)).toBe(4000);
    expect(await costs()).toEqual([1000, null]);
    await setCostRate(db, 4500, true);
    expect(await costs()).toEqual([4500, 4500]);
    await setCostRate(db, null, true);
    expect(await getCostRate(db)).toBeNull();
    expect(await costs()).toEqual([null, null]);
  });
});

describe('rounding tracked time', () => {
  it.each([
    [901, 15, 1800],
    [900, 15, 900],
    [1, 15, 900],
    [0, 15, 0],
    [-5, 15, -5],
    [901, 0, 901],
    [901, undefined, 901],
    [61, 1, 120],
    [3601, 60, 7200],
  ])('roundUpSeconds(%d, %j) = %d', (seconds, roundTo, want) => {
    expect(roundUpSeconds(seconds, roundTo)).toBe(want);
  });

  it('writes the SQL form and leaves the expression alone without rounding', () => {
    expect(roundUpSql('e.seconds', 15)).toBe('((e.seconds + 899) / 900 * 900)');
    expect(roundUpSql('e.seconds', 0)).toBe('e.seconds');
    expect(roundUpSql('e.seconds')).toBe('e.seconds');
  });

  it('rounds each entry in SQL exactly as roundUpSeconds does', async () => {
    const samples = [1, 59, 60, 61, 899, 900, 901, 3599, 3600, 3601, 86400];
    for (const roundTo of roundToChoices) {
      const rows = await db.all<{ r: number }>(
        `select ${roundUpSql('s.value', roundTo)} as r from json_each(?) s order by s.key`,
        [JSON.stringify(samples)],
      );
      expect(rows.map((row) => row.r), `roundTo ${roundTo}`).toEqual(samples.map((s) => roundUpSeconds(s, roundTo)));
    }
  });

  it('a hostile stored roundTo never reaches the SQL text', async () => {
    const hostile = '0) + (select count(*) from sqlite_master';
    await storeRaw('prefs', JSON.stringify({ roundTo: hostile }));
    const { roundTo } = await getPrefs(db);
    expect(roundTo).toBe(0);
    expect(roundUpSql('e.seconds', roundTo)).toBe('e.seconds');
    // and a caller that read the raw value is refused rather than splicing it in
    const raw = (await getSetting<{ roundTo: unknown }>(db, 'prefs', { roundTo: 0 })).roundTo;
    expect(() => roundUpSql('e.seconds', raw as number)).toThrow(RangeError);
    for (const bad of [7, -15, 1.5, Number.NaN, Number.POSITIVE_INFINITY, '15' as unknown as number]) {
      expect(() => roundUpSql('e.seconds', bad), String(bad)).toThrow(RangeError);
    }
  });
});
