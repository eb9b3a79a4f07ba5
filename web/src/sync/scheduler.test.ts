import { effect } from '@preact/signals';
import { rm, writeFile } from 'node:fs/promises';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bumpDataVersion, dataVersion, syncRunning, syncStatus, teamState, toastList, type Toast } from '../app/context';
import { joinPath } from '../lib/paths';
import { getSetting, setSetting } from '../lib/settings';
import type { Platform, SyncStore, TeamStore } from '../platform/types';
import { createInvoice, nextInvoiceNumber } from '../invoicing';
import { openTestDb } from '../seed/testing';
import type { SyncContext, SyncOptions, SyncResult } from './cycle';
import { changeFileName, vaultFileName } from './folder';
import { joinVault, setUpVault, syncDevices, type SyncDevice, type SyncDevices } from './harness-testing';
import { syncProblem, syncProblemMessages, type SyncProblemKind } from './problems';
import { addSyncNote, dismissSyncNote } from './repairs';
import {
  afterSyncChanges,
  beforeNumberWaitMs,
  couldNotFinishText,
  firstSyncDone,
  notesToastTitle,
  queueSyncTask,
  resetSyncScheduler,
  startSyncScheduler,
  stoppedToastTitle,
  stopSyncRuns,
  syncBeforeNumber,
  syncNow,
  thisDiskFullText,
} from './scheduler';
import { checkSyncFolder } from './setup';

type Pass = (context: SyncContext, options: SyncOptions) => Promise<SyncResult>;

// The pass the runs make: scripted per test, the real one when none is set.
const script = vi.hoisted(() => ({ pass: null as null | Pass }));
vi.mock('./cycle', async (importOriginal) => {
  const real = await importOriginal<typeof import('./cycle')>();
  return { ...real, runFolderSync: (context: SyncContext, options: SyncOptions) => (script.pass ?? real.runFolderSync)(context, options) };
});

const ok: SyncResult = { on: true, changed: 0, late: false, filesMissing: 0 };

/** Toasts as they were shown, also those already gone. */
const shown: Toast[] = [];
let stopWatching = () => {};

beforeEach(() => {
  shown.length = 0;
  toastList.value = [];
  stopWatching = effect(() => {
    for (const toast of toastList.value) if (!shown.some((seen) => seen.id === toast.id)) shown.push(toast);
  });
});

