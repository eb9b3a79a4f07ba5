import { effect } from '@preact/signals';
import { readdir } from 'node:fs/promises';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentConfirm, syncStatus, syncStatusIdle, type ConfirmRequest, type Toast } from '../app/context';
import type { BackupPlace, Platform, SyncRecord, SyncStore } from '../platform/types';
import { resetSyncScheduler, stopSyncRuns } from '../sync/scheduler';
import { placeFixture, watchToasts, type PlaceFixture } from './place-testing';
import { backupPlaceState, resetBackupPlace } from './place-scheduler';
import { askAndRestore, backupLabel, closeRestoreList, listRestoreEntries, reloadDelayMs, restoreFromPlaceTitle, type RestoreEntry } from './restore';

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

  it('on the first screen, lists only the copies of the folder picked there, and forgets it when closed', async () => {
    const page = await restorePage();
    await page.pc.put('Backups/tolvar-2026-03-14-080000.db', 'x');
    await page.pc.put(`${page.pc.place}/tolvar-2026-03-16-090000.db`, 'x');
    expect(await listRestoreEntries(page.platform, true)).toEqual({
      folder: page.pc.place,
      entries: [{ name: 'tolvar-2026-03-16-090000.db', label: 'Mar 16, 2026, 9:00 AM', from: page.pc.place }],
    });
    expect(page.place.pick).toHaveBeenCalledWith(restoreFromPlaceTitle);
    await closeRestoreList(page.platform, true);
    expect(page.place.forget).toHaveBeenCalledTimes(1);
    await closeRestoreList(page.platform, false);
    expect(page.place.forget).toHaveBeenCalledTimes(1);

    page.place.pick.mockResolvedValueOnce(null);
    expect(await listRestoreEntries(page.platform, true)).toBe(null);
    page.place.pick.mockRejectedValueOnce('Choose a drive or a folder of its own for the backup, for example a USB drive or a folder on your NAS.');
    expect(await listRestoreEntries(page.platform, true)).toBe(null);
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
      expect(await listRestoreEntries(page.platform, true)).toEqual({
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
    const busy: boolean[] = [];
    const reload = vi.fn();
    expect(await askAndRestore(page.platform, { name, label: backupLabel(name)! }, reload, (on) => busy.push(on))).toBe(false);
    expect(busy).toEqual([true, false]);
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
