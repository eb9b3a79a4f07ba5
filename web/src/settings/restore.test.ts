import { effect } from '@preact/signals';
import { readdir, readFile } from 'node:fs/promises';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentConfirm, syncStatus, syncStatusIdle, type ConfirmRequest, type Toast } from '../app/context';
import type { BackupPlace, Platform, SyncRecord, SyncStore } from '../platform/types';
import { resetSyncScheduler, stopSyncRuns } from '../sync/scheduler';
import { placeFixture, watchToasts, type PlaceFixture } from './place-testing';
import { backupPlaceState, resetBackupPlace } from './place-scheduler';
import { addClient, addProject } from '../clients/test-fixtures';
import { givenEstimateNumbers } from '../invoicing/estimates';
import { createInvoice } from '../invoicing/invoices';
import { markInvoiceSent, recordPayment } from '../invoicing/lifecycle';
import { nextInvoiceNumber } from '../invoicing/numbers';
import { getSetting, setSetting } from '../lib/settings';
import { setDateFormat } from '../lib/days';
import type { DbHandle } from '../platform/types';
import { openTestDb } from '../seed/testing';
import { backupDatabase, restoreBackupNames } from '../backups/backups';
import { lossText, readBackupLoss } from './restore-check';
import { askAndRestore, backupLabel, closeRestoreList, listRestoreEntries, reloadDelayMs, restoreFromPlaceTitle, type RestoreEntry } from './restore';

// The page's engine reads backups; under Node it is found beside the package, not by the build's URL.
vi.mock('../seed/sqljs-engine', async () => {
  const { createRequire } = await import('node:module');
  const initSqlJs = (await import('sql.js')).default;
  const require = createRequire(import.meta.url);
  const loading = initSqlJs({ locateFile: (file: string) => require.resolve(`sql.js/dist/${file}`) });
  return { loadSqlJs: () => loading };
});

vi.mock('../sync/scheduler', async (importOriginal) => {
  const real = await importOriginal<typeof import('../sync/scheduler')>();
  return { ...real, stopSyncRuns: vi.fn(real.stopSyncRuns) };
});

let shown: Toast[] = [];
const asked: ConfirmRequest<unknown>[] = [];
let answer = true;
let stops: (() => void)[] = [];
let open: PlaceFixture[] = [];

beforeEach(() => {
  asked.length = 0;
  answer = true;
  const toasts = watchToasts();
  shown = toasts.shown;
  stops = [
    toasts.stop,
    effect(() => {
      const question = currentConfirm.value;
      if (!question) return;
      asked.push(question);
      queueMicrotask(() => question.resolve(answer));
    }),
  ];
});

afterEach(async () => {
  for (const stop of stops) stop();
  for (const pc of open) await pc.remove();
  open = [];
  resetSyncScheduler();
  resetBackupPlace();
  syncStatus.value = syncStatusIdle;
  vi.mocked(stopSyncRuns).mockClear();
  vi.useRealTimers();
});

const record: SyncRecord = { folder: '/cloud/Tolvar Sync', vault: 'v1', master: 'a'.repeat(43) + '=' };

/** A desktop page over the place fixture, with a sync record and a host restore that can be told to fail. */
async function restorePage(options: { sync?: boolean } = {}) {
  const pc = await placeFixture(new Date(2026, 2, 16, 9, 30));
  open.push(pc);
  let stored: SyncRecord | null = options.sync === false ? null : record;
  const syncStore = {
    load: async () => stored,
    save: async (next: SyncRecord | null) => void (stored = next),
  } as unknown as SyncStore;
  const restored: string[] = [];
  let refusal: string | null = null;
  const place = {
    get: vi.fn(async () => pc.place),
    pick: vi.fn(async (_title: string): Promise<string | null> => pc.place),
    forget: vi.fn(async () => {}),
  };
  const platform = {
    kind: 'hosted',
    db: pc.db,
    files: pc.files,
    clock: pc.clock,
    syncStore,
    backupPlace: place as BackupPlace,
    restoreBackup: async (name: string) => {
      if (!(await pc.exists(`${pc.dataDir}/Backups/${name}`))) throw 'That backup is no longer in the folder.';
      if (refusal !== null) throw refusal;
      restored.push(name);
    },
  } as unknown as Platform;
  const backups = async () => (await readdir(`${pc.dataDir}/Backups`).catch(() => [] as string[])).sort();
  const mark = async () => (await pc.db.all<{ mark: number | null }>('select mark from sync_state'))[0]?.mark ?? null;
  return {
    pc,
    platform,
    place,
    restored,
    backups,
    mark,
    stored: () => stored,
    refuse: (text: string | null) => void (refusal = text),
  };
}