afterEach(() => {
  stopWatching();
  resetSyncScheduler();
  script.pass = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const titles = () => shown.map((toast) => toast.title);

const noStore = { load: async () => null, save: async () => {} } as unknown as SyncStore;

/** A page on a platform with a sync store (and a team store when asked) and a scripted pass. */
async function scripted(options: { team?: boolean; sync?: boolean } = {}) {
  const { db } = await openTestDb();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date('2026-03-16T09:00:00Z'));
  const platform = {
    kind: 'hosted',
    db,
    files: { dataDir: () => '/data' },
    clock: { now: () => Date.now(), today: () => '2026-03-16' },
    harvestFetch: async () => {
      throw new Error('offline');
    },
    ...(options.sync === false ? {} : { syncStore: noStore }),
    ...(options.team ? { teamStore: { load: async () => null, save: async () => {} } as TeamStore } : {}),
  } as unknown as Platform;
  const runs: { at: number; check: boolean }[] = [];
  /** The next passes, in order; the last one repeats. */
  let steps: Pass[] = [async () => ok];
  script.pass = (context, passOptions) => {
    runs.push({ at: Date.now(), check: passOptions.check === true });
    const step = steps.length > 1 ? steps.shift()! : steps[0]!;
    return step(context, passOptions);
  };
  const t0 = Date.now();
  return {
    platform,
    db,
    runs,
    since: (at: number) => at - t0,
    plan: (...next: Pass[]) => void (steps = next),
    advance: (ms: number) => vi.advanceTimersByTimeAsync(ms),
  };
}

type Page = Awaited<ReturnType<typeof scripted>>;

/** A pass that waits until released. */
function held(): { pass: Pass; release: () => void } {
  let release = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  return {
    pass: async () => {
      await gate;
      return ok;
    },
    release: () => release(),
  };
}

const failing =
  (kind: SyncProblemKind): Pass =>
  async () => {
    throw syncProblem(kind);
  };

describe('the scheduler', () => {
  const cases: { name: string; options?: { team?: boolean; sync?: boolean }; run: (page: Page) => Promise<void> }[] = [
    {
      name: 'ten data changes one second apart give one run, 5 s after the last',
      run: async (page) => {
        await startSyncScheduler(page.platform);
        for (let i = 0; i < 10; i++) {
          bumpDataVersion();
          await page.advance(1000);
        }
        expect(page.runs).toHaveLength(1);
        await page.advance(3999);
        expect(page.runs).toHaveLength(1);
        await page.advance(1);
        expect(page.runs.map((run) => page.since(run.at))).toEqual([0, 14_000]);
      },
    },
    {
      name: 'three calls while a run executes give exactly one more run; the first run runs on focus and every minute',
      run: async (page) => {
        const first = held();
        page.plan(first.pass, async () => ok);
        const running: boolean[] = [];
        const stop = effect(() => void running.push(syncRunning.value));
        const one = syncNow(page.platform);
        await page.advance(0);
        const more = [syncNow(page.platform), syncNow(page.platform), syncNow(page.platform)];
        expect(new Set(more).size).toBe(1);
        first.release();
        await one;
        await Promise.all(more);
        expect(page.runs).toHaveLength(2);
        expect(running).toEqual([false, true, false, true, false]);
        stop();
        const page2 = new EventTarget();
        vi.stubGlobal('window', page2);
        await startSyncScheduler(page.platform);
        page2.dispatchEvent(new Event('focus'));
        await page.advance(60_000);
        expect(page.runs.map((run) => page.since(run.at))).toEqual([0, 0, 0, 0, 60_000]);
      },
    },
    {
      name: 'the bump after merged changes schedules no run; a user bump a second later does',
      run: async (page) => {
        page.plan(async () => ({ ...ok, changed: 2 }), async () => ok);
        const version = dataVersion.value;
        await startSyncScheduler(page.platform);
        expect(dataVersion.value).toBe(version + 1);
        await page.advance(5000);
        expect(page.runs).toHaveLength(1);
        await page.advance(1000);
        bumpDataVersion();
        await page.advance(5000);
        expect(page.runs.map((run) => page.since(run.at))).toEqual([0, 11_000]);
      },
    },
    {
      name: 'folder failures need the user after 5 minutes, with one toast; key at once; a success starts over',
      run: async (page) => {
        await syncNow(page.platform);
        const lastAt = syncStatus.value.lastAt;
        expect(syncStatus.value).toEqual({ on: true, lastAt, problem: null, text: '', attention: false, late: false, filesMissing: 0 });
        page.plan(failing('folder'));
        const folder = { on: true, lastAt, problem: 'folder', text: syncProblemMessages.folder, late: false, filesMissing: 0 };
        await syncNow(page.platform);
        expect(syncStatus.value).toEqual({ ...folder, attention: false });
        await page.advance(299_999);
        await syncNow(page.platform);
        expect([syncStatus.value.attention, titles()]).toEqual([false, []]);
        await page.advance(1);
        await syncNow(page.platform);
        expect(syncStatus.value).toEqual({ ...folder, attention: true });
        await page.advance(60_000);
        await syncNow(page.platform);
        expect(titles()).toEqual([stoppedToastTitle]);
        expect(shown[0]).toMatchObject({ kind: 'error', body: `${syncProblemMessages.folder} Your data on this PC is safe.` });

        page.plan(failing('key'));
        await syncNow(page.platform);
        expect(titles()).toEqual([stoppedToastTitle, stoppedToastTitle]);
        expect(shown[1]?.body).toBe(`${syncProblemMessages.key} Your data on this PC is safe.`);

        page.plan(async () => ok);
        await syncNow(page.platform);
        expect(syncStatus.value).toMatchObject({ problem: null, text: '', attention: false, lastAt: Date.now() });
        page.plan(failing('folder'));
        await syncNow(page.platform);
        await page.advance(299_999);
        await syncNow(page.platform);
        expect([syncStatus.value.attention, shown.length]).toEqual([false, 2]);
        await page.advance(1);
        await syncNow(page.platform);
        expect([syncStatus.value.attention, shown.length]).toEqual([true, 3]);
      },
    },
    {
      name: 'update needs the user at the first failure',
      run: async (page) => {
        page.plan(failing('update'));
        await syncNow(page.platform);
        expect(syncStatus.value).toMatchObject({ problem: 'update', attention: true, lastAt: null });
        expect(titles()).toEqual([stoppedToastTitle]);
      },
    },
    {
      name: 'a run that merged data and then failed still refreshes the pages',
      run: async (page) => {
        const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
        page.plan(async (_context, options) => {
          options.onChange?.();
          throw new Error('The disk is full.');
        });
        const version = dataVersion.value;
        await syncNow(page.platform);
        expect(dataVersion.value).toBe(version + 1);
        expect(syncStatus.value).toMatchObject({ problem: 'failed', text: couldNotFinishText, attention: false });
        expect(logged).toHaveBeenCalledWith('Sync failed:', new Error('The disk is full.'));
      },
    },
    {
      name: "a full disk on this computer says so; a full sync folder asks for room there",
      run: async (page) => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
        for (const [failure, text] of [
          ['database or disk is full', thisDiskFullText],
          ['Could not save /data/Receipts/2026/1-scan.pdf: No space left on device (os error 28)', thisDiskFullText],
          ['Could not save /home/me/Dropbox/Tolvar/changes/a.tsync: No space left on device (os error 28)', couldNotFinishText],
        ] as const) {
          page.plan(async () => {
            throw new Error(failure);
          });
          await syncNow(page.platform);
          expect([failure, syncStatus.value.problem, syncStatus.value.text]).toEqual([failure, 'failed', text]);
        }
        expect(thisDiskFullText).toBe(
          "This computer's disk is full, so Tolvar couldn't finish syncing. Free some space on this computer. Tolvar tries again every minute.",
        );
      },
    },
    {
      name: 'a note that comes shows its toast; a note that goes refreshes the pages without one',
      run: async (page) => {
        const clock = page.platform.clock;
        page.plan(
          async () => {
            await addSyncNote(page.db, clock, 'paid:x', 'Check this invoice.', null, null);
            return ok;
          },
          async () => {
            await dismissSyncNote(page.db, 'paid:x');
            return ok;
          },
          async () => ok,
        );
        const version = dataVersion.value;
        await syncNow(page.platform);
        expect([titles(), dataVersion.value - version]).toEqual([[notesToastTitle], 1]);
        await syncNow(page.platform);
        expect([titles(), dataVersion.value - version]).toEqual([[notesToastTitle], 2]);
        await syncNow(page.platform);
        expect(dataVersion.value - version).toBe(2);
      },
    },
    {
      name: 'the first run checks nothing, the next does, the one after a day after the end of that one',
      run: async (page) => {
        page.plan(
          async () => ok,
          async () => {
            vi.setSystemTime(Date.now() + 10_000);
            return ok;
          },
          async () => ok,
        );
        await syncNow(page.platform);
        await page.advance(1000);
        await syncNow(page.platform);
        await page.advance(86_400_000 - 1);
        await syncNow(page.platform);
        await page.advance(1);
        await syncNow(page.platform);
        expect(page.runs.map((run) => run.check)).toEqual([false, true, false, true]);
      },
    },
    {
      name: 'a first run of 30 s lets start-up go on at 20 s, and the first run is done at 30 s',
      run: async (page) => {
        page.plan(
          () => new Promise((resolve) => setTimeout(() => resolve(ok), 30_000)),
          async () => ok,
        );
        const ended: Record<string, number> = {};
        void startSyncScheduler(page.platform).then(() => (ended.start = page.since(Date.now())));
        void firstSyncDone(page.platform).then(() => (ended.first = page.since(Date.now())));
        await page.advance(19_999);
        expect(ended).toEqual({});
        await page.advance(1);
        expect([ended, syncRunning.value]).toEqual([{ start: 20_000 }, true]);
        await page.advance(10_000);
        expect(ended).toEqual({ start: 20_000, first: 30_000 });
        expect(syncRunning.value).toBe(false);
      },
    },
    {
      name: 'a failing first run still ends the wait for it',
      run: async (page) => {
        page.plan(failing('key'));
        await startSyncScheduler(page.platform);
        await firstSyncDone(page.platform);
        expect(syncStatus.value.problem).toBe('key');
      },
    },
    {
      name: 'after stopSyncRuns a queued run does nothing and syncRunning stays false',
      run: async (page) => {
        const first = held();
        page.plan(first.pass, async () => ok);
        const one = syncNow(page.platform);
        await page.advance(0);
        const two = syncNow(page.platform);
        stopSyncRuns();
        first.release();
        await one;
        const running: boolean[] = [];
        const stop = effect(() => void running.push(syncRunning.value));
        await two;
        await syncNow(page.platform);
        stop();
        expect([page.runs.length, running]).toEqual([1, [false]]);
      },
    },
    {
      name: 'the queue runs a task after a failing one and gives each caller its own outcome',
      run: async (page) => {
        const order: string[] = [];
        const first = queueSyncTask(async () => {
          order.push('task 1');
          throw new Error('first');
        });
        page.plan(async () => {
          order.push('pass');
          return ok;
        });
        const pass = syncNow(page.platform);
        const third = queueSyncTask(async () => {
          order.push('task 3');
          return 3;
        });
        await expect(first).rejects.toThrow('first');
        await pass;
        expect(await third).toBe(3);
        expect(order).toEqual(['task 1', 'pass', 'task 3']);
      },
    },
    {
      name: 'without a team: none, and the role goes once',
      options: { team: true },
      run: async (page) => {
        await setSetting(page.db, 'teamRole', 'admin');
        const version = dataVersion.value;
        await syncNow(page.platform);
        expect([teamState.value, await getSetting(page.db, 'teamRole', 'x'), dataVersion.value - version]).toEqual([
          { kind: 'none' },
          null,
          1,
        ]);
        await syncNow(page.platform);
        expect(dataVersion.value - version).toBe(1);
        expect(page.runs).toHaveLength(2);
      },
    },
    {
      name: 'a team store without a sync store: idle, and no pass',
      options: { team: true, sync: false },
      run: async (page) => {
        syncStatus.value = { ...syncStatus.value, on: true, problem: 'folder' };
        await startSyncScheduler(page.platform);
        expect([page.runs.length, syncStatus.value.on, syncStatus.value.problem]).toEqual([0, false, null]);
      },
    },
    {
      name: 'without stores nothing starts and syncNow answers at once',
      options: { sync: false },
      run: async (page) => {
        await startSyncScheduler(page.platform);
        bumpDataVersion();
        await page.advance(120_000);
        let answered = false;
        void syncNow(page.platform).then(() => (answered = true));
        await Promise.resolve();
        await firstSyncDone(page.platform);
        expect([answered, page.runs.length, syncStatus.value.on]).toEqual([true, 0, false]);
      },
    },
  ];
  it.each(cases)('$name', async ({ options, run }) => run(await scripted(options)));

});

