// The export folder: what a run writes and leaves alone, the timers, the
// toasts once per distinct failure, and a team member's computer.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { bumpDataVersion } from '../app/context';
import { addCategory, addEntry, addExpense, addProject, addTask } from '../clients/test-fixtures';
import { setSetting } from '../lib/settings';
import { memoryFiles } from '../adapters/browser';
import type { Platform, PlatformFiles } from '../platform/types';
import { type TestDb, openTestDb } from '../seed/testing';
import { watchToasts } from '../settings/place-testing';
import { teamExportRefusalMessage } from './access';
import {
  autoExportOnce,
  fileHasText,
  getAutoExport,
  resetAutoExportForTests,
  runAutoExport,
  saveAutoExport,
  startAutoExport,
  timeEntriesCsv,
} from './autoExport';

const folder = '/out';
const names = ['tolvar-time.csv', 'tolvar-expenses.csv', 'tolvar-invoices.csv', 'tolvar-payments.csv'];

interface Recorded {
  files: PlatformFiles;
  store: Map<string, Uint8Array>;
  calls: string[];
  /** Makes every whole write fail with this message. */
  failWith: string | null;
}

function recordingFiles(): Recorded {
  const store = new Map<string, Uint8Array>();
  const inner = memoryFiles(store, () => {});
  const r: Recorded = { store, calls: [], failWith: null, files: inner };
  r.files = {
    ...inner,
    writeText: async (path, text) => {
      r.calls.push(`writeText ${path}`);
      await inner.writeText(path, text);
    },
    writeWhole: async (path, bytes) => {
      r.calls.push(`writeWhole ${path}`);
      if (r.failWith !== null) throw new Error(r.failWith);
      await inner.writeWhole(path, bytes);
    },
  };
  return r;
}

