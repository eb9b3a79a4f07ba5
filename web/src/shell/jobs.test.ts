import { effect } from '@preact/signals';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { currentConfirm, dataVersion, toastList } from '../app/context';
import { getSetting } from '../lib/settings';
import type { DbHandle, Platform } from '../platform/types';
import { openTestDb, type TestClock } from '../seed/testing';
import { checkLongRunningTimer, dailyBackup, formatAskTime, resetJobState, runStartupJobs } from './jobs';
import { provide, resetServices } from './areas';
import type { RunningEntry, Services } from '../frame/registry';

let clock: TestClock;
let platform: Platform;
let calls: string[];
let notices: [string, string][];

async function makePlatform(kind: 'hosted' | 'browser'): Promise<Platform> {
  const test = await openTestDb();
  clock = test.clock;
  notices = [];
  const base = {
    kind,
    db: test.db,
    clock,
    files: {},
    mail: { openDraft: async () => 'mailto' },
    fonts: async () => ({ regular: new Uint8Array(), semibold: new Uint8Array() }),
    extraFont: async () => new Uint8Array(),
  };
  const notify = async (title: string, body: string) => {
    notices.push([title, body]);
  };
  return (kind === 'hosted' ? { ...base, notify } : base) as unknown as Platform;
}

/** Every neighbour job, recording when it was called (in fake ms since the start). */
function provideAll(started: number, overrides: Partial<Services> = {}, slow = false): void {
  const note = (name: string) => calls.push(`${name}@${Date.now() - started}`);
  provide({
    firstSyncDone: async () => {},
    syncBeforeNumber: async () => void note('numbers'),
    timerStartedOnOtherPc: async () => false,
    getLastActiveAt: async () => null,
    watchTimerClock: () => () => {},
    getMailRelay: async () => null,
    getInvoice: async () => null,
    startSyncScheduler: async () => {
      note('sync');
      // A first sync run that is slow: the scheduler gives the start-up back after 20 s.
      if (slow) await new Promise((done) => setTimeout(done, 20_000));
    },
    checkAccountAtStart: async () => void note('account'),
    startBackupPlace: async () => {
      note('backupPlace');
      if (slow) await new Promise((done) => setTimeout(done, 3_000));
    },
    makeRecurringDrafts: async () => (note('drafts'), []),
    draftsDueForAutoSend: async () => (note('due'), []),
    autoSendInvoice: async () => {},
    backupIfDue: async () => (note('backup'), null),
    remindersDue: async () => (note('reminders'), []),
    addDueRepeatEntries: async () => (note('repeat'), 0),
    getRunningEntry: async () => (note('running'), null),
    isLongRunning: () => false,
    discardIdleTime: async () => true,
    startAutoExport: async () => void note('export'),
    getEstimateLinkClient: async () => (note('estimates'), {}),
    pollEstimateAnswers: async () => [],
    ...overrides,
  });
}