describe('the problems of a real folder', () => {
  let open: SyncDevices | undefined;
  afterEach(async () => {
    await open?.close();
    open = undefined;
  });

  const cases: { kind: SyncProblemKind; make: (a: SyncDevice, folder: string) => Promise<void>; attention: boolean }[] = [
    { kind: 'folder', make: (_a, folder) => rm(joinPath(folder, vaultFileName)), attention: false },
    {
      kind: 'other',
      make: (_a, folder) => writeFile(joinPath(folder, vaultFileName), JSON.stringify({ format: 1, vault: 'set up again', key: 'k' })),
      attention: true,
    },
    { kind: 'update', make: (_a, folder) => writeFile(joinPath(folder, vaultFileName), JSON.stringify({ format: 2, vault: 'v' })), attention: true },
    { kind: 'key', make: async (a) => void (a.store.broken = true), attention: true },
    {
      // Only a connect or the team's step meets a folder still coming down.
      kind: 'waiting',
      make: async (a, folder) => {
        await rm(joinPath(folder, vaultFileName));
        await writeFile(joinPath(folder, 'changes', changeFileName('abcdefghij', 1, 1)), 'sealed');
        script.pass = async (context) => {
          await checkSyncFolder(context, folder);
          return ok;
        };
        void a;
      },
      attention: false,
    },
  ];
  it.each(cases)('$kind', async ({ kind, make, attention }) => {
    open = await syncDevices(1);
    const a = open.devices[0]!;
    await setUpVault(a, open.shared);
    const platform = { kind: 'hosted', db: a.db, files: a.context.files, clock: a.clock, syncStore: a.store } as unknown as Platform;
    await syncNow(platform);
    const lastAt = syncStatus.value.lastAt;
    expect(lastAt).toBe(a.clock.now());
    await make(a, open.shared.folder);
    a.clock.advance(60_000);
    await syncNow(platform);
    expect(syncStatus.value).toEqual({ on: true, lastAt, problem: kind, text: syncProblemMessages[kind], attention, late: false, filesMissing: 0 });
    expect(titles()).toEqual(attention ? [stoppedToastTitle] : []);
  });
});