describe('backupLabel', () => {
  it.each([
    ['tolvar-2025-03-07-091502.db', 'Mar 7, 2025, 9:15 AM · daily'],
    ['tolvar-2025-03-07-091502-manual.db', 'Mar 7, 2025, 9:15 AM · made by you'],
    ['tolvar-2025-03-07-091502-2-manual.db', 'Mar 7, 2025, 9:15 AM · made by you'],
    ['tolvar-2024-11-02-0930.db', 'Nov 2, 2024, 9:30 AM · daily'],
    ['tolvar-2024-12-31-2359-3.db', 'Dec 31, 2024, 11:59 PM · daily'],
    ['tolvar-2025-03-07-091502.db.bak', null],
    ['Tolvar-2025-03-07-091502.db', null],
    ['~to-backup-place.db', null],
  ])('%s', (name, label) => {
    expect(backupLabel(name)).toBe(label);
  });
});

describe('listing backups', () => {
  it('lists this PC’s backups newest name first, then the copies at the place', async () => {
    const page = await restorePage();
    for (const name of ['tolvar-2026-03-14-080000.db', 'tolvar-2026-03-15-120000-manual.db', 'notes.db', '~to-backup-place.db', 'tolvar-2026-03-15-1200.db'])
      await page.pc.put(`Backups/${name}`, 'x');
    await page.pc.put(`${page.pc.place}/tolvar-2026-03-16-090000.db`, 'x');
    await page.pc.put(`${page.pc.place}/tolvar-2026-03-16-090000-manual.db`, 'x');
    backupPlaceState.value = { folder: page.pc.place, lastAt: null, waiting: false, error: '' };

    expect(await listRestoreEntries(page.platform, false)).toEqual({
      folder: page.pc.place,
      entries: [
        { name: 'tolvar-2026-03-15-120000-manual.db', label: 'Mar 15, 2026, 12:00 PM · made by you' },
        { name: 'tolvar-2026-03-15-1200.db', label: 'Mar 15, 2026, 12:00 PM · daily' },
        { name: 'tolvar-2026-03-14-080000.db', label: 'Mar 14, 2026, 8:00 AM · daily' },
        { name: 'tolvar-2026-03-16-090000.db', label: 'Mar 16, 2026, 9:00 AM', from: page.pc.place },
      ],
    });
    expect(page.place.pick).not.toHaveBeenCalled();
  });

  it('on the first screen, offers the Backups folder of this PC at once, without a chooser', async () => {
    const page = await restorePage();
    await page.pc.put('Backups/tolvar-2026-03-14-080000.db', 'x');
    await page.pc.put('Backups/tolvar-2026-03-15-120000-manual.db', 'x');
    expect(await listRestoreEntries(page.platform, true)).toEqual({
      folder: null,
      entries: [
        { name: 'tolvar-2026-03-15-120000-manual.db', label: 'Mar 15, 2026, 12:00 PM · made by you' },
        { name: 'tolvar-2026-03-14-080000.db', label: 'Mar 14, 2026, 8:00 AM · daily' },
      ],
    });
    expect(page.place.pick).not.toHaveBeenCalled();
  });

  it('on the first screen without backups of this PC, asks for the drive or folder at once', async () => {
    const page = await restorePage();
    await page.pc.put(`${page.pc.place}/tolvar-2026-03-16-090000.db`, 'x');
    expect((await listRestoreEntries(page.platform, true))?.folder).toBe(page.pc.place);
    expect(page.place.pick).toHaveBeenCalledTimes(1);
  });

  it('on the first screen, lists only the copies of the folder picked there, and forgets it when closed', async () => {
    const page = await restorePage();
    await page.pc.put('Backups/tolvar-2026-03-14-080000.db', 'x');
    await page.pc.put(`${page.pc.place}/tolvar-2026-03-16-090000.db`, 'x');
    expect(await listRestoreEntries(page.platform, true, { pick: true })).toEqual({
      folder: page.pc.place,
      entries: [{ name: 'tolvar-2026-03-16-090000.db', label: 'Mar 16, 2026, 9:00 AM', from: page.pc.place }],
    });
    expect(page.place.pick).toHaveBeenCalledWith(restoreFromPlaceTitle);
    await closeRestoreList(page.platform, true);
    expect(page.place.forget).toHaveBeenCalledTimes(1);
    await closeRestoreList(page.platform, false);
    expect(page.place.forget).toHaveBeenCalledTimes(1);

    page.place.pick.mockResolvedValueOnce(null);
    expect(await listRestoreEntries(page.platform, true, { pick: true })).toBe(null);
    page.place.pick.mockRejectedValueOnce('Choose a drive or a folder of its own for the backup, for example a USB drive or a folder on your NAS.');
    expect(await listRestoreEntries(page.platform, true, { pick: true })).toBe(null);
    expect(shown.map(({ title, kind }) => [title, kind])).toEqual([["That folder can't be used", 'error']]);
  });

  it('on the first screen, the daily Backups folder picked there lists its own backups', async () => {
    const page = await restorePage();
    await page.pc.put('Backups/tolvar-2026-03-14-080000.db', 'x');
    await page.pc.put('Backups/tolvar-2026-03-15-120000-manual.db', 'x');
    const local = `${page.pc.dataDir}/Backups`;
    // The host names the place inside the folder picked, or the folder itself when it has the name.
    for (const picked of [`${local}/Tolvar Backup`, local]) {
      page.place.pick.mockResolvedValueOnce(picked);
      expect(await listRestoreEntries(page.platform, true, { pick: true })).toEqual({
        folder: picked,
        entries: [
          { name: 'tolvar-2026-03-15-120000-manual.db', label: 'Mar 15, 2026, 12:00 PM · made by you' },
          { name: 'tolvar-2026-03-14-080000.db', label: 'Mar 14, 2026, 8:00 AM · daily' },
        ],
      });
    }
  });
});