const toastTitles = () => toastList.value.map((t) => t.title);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date(2026, 2, 16, 9, 30));
  resetServices();
  resetJobState();
  toastList.value = [];
  currentConfirm.value = null;
  calls = [];
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('runStartupJobs', () => {
  test('starts the jobs in order, waiting for sync and the backup place, then repeats them on their timers', async () => {
    platform = await makePlatform('hosted');
    provideAll(Date.now(), {}, true);
    void runStartupJobs(platform);
    await vi.advanceTimersByTimeAsync(23_000);
    expect(calls).toEqual([
      'sync@0',
      // Checked once sync has started, without holding the others up.
      'account@20000',
      'backupPlace@20000',
      // The recurring chain starts once sync returns, beside the other steps.
      'drafts@20000',
      'due@20000',
      'due@20000', // the automatic sending asks for its own list
      'backup@23000',
      'reminders@23000',
      'repeat@23000',
      'running@23000',
      'export@23000',
      'estimates@23000',
    ]);

    calls = [];
    await vi.advanceTimersByTimeAsync(600_000);
    expect(calls).toEqual(['estimates@623000']);

    calls = [];
    await vi.advanceTimersByTimeAsync(3_000_000);
    expect(calls.filter((c) => !c.startsWith('estimates'))).toEqual(['numbers@3620000', 'drafts@3620000', 'due@3620000', 'repeat@3623000']);
  });

  test('in the browser there is no daily backup and no reminder notice, and the other jobs still start', async () => {
    platform = await makePlatform('browser');
    provideAll(Date.now());
    await runStartupJobs(platform);
    expect(calls.map((c) => c.replace(/@.*/, '')).sort()).toEqual(
      ['sync', 'account', 'backupPlace', 'drafts', 'due', 'due', 'repeat', 'running', 'export', 'estimates'].sort(),
    );
  });

  test('recurring drafts wait for the first sync run to end; reminders, repeating entries and estimates do not', async () => {
    platform = await makePlatform('hosted');
    const started = Date.now();
    // The scheduler hands the start-up back at 20 s; the first run itself ends at 30 s.
    const firstRunEnds = new Promise<void>((done) => setTimeout(done, 30_000));
    provideAll(started, {
      firstSyncDone: () => firstRunEnds,
      makeRecurringDrafts: async () => (calls.push(`drafts@${Date.now() - started}`), [5]),
    }, true);
    void runStartupJobs(platform);
    await vi.advanceTimersByTimeAsync(29_000);
    expect(calls.map((c) => c.replace(/@.*/, ''))).toEqual(expect.arrayContaining(['reminders', 'repeat', 'estimates']));
    expect(calls.filter((c) => c.startsWith('drafts') || c.startsWith('due'))).toEqual([]);
    expect(toastTitles()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(calls.filter((c) => c.startsWith('drafts'))).toEqual(['drafts@30000']);
    expect(toastTitles()).toEqual(['Made 1 recurring invoice draft']);
    // The hourly pass runs on the chain's own timer.
    calls = [];
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(calls.filter((c) => c.startsWith('drafts'))).toEqual(['drafts@3630000']);
  });

  test('a first sync run that fails still lets the drafts be made', async () => {
    platform = await makePlatform('browser');
    provideAll(Date.now(), { firstSyncDone: async () => Promise.reject(new Error('offline')), makeRecurringDrafts: async () => [3] });
    await runStartupJobs(platform);
    expect(toastTitles()).toEqual(['Made 1 recurring invoice draft']);
  });

  test('a step that fails is shown and the later steps still run', async () => {
    platform = await makePlatform('hosted');
    provideAll(Date.now(), {
      startSyncScheduler: async () => {
        throw 'The sync folder is gone.';
      },
      startBackupPlace: async () => {
        throw new Error('No backup drive.');
      },
      remindersDue: async () => {
        throw new Error('no such table: invoices');
      },
      getRunningEntry: async () => {
        throw 'The database is busy.';
      },
      startAutoExport: () => {
        throw new Error('Export broke.');
      },
    });
    await runStartupJobs(platform);
    expect(toastList.value.map((t) => [t.title, t.body, t.kind])).toEqual([
      // Only four toasts show at once; the sync failure was the first and has gone.
      ['The backup place could not start.', 'No backup drive.', 'error'],
      ['Payment reminders could not be checked.', 'no such table: invoices', 'error'],
      ['The running timer could not be checked.', 'The database is busy.', 'error'],
      ['Automatic export could not start.', 'Export broke.', 'error'],
    ]);
    expect(calls.map((c) => c.replace(/@.*/, ''))).toContain('estimates');
  });

  test('announces only the new drafts that are not about to be sent by themselves', async () => {
    platform = await makePlatform('browser');
    provideAll(Date.now(), {
      makeRecurringDrafts: async () => [7, 8, 9],
      draftsDueForAutoSend: async () => [8, 9],
      autoSendInvoice: async () => {},
    });
    const before = dataVersion.value;
    await runStartupJobs(platform);
    expect(toastTitles()).toEqual(['Made 1 recurring invoice draft', 'Recurring invoices sent']);
    expect(toastList.value[1]?.body).toBe('2 recurring invoices were sent to their clients.');
    expect(dataVersion.value).toBeGreaterThan(before);
  });

  test('a failure to make the drafts is shown and the sending still runs', async () => {
    platform = await makePlatform('browser');
    const sent: number[] = [];
    provideAll(Date.now(), {
      makeRecurringDrafts: async () => {
        throw 'Disk full.';
      },
      draftsDueForAutoSend: async () => [4],
      autoSendInvoice: async (_ctx, id) => void sent.push(id),
    });
    await runStartupJobs(platform);
    expect(toastList.value[0]).toMatchObject({ title: 'Recurring invoices could not be made.', body: 'Disk full.', kind: 'error' });
    expect(sent).toEqual([4]);
  });
});

describe('the pages during start', () => {
  /** A page open during start: it loads the day's entries at once and again on every bump. */
  function openPage(db: DbHandle): { loads: number; lastRows: number; close: () => void } {
    const page = { loads: 0, lastRows: 0, close: () => {} };
    const counted: DbHandle = {
      ...db,
      all: async (sql, params) => {
        if (sql.startsWith('select id from time_entries')) page.loads++;
        return db.all(sql, params);
      },
    };
    page.close = effect(() => {
      void dataVersion.value;
      void counted.all('select id from time_entries where spent_date = ?', [clock.today()]).then((rows) => (page.lastRows = rows.length));
    });
    return page;
  }

  const addEntry = (db: DbHandle) =>
    db.run("insert into time_entries (project_id, task_id, spent_date, seconds, notes) values (1, 1, ?, 3600, '')", [clock.today()]);

  test.each([
    ['no job changes anything', false, 1, 0],
    ['a repeating entry, a recurring draft and a sent invoice', true, 2, 1],
  ])('%s: a page open during start loads once, and once more for all the changes', async (_name, changes, loads, rows) => {
    platform = await makePlatform('hosted');
    await platform.db.run("insert into clients (id, name) values (1, 'Acme')");
    await platform.db.run("insert into projects (id, client_id, name) values (1, 1, 'Site')");
    await platform.db.run("insert into tasks (id, name) values (1, 'Design')");
    provideAll(Date.now(), {
      addDueRepeatEntries: async (db) => (changes ? (await addEntry(db), 1) : 0),
      makeRecurringDrafts: async () => (changes ? [41, 42] : []),
      draftsDueForAutoSend: async () => (changes ? [42] : []),
    });
    const page = openPage(platform.db);
    await runStartupJobs(platform);
    await vi.advanceTimersByTimeAsync(0);
    page.close();
    expect(page.loads).toBe(loads);
    expect(page.lastRows).toBe(rows);
  });
});

describe('automatic sends', () => {
  test('two failing sends show one toast a day with a line each', async () => {
    platform = await makePlatform('browser');
    provideAll(Date.now(), {
      draftsDueForAutoSend: async () => [1, 2],
      autoSendInvoice: async (_ctx, id) => {
        throw id === 1 ? 'The mail relay refused the message.' : new Error('No address.');
      },
      getInvoice: async (_db, id) => (id === 1 ? { number: 'INV-0007' } : null),
    });
    await runStartupJobs(platform);
    const errors = () => toastList.value.filter((t) => t.kind === 'error');
    expect(errors()).toEqual([
      expect.objectContaining({
        title: "2 recurring invoices couldn't be sent",
        body: 'INV-0007: The mail relay refused the message.\nAn invoice: No address.\nIt waits as a draft, and Tolvar tries again.',
      }),
    ]);
    toastList.value = [];
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(errors()).toEqual([]);
    clock.set(new Date(2026, 2, 17, 9, 0));
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(errors().map((t) => t.title)).toEqual(["2 recurring invoices couldn't be sent"]);
  });
});

describe('dailyBackup', () => {
  test('a failing backup is reported once a day', async () => {
    platform = await makePlatform('hosted');
    provide({
      backupIfDue: async () => {
        throw 'Could not write the backup: No space left on device (os error 28)';
      },
    });
    await dailyBackup(platform);
    await dailyBackup(platform);
    expect(toastList.value.map((t) => [t.title, t.body])).toEqual([
      ["Today's backup could not be saved", 'Could not write the backup: the disk is full. Your data is safe; Tolvar will try again in an hour.'],
    ]);
    clock.set(new Date(2026, 2, 17, 8, 0));
    await dailyBackup(platform);
    expect(toastList.value).toHaveLength(2);
  });
});

describe('small jobs', () => {
  test.each([
    [[{ invoiceId: 3, number: 'INV-0003', clientName: 'Acme', daysOverdue: 12, balanceCents: 100, currency: 'EUR' }], 'Invoice INV-0003 is 12 days overdue.'],
    [[1, 2, 3].map((n) => ({ invoiceId: n, number: `INV-${n}`, clientName: 'Acme', daysOverdue: 5, balanceCents: 1, currency: 'EUR' })), '3 invoices are overdue.'],
  ])('payment reminders are a notification only (%#)', async (due, text) => {
    platform = await makePlatform('hosted');
    provideAll(Date.now(), { remindersDue: async () => due });
    await runStartupJobs(platform);
    expect(notices).toEqual([['Payment reminders', text]]);
    expect(toastList.value).toEqual([]);
  });

  test('estimate answers become toasts that open the estimate, and notifications', async () => {
    platform = await makePlatform('hosted');
    provideAll(Date.now(), {
      pollEstimateAnswers: async () => [
        { id: 5, number: 'EST-0005', client: 'Acme', answer: 'accepted', name: 'Ada Lovelace' },
        { id: 6, number: 'EST-0006', client: 'Globex', answer: 'declined', name: 'Hank' },
      ],
    });
    await runStartupJobs(platform);
    await vi.advanceTimersByTimeAsync(0);
    expect(toastList.value.map((t) => [t.title, t.body, t.action?.label])).toEqual([
      ['Estimate accepted', 'Ada Lovelace (Acme) accepted estimate EST-0005.', 'Open'],
      ['Estimate declined', 'Hank (Globex) declined estimate EST-0006.', 'Open'],
    ]);
    expect(notices.map((n) => n[0])).toEqual(['Estimate accepted', 'Estimate declined']);
  });

  test('repeating entries: a failure is shown every time, new entries bump the data version', async () => {
    platform = await makePlatform('browser');
    let outcome: () => Promise<number> = async () => {
      throw new Error('no such table: repeat_rules');
    };
    provideAll(Date.now(), { addDueRepeatEntries: () => outcome() });
    await runStartupJobs(platform);
    expect(toastTitles()).toEqual(['Repeating time entries could not be added.']);
    outcome = async () => 2;
    const before = dataVersion.value;
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(dataVersion.value).toBeGreaterThan(before);
  });
});

describe('checkLongRunningTimer', () => {
  const hour = 3_600_000;

  async function setUp(lastActive: number | null, otherPc = false) {
    platform = await makePlatform('hosted');
    const now = clock.now();
    const entry: RunningEntry = {
      id: 42, projectName: 'Website', taskName: 'Design', clientName: 'Acme', seconds: 0, timerStartedAt: now - 11 * hour,
    };
    const discarded: unknown[] = [];
    provide({
      getRunningEntry: async () => entry,
      isLongRunning: (e, at) => at - (e.timerStartedAt ?? at) > 36_000_000,
      timerStartedOnOtherPc: async () => otherPc,
      getLastActiveAt: async () => lastActive,
      discardIdleTime: async (_db, _clock, span) => (discarded.push(span), true),
    });
    return { entry, now, discarded };
  }

  test('offers to stop at the last activity; confirming stops the timer there, and it is asked only once', async () => {
    const { entry, now, discarded } = await setUp(null);
    const start = entry.timerStartedAt!;
    provide({ getLastActiveAt: async () => start + 2 * hour });

    const done = checkLongRunningTimer(platform);
    await vi.waitFor(() => expect(currentConfirm.value).not.toBeNull());
    const question = currentConfirm.value!;
    expect(question).toMatchObject({
      title: 'Your timer is still running',
      body: `It has been running on Website since ${formatAskTime(start)}. Keep all of it, or stop it at ${formatAskTime(start + 2 * hour)}, when you were last at your computer?`,
      cancel: 'Keep all of it',
      confirm: `Stop at ${formatAskTime(start + 2 * hour)}`,
    });
    expect(await getSetting(platform.db, 'longRunAsked', '')).toBe(`42:${start}`);
    // A check while the question shows returns at once.
    await checkLongRunningTimer(platform);
    question.resolve(true);
    await done;
    expect(discarded).toEqual([{ entryId: 42, startedAt: start, fromMs: start + 2 * hour, toMs: now, stop: true }]);
    expect(toastTitles()).toEqual(['Timer stopped']);

    currentConfirm.value = null;
    await checkLongRunningTimer(platform);
    expect(currentConfirm.value).toBeNull();
  });

  test('a last activity before the start offers the start; keeping all of it changes nothing', async () => {
    const { entry, discarded } = await setUp(Date.now() - 12 * hour);
    const start = entry.timerStartedAt!;
    const done = checkLongRunningTimer(platform);
    await vi.waitFor(() => expect(currentConfirm.value).not.toBeNull());
    expect(currentConfirm.value?.body).toBe(
      `It has been running on Website since ${formatAskTime(start)}. Keep all of it, or stop it at ${formatAskTime(start)} and fix the time yourself?`,
    );
    expect(currentConfirm.value?.confirm).toBe(`Stop at ${formatAskTime(start)}`);
    currentConfirm.value!.resolve(false);
    await done;
    expect(discarded).toEqual([]);
  });

  test('a timer started on another PC is not asked about', async () => {
    await setUp(null, true);
    await checkLongRunningTimer(platform);
    expect(currentConfirm.value).toBeNull();
    expect(await getSetting(platform.db, 'longRunAsked', '')).toBe('');
  });

  test('the en-US time form is weekday, hour and minutes', () => {
    expect(formatAskTime(new Date(2026, 2, 16, 9, 5).getTime())).toBe('Mon 9:05 AM');
  });
});