describe('a number given where the folder is shared', () => {
  let open: SyncDevices | undefined;
  afterEach(async () => {
    await open?.close();
    open = undefined;
  });

  const draft = (clientId: number) => ({ clientId, issueDate: '2026-03-16', dueDate: '2026-04-15', lines: [] });

  // a invoices and syncs; b then invoices. Brought in first, b's number is one above a's;
  // with b's last run failed (offline) the pass is skipped and b gives what it knows.
  it.each([
    { name: 'the folder can be reached', offline: false, clash: false },
    { name: 'the last run failed', offline: true, clash: true },
  ])('$name', async ({ offline, clash }) => {
    open = await syncDevices(2);
    const [a, b] = open.devices as [SyncDevice, SyncDevice];
    await a.db.run("insert into clients(name) values ('Acme Widgets')");
    await setUpVault(a, open.shared);
    await joinVault(b, a);
    const platform = { kind: 'hosted', db: b.db, files: b.context.files, clock: b.clock, syncStore: b.store } as unknown as Platform;
    await syncNow(platform);
    const client = (await b.db.all<{ id: number }>('select id from clients'))[0]!.id;

    const first = await createInvoice(a.db, a.clock, draft(client));
    a.clock.advance(60_000);
    await a.pass();
    const aNumber = (await a.db.all<{ number: string }>('select number from invoices where id = ?', [first]))[0]!.number;

    if (offline) {
      b.store.broken = true;
      await syncNow(platform);
      b.store.broken = false;
      expect(syncStatus.value.problem).not.toBeNull();
    }
    b.clock.advance(60_000);
    await syncBeforeNumber(platform);
    const id = await createInvoice(b.db, b.clock, draft(client));
    const numbers = (await b.db.all<{ number: string }>('select number from invoices order by id')).map((row) => row.number);
    const bNumber = (await b.db.all<{ number: string }>('select number from invoices where id = ?', [id]))[0]!.number;
    expect(bNumber === aNumber).toBe(clash);
    if (!clash) expect(numbers).toEqual([aNumber, bNumber]);
    expect(bNumber).toBe(clash ? aNumber : await nextInvoiceNumber(a.db));
  });

  it('waits for the pass only so long', async () => {
    const page = await scripted();
    await syncNow(page.platform);
    const pass = held();
    page.plan(pass.pass);
    let done = false;
    const waiting = syncBeforeNumber(page.platform).then(() => (done = true));
    await page.advance(beforeNumberWaitMs - 1);
    expect(done).toBe(false);
    await page.advance(1);
    await waiting;
    expect(page.runs).toHaveLength(2);
    pass.release();
  });
});