describe('restoring', () => {
  const placeEntry = (page: Awaited<ReturnType<typeof restorePage>>, name: string): RestoreEntry => ({
    name,
    label: backupLabel(name)!.split(' · ')[0]!,
    from: page.pc.place,
  });

  it('copies a place copy in under a free name, backs up first, prepares sync, and reloads 600 ms later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const page = await restorePage();
    syncStatus.value = { ...syncStatusIdle, on: true };
    const name = 'tolvar-2026-03-15-120000.db';
    await page.pc.put(`Backups/${name}`, 'this PC’s own');
    await page.pc.put(`Backups/tolvar-2026-03-15-120000-2.db`, 'taken too');
    await page.pc.put(`${page.pc.place}/${name}`, 'from the place');
    const reload = vi.fn();

    expect(await askAndRestore(page.platform, placeEntry(page, name), reload)).toBe(true);
    expect(asked[0]).toMatchObject({
      title: 'Restore this backup?',
      body:
        'Your data goes back to how it was on Mar 15, 2026, 12:00 PM, on every PC that syncs with this one. Changes made since then on any of them are replaced. ' +
        'Tolvar first saves a backup of your data as it is now, so you can undo this.',
      confirm: 'Restore backup',
      danger: true,
    });
    expect(page.restored).toEqual(['tolvar-2026-03-15-120000-3.db']);
    expect(await page.pc.read(`${page.pc.dataDir}/Backups/tolvar-2026-03-15-120000-3.db`)).toBe('from the place');
    expect(await page.pc.read(`${page.pc.dataDir}/Backups/${name}`)).toBe('this PC’s own');
    expect(await page.backups()).toContain('tolvar-2026-03-16-093000-manual.db');
    expect(page.stored()?.pending?.replace).toBe(await page.mark());
    expect(await page.mark()).not.toBe(null);
    expect(stopSyncRuns).toHaveBeenCalledTimes(1);
    expect(shown.map(({ title, body }) => [title, body])).toEqual([['Backup restored', 'Tolvar is reloading your data.']]);
    vi.advanceTimersByTime(reloadDelayMs - 1);
    expect(reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('never lets the backup before it delete the backup being restored', async () => {
    const page = await restorePage();
    const manual = Array.from({ length: 10 }, (_, i) => `tolvar-2026-03-${String(i + 1).padStart(2, '0')}-100000-manual.db`);
    for (const name of manual) await page.pc.put(`Backups/${name}`, name);
    const oldest = [...manual].sort()[0]!;
    expect(await askAndRestore(page.platform, { name: oldest, label: backupLabel(oldest)! }, () => {})).toBe(true);
    expect(page.restored).toEqual([oldest]);
    const after = await page.backups();
    expect(after).toContain(oldest);
    expect(after).toContain('tolvar-2026-03-16-093000-manual.db');
    expect(after).toHaveLength(11);
    // The restore's own backup is known as such; the one it pushed out is no longer noted.
    expect(await restoreBackupNames(page.pc.files)).toEqual(new Map([['tolvar-2026-03-16-093000-manual.db', oldest]]));
  });

  it('names, for each copy made before a restore, the copy that restore put back', async () => {
    const page = await restorePage();
    const first = 'tolvar-2026-03-14-093000.db';
    await page.pc.put(`Backups/${first}`, 'x');
    expect(await askAndRestore(page.platform, { name: first, label: backupLabel(first)! }, () => {})).toBe(true);
    page.pc.clock.advance(60_000);
    const before = 'tolvar-2026-03-16-093000-manual.db';
    expect(await askAndRestore(page.platform, { name: before, label: backupLabel(before)! }, () => {})).toBe(true);
    const noted = await restoreBackupNames(page.pc.files);
    expect(noted).toEqual(new Map([[before, first], ['tolvar-2026-03-16-093100-manual.db', before]]));
    expect(backupLabel(before, noted)).toBe('Mar 16, 2026, 9:30 AM · before restoring the copy of Mar 14, 2026, 9:30 AM');
    expect(backupLabel('tolvar-2026-03-16-093100-manual.db', noted)).toBe(
      'Mar 16, 2026, 9:31 AM · before restoring the copy of Mar 16, 2026, 9:30 AM',
    );
    // A note of an earlier version, names alone, still says "before a restore".
    expect(backupLabel(before, new Map([[before, null]]))).toBe('Mar 16, 2026, 9:30 AM · before a restore');
  });

  it('leaves sync alone and says nothing of other PCs while the sync key is the problem', async () => {
    const page = await restorePage();
    syncStatus.value = { ...syncStatusIdle, on: true, problem: 'key' };
    const name = 'tolvar-2026-03-15-120000.db';
    await page.pc.put(`Backups/${name}`, 'x');
    expect(await askAndRestore(page.platform, { name, label: backupLabel(name)! }, () => {})).toBe(true);
    expect(asked[0]?.body).toBe(
      'Your data goes back to how it was on Mar 15, 2026, 12:00 PM. Tolvar first saves a backup of your data as it is now, so you can undo this.',
    );
    expect([page.stored(), await page.mark()]).toEqual([record, null]);
  });

  it('puts the sync record and mark back when the host refuses, and ends the busy state for another try', async () => {
    const page = await restorePage();
    syncStatus.value = { ...syncStatusIdle, on: true };
    const name = 'tolvar-2026-03-15-120000.db';
    await page.pc.put(`Backups/${name}`, 'x');
    page.refuse('That file is not a Tolvar database.');
    const steps: (string | null)[] = [];
    const reload = vi.fn();
    expect(await askAndRestore(page.platform, { name, label: backupLabel(name)! }, reload, (step) => steps.push(step))).toBe(false);
    // Told from the first moment, then while the question waits, at each step, and over.
    expect(steps).toEqual(['Reading the backup…', '', 'Saving a backup of your data as it is now…', 'Restoring the backup…', null]);
    expect([page.stored(), await page.mark()]).toEqual([record, null]);
    expect(shown.map(({ title, body, kind }) => [title, body, kind])).toEqual([
      ["The backup wasn't restored", 'That file is not a Tolvar database.', 'error'],
    ]);
    // The backup of the present state stays.
    expect(await page.backups()).toEqual([name, 'tolvar-2026-03-16-093000-manual.db']);
    expect(stopSyncRuns).not.toHaveBeenCalled();
    expect(reload).not.toHaveBeenCalled();
  });

  it('stops before changing anything when the copy cannot be brought in, or when the user says no', async () => {
    const page = await restorePage();
    syncStatus.value = { ...syncStatusIdle, on: true };
    const missing = placeEntry(page, 'tolvar-2026-03-15-120000.db');
    expect(await askAndRestore(page.platform, missing, () => {})).toBe(false);
    expect(shown.map(({ title }) => title)).toEqual(["The backup wasn't restored"]);
    expect(shown[0]?.body).toMatch(/no such file/);
    expect(await page.backups()).toEqual([]);
    expect([page.stored(), await page.mark()]).toEqual([record, null]);

    answer = false;
    await page.pc.put(`${page.pc.place}/tolvar-2026-03-15-120000.db`, 'x');
    expect(await askAndRestore(page.platform, missing, () => {})).toBe(false);
    expect(await page.backups()).toEqual([]);
    expect(page.restored).toEqual([]);
  });
});

describe('what a restore takes away and what it keeps', () => {
  /**
   * A page whose host restore really puts the backup's data in place: the
   * database handle turns to the backup's image, as the host's connection does.
   */
  async function livePage() {
    const page = await restorePage({ sync: false });
    let current: DbHandle = page.pc.db;
    const closers: (() => void)[] = [];
    const db: DbHandle = {
      run: (sql, params) => current.run(sql, params),
      all: (sql, params) => current.all(sql, params),
      runMany: (list) => current.runMany(list),
      allMany: (list) => current.allMany(list),
      tx: (work) => current.tx(work),
    };
    const restoreBackup = page.platform.restoreBackup!;
    const platform = {
      ...page.platform,
      db,
      restoreBackup: async (name: string) => {
        await restoreBackup(name);
        const image = new Uint8Array(await readFile(`${page.pc.dataDir}/Backups/${name}`));
        const restored = await openTestDb({ image });
        closers.push(restored.close);
        current = restored.db;
      },
    } as Platform;
    stops.push(() => closers.forEach((close) => close()));
    return { ...page, platform, db };
  }

  async function morningAndAfternoon(page: Awaited<ReturnType<typeof livePage>>) {
    const { db, pc } = page;
    const client = await addClient(db, 'Dupont SARL');
    const project = await addProject(db, client, { name: 'Audit' });
    await db.run("insert into tasks(id, name) values (1, 'Conseil')");
    const entry = (day: string) =>
      db.run('insert into time_entries(project_id, task_id, spent_date, seconds, created_at) values (?, 1, ?, 3600, ?)', [project, day, pc.clock.now()]);
    await entry('2026-03-13');
    pc.clock.set(new Date(2026, 2, 16, 9, 0));
    const morning = await backupDatabase(db, pc.files, pc.clock, 'auto');
    pc.clock.set(new Date(2026, 2, 16, 11, 0));
    await entry('2026-03-16');
    await entry('2026-03-16');
    const invoice = () =>
      createInvoice(db, pc.clock, { clientId: client, issueDate: '2026-03-16', dueDate: '2026-04-15', lines: [{ description: 'Audit', quantity: 1, unitCents: 120000 }] });
    const sent = await invoice();
    await markInvoiceSent(db, pc.clock, sent, 'Sent by mail');
    const paid = await invoice();
    await markInvoiceSent(db, pc.clock, paid, 'Sent by mail');
    await recordPayment(db, pc.clock, paid, { amountCents: 120000, paidDate: '2026-03-16' });
    await invoice();
    await db.run("insert into expense_categories(id, name) values (1, 'Train')");
    await db.run("insert into expenses(project_id, category_id, spent_date, amount_cents, created_at) values (?, 1, '2026-03-16', 4500, ?)", [project, pc.clock.now()]);
    await db.run("insert into estimates(client_id, number, issue_date, currency) values (?, 'EST-0007', '2026-03-16', 'EUR')", [client]);
    await setSetting(db, 'nextEstimateNumber', 8);
    pc.clock.set(new Date(2026, 2, 16, 12, 7));
    return morning.slice(morning.lastIndexOf('/') + 1);
  }

  it('names what goes, keeps every number given since the backup out of use, and says which sent invoices are gone', async () => {
    const page = await livePage();
    const morning = await morningAndAfternoon(page);
    expect(await nextInvoiceNumber(page.db)).toBe('INV-0004');
    const reload = vi.fn();

    expect(await askAndRestore(page.platform, { name: morning, label: backupLabel(morning)! }, reload)).toBe(true);
    expect(asked[0]?.body).toBe(
      'Your data goes back to how it was on Mar 16, 2026, 9:00 AM. It removes what was made since then: 1 estimate, 2 time entries, ' +
        '3 invoices (INV-0001 sent, INV-0002 paid, INV-0003 draft), 1 payment and 1 expense. ' +
        'Tolvar first saves a backup of your data as it is now, so you can undo this.',
    );
    // The restored data has no invoice, yet numbers already given are not given again.
    expect(await page.db.all('select number from invoices')).toEqual([]);
    expect(await nextInvoiceNumber(page.db)).toBe('INV-0004');
    expect(await givenEstimateNumbers(page.db)).toEqual(['EST-0007']);
    expect(asked[1]).toMatchObject({
      title: 'Sent invoices are not in the restored data',
      body:
        'INV-0001 and INV-0002 were already sent to clients but are not in the restored data. ' +
        'Their numbers are not given again: the next invoice is INV-0004.',
    });
    expect(reload).toHaveBeenCalledTimes(1);

    // No daily backup of the restored data follows (it would list the old state as the newest), and the list reads
    // the restore's own backup first, by what made it.
    expect(await getSetting(page.db, 'lastBackupDate', null)).toBe('2026-03-16');
    expect((await listRestoreEntries(page.platform, false))?.entries.map((entry) => entry.label)).toEqual([
      'Mar 16, 2026, 12:07 PM · before restoring the copy of Mar 16, 2026, 9:00 AM',
      'Mar 16, 2026, 9:00 AM · daily',
    ]);
  });

  it('says nothing was made since a backup of the present data, and tells of no lost invoice', async () => {
    const page = await livePage();
    await morningAndAfternoon(page);
    const now = await backupDatabase(page.db, page.pc.files, page.pc.clock, 'manual');
    const name = now.slice(now.lastIndexOf('/') + 1);
    setDateFormat('dmy');
    try {
      const label = backupLabel(name)!;
      expect(label).toBe('16/03/2026, 12:07 · made by you');
      await askAndRestore(page.platform, { name, label }, () => {});
    } finally {
      setDateFormat('locale');
    }
    expect(asked.map((question) => question.body)).toEqual([
      'Your data goes back to how it was on 16/03/2026, 12:07. Nothing was made, changed or deleted since then. ' +
        'Tolvar first saves a backup of your data as it is now, so you can undo this.',
    ]);
    expect(await nextInvoiceNumber(page.db)).toBe('INV-0004');
  });

  it('counts the clients, projects and settings made since a first start’s copy, and what undoing that restore brings back', async () => {
    const page = await livePage();
    const first = await backupDatabase(page.db, page.pc.files, page.pc.clock, 'auto');
    const firstName = first.slice(first.lastIndexOf('/') + 1);
    await morningAndAfternoon(page);
    await setSetting(page.db, 'business', { name: 'Dupont Conseil', address: '3 rue de la Paix' });
    await setSetting(page.db, 'invoiceDefaults', { prefix: 'F-', nextNumber: 4, dueDays: 15 });
    await setSetting(page.db, 'timeOff', [{ id: 1, date: '2026-03-20', kind: 'vacation', hours: 8, note: '' }]);

    expect(await askAndRestore(page.platform, { name: firstName, label: backupLabel(firstName)! }, () => {})).toBe(true);
    expect(asked[0]?.body).toBe(
      'Your data goes back to how it was on Mar 16, 2026, 9:30 AM. It removes what was made since then: 1 client, 1 project, 1 task, ' +
        '1 estimate, 3 time entries, 1 day off, 3 invoices (INV-0001 sent, INV-0002 paid, INV-0003 draft), 1 payment and 1 expense. ' +
        'It undoes the changes made since then to your business details and the invoice settings. ' +
        'Tolvar first saves a backup of your data as it is now, so you can undo this.',
    );

    // Undoing it: the copy made before the restore brings everything back.
    const entries = await listRestoreEntries(page.platform, false);
    const before = entries!.entries.find((entry) => entry.label.includes('before restoring the copy of'))!;
    const loss = await readBackupLoss(page.db, page.pc.files, `${page.pc.dataDir}/Backups/${before.name}`);
    expect(lossText(loss!)).toBe(
      'It undoes the changes made since then to your business details and the invoice settings. ' +
        'It brings back 1 client, 1 project, 1 task, 1 estimate, 3 time entries, 1 day off, 3 invoices (INV-0001, INV-0002, INV-0003), 1 payment and ' +
        '1 expense that your data no longer holds.',
    );
  });

  it('counts a record changed since the backup as put back, not as made', async () => {
    const page = await livePage();
    const morning = await morningAndAfternoon(page);
    await page.db.run("update clients set name = 'Dupont SA', updated_at = updated_at + 1");
    await askAndRestore(page.platform, { name: morning, label: backupLabel(morning)! }, () => {});
    expect(asked[0]?.body).toContain('It undoes the changes made since then to 1 client.');
  });
});