describe('automatic export', () => {
  let t: TestDb;
  let r: Recorded;
  let platform: Platform;
  let toasts: ReturnType<typeof watchToasts>;
  let site: number;

  beforeEach(async () => {
    t = await openTestDb();
    r = recordingFiles();
    platform = { db: t.db, files: r.files, clock: t.clock } as unknown as Platform;
    const acme = (await t.db.run("insert into clients(name) values ('Acme')")).lastId;
    site = await addProject(t.db, acme, { name: 'Site' });
    await addTask(t.db, 1, null);
    await addEntry(t.db, site, { day: '2026-03-10', seconds: 5400, notes: 'Build', rate: 10_000 });
    toasts = watchToasts();
    resetAutoExportForTests();
  });
  afterEach(() => {
    toasts.stop();
    resetAutoExportForTests();
    vi.useRealTimers();
    t.close();
  });

  const turnOn = () => saveAutoExport(t.db, { on: true, folder });
  const text = (name: string) => new TextDecoder('utf-8', { ignoreBOM: true }).decode(r.store.get(`${folder}/${name}`));

  test('off, or on without a folder, does nothing; turning on without a folder is refused', async () => {
    expect(await autoExportOnce(t.db, r.files, t.clock)).toEqual({ ran: false, changed: [], error: null });
    await expect(saveAutoExport(t.db, { on: true })).rejects.toThrow('Choose a folder first.');
    expect(r.calls).toEqual([]);
  });

  test('the first run writes all four files whole; an unchanged run writes none and still moves the time', async () => {
    await turnOn();
    expect(await autoExportOnce(t.db, r.files, t.clock)).toEqual({ ran: true, changed: names, error: null });
    expect(r.calls).toEqual(names.map((n) => `writeWhole ${folder}/${n}`));
    expect([...r.store.get(`${folder}/tolvar-time.csv`)!.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    const firstRun = (await getAutoExport(t.db)).lastRunAt;
    expect(firstRun).toBe(t.clock.now());

    r.calls.length = 0;
    t.clock.advance(60_000);
    expect(await autoExportOnce(t.db, r.files, t.clock)).toEqual({ ran: true, changed: [], error: null });
    expect(r.calls).toEqual([]);
    expect((await getAutoExport(t.db)).lastRunAt).toBe(firstRun! + 60_000);
  });

  test('a file edited, deleted or without its byte-order mark is written again; a changed entry rewrites only its file', async () => {
    await turnOn();
    await autoExportOnce(t.db, r.files, t.clock);
    const time = `${folder}/tolvar-time.csv`;
    r.store.set(time, new TextEncoder().encode(text('tolvar-time.csv').replace(/^\uFEFF/, '')));
    expect(await fileHasText(r.files, time, text('tolvar-expenses.csv'))).toBe(false);
    r.store.delete(`${folder}/tolvar-payments.csv`);
    r.store.set(`${folder}/tolvar-invoices.csv`, new TextEncoder().encode('edited'));
    expect((await autoExportOnce(t.db, r.files, t.clock)).changed).toEqual(['tolvar-time.csv', 'tolvar-invoices.csv', 'tolvar-payments.csv']);

    await addExpense(t.db, site, await addCategory(t.db, 'Travel'), { day: '2026-03-11' });
    expect((await autoExportOnce(t.db, r.files, t.clock)).changed).toEqual(['tolvar-expenses.csv']);
  });

  test('the time file: plain hours, the rate and amount only when billable with a rate, a running timer', async () => {
    await addEntry(t.db, site, { day: '2026-03-11', seconds: 54, billable: 0 });
    await addEntry(t.db, site, { day: '2026-03-12', seconds: 1800, rate: null, running: true });
    const body = (await timeEntriesCsv(t.db)).split('\r\n');
    expect(body.slice(0, 4)).toEqual([
      '\uFEFFTolvar ID,Date,Client,Project,Task,Notes,Hours,Billable,Billable Rate,Billable Amount,Currency,Invoice,Timer Running',
      expect.stringMatching(/^1,2026-03-10,Acme,Site,[^,]*,Build,1\.50,Yes,100\.00,150\.00,USD,,No$/),
      expect.stringMatching(/^2,2026-03-11,Acme,Site,[^,]*,,0\.02,No,,,USD,,No$/),
      expect.stringMatching(/^3,2026-03-12,Acme,Site,[^,]*,,0\.50,Yes,,,USD,,Yes$/),
    ]);
  });

  test('a failure is kept in the setting, shown once per distinct message, and shown again after a success', async () => {
    await turnOn();
    r.failWith = 'The disk is full.';
    for (let i = 0; i < 3; i += 1) expect((await runAutoExport(platform)).error).toBe('The disk is full.');
    const setting = await getAutoExport(t.db);
    expect([setting.on, setting.folder, setting.lastError, setting.lastRunAt]).toEqual([true, folder, 'The disk is full.', null]);
    r.failWith = 'The folder is gone.';
    await runAutoExport(platform);
    r.failWith = null;
    expect((await runAutoExport(platform)).error).toBeNull();
    expect((await getAutoExport(t.db)).lastError).toBeNull();
    r.store.delete(`${folder}/tolvar-time.csv`);
    r.failWith = 'The folder is gone.';
    await runAutoExport(platform);
    expect(toasts.shown.map((x) => `${x.title} | ${x.body}`)).toEqual([
      'Automatic export failed | The disk is full. Check the folder in Settings, Integrations.',
      'Automatic export failed | The folder is gone. Check the folder in Settings, Integrations.',
      'Automatic export failed | The folder is gone. Check the folder in Settings, Integrations.',
    ]);
  });

  test('runs at start, then once 20 s after the last of several changes; runs never overlap', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await turnOn();
    startAutoExport(platform);
    startAutoExport(platform);
    await vi.waitFor(() => expect(r.calls).toHaveLength(4));
    const runs = async () => (await t.db.all<{ n: number }>("select count(*) as n from settings where key = 'autoExport'"))[0]!.n;
    expect(await runs()).toBe(1);

    await addEntry(t.db, site, { day: '2026-03-11', seconds: 60 });
    bumpDataVersion();
    await vi.advanceTimersByTimeAsync(10_000);
    bumpDataVersion();
    await vi.advanceTimersByTimeAsync(19_000);
    expect(r.calls).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(1_000);
    await vi.waitFor(() => expect(r.calls).toHaveLength(5));
    expect(r.calls[4]).toBe(`writeWhole ${folder}/tolvar-time.csv`);

    // Two runs asked for at once: the second starts after the first and finds nothing to write.
    await addEntry(t.db, site, { day: '2026-03-12', seconds: 60 });
    const [a, b] = await Promise.all([runAutoExport(platform), runAutoExport(platform)]);
    expect([a.changed, b.changed]).toEqual([['tolvar-time.csv'], []]);
  });

  test.each([
    [null, true],
    ['admin', true],
    ['member', false],
  ])('team role %s: writes %s', async (role, writes) => {
    await turnOn();
    if (role !== null) await setSetting(t.db, 'teamRole', role);
    const result = await autoExportOnce(t.db, r.files, t.clock);
    expect([result.ran, r.calls.length > 0]).toEqual([writes, writes]);
    expect((await getAutoExport(t.db)).on).toBe(true);
    await saveAutoExport(t.db, { on: false });
    const turningOn = saveAutoExport(t.db, { on: true });
    if (writes) await expect(turningOn).resolves.toMatchObject({ on: true });
    else await expect(turningOn).rejects.toThrow(teamExportRefusalMessage);
  });
});
