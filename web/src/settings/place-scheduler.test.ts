import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bumpDataVersion, type Toast } from '../app/context';
import { setSetting } from '../lib/settings';
import type { BackupPlace, Platform } from '../platform/types';
import { openTestDb } from '../seed/testing';
import { pickBackupPlace, pickPlaceTitle, placeStatusText, stopBackupPlace } from '../screens/settings/BackupPlaceCard';
import { placeFullMessage, type CopyOptions } from '../backups/copies';
import { watchToasts } from './place-testing';
import {
  backupPlaceState,
  copying,
  copyToBackupPlace,
  lapseToastTitle,
  resetBackupPlace,
  schedulePlaceCopy,
  setBackupPlace,
  startBackupPlace,
} from './place-scheduler';

type Copy = (place: string, options: CopyOptions) => Promise<string>;

// The copies the scheduler makes: scripted per test.
const script = vi.hoisted(() => ({
  copy: null as null | Copy,
  relocate: null as null | ((place: string | null) => Promise<void>),
}));
vi.mock('../backups/copies', async (importOriginal) => {
  const real = await importOriginal<typeof import('../backups/copies')>();
  return {
    ...real,
    writeBackupCopy: (_db: unknown, _files: unknown, _clock: unknown, place: string, options: CopyOptions = {}) => script.copy!(place, options),
    relocateFilesHome: (_db: unknown, _files: unknown, place: string | null) => (script.relocate ?? (async () => {}))(place),
  };
});

const minute = 60_000;
const hour = 60 * minute;
const day = 24 * hour;
const usb = '/media/usb/Tolvar Backup';
let shown: Toast[] = [];
let stopWatching = () => {};

beforeEach(() => {
  ({ shown, stop: stopWatching } = watchToasts());
});

afterEach(() => {
  stopWatching();
  resetBackupPlace();
  script.copy = null;
  script.relocate = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const titles = () => shown.map((toast) => toast.title);

/** A desktop page whose place answers `folder`, with copies that succeed unless told otherwise. */
async function page(options: { folder?: string | null; lastAgo?: number | null } = {}) {
  const { db } = await openTestDb();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date(2026, 2, 16, 10, 0));
  const t0 = Date.now();
  const window = new EventTarget();
  vi.stubGlobal('window', window);
  const place = {
    folder: options.folder === undefined ? usb : options.folder,
    get: vi.fn(async () => place.folder),
    pick: vi.fn(async (_title: string): Promise<string | null> => usb),
    forget: vi.fn(async () => {}),
  };
  const platform = {
    kind: 'hosted',
    db,
    files: { dataDir: () => '/data', reveal: async () => {} },
    clock: { now: () => Date.now(), today: () => '2026-03-16' },
    backupPlace: place as BackupPlace,
  } as unknown as Platform;
  if (options.lastAgo !== undefined && options.lastAgo !== null) await setSetting(db, 'backupPlaceAt', t0 - options.lastAgo);
  const copies: { at: number; place: string; options: CopyOptions }[] = [];
  let fail: false | string = false;
  let gate: Promise<void> | null = null;
  script.copy = async (folder, copyOptions) => {
    copies.push({ at: Date.now() - t0, place: folder, options: copyOptions });
    if (gate) await gate;
    if (fail !== false) throw new Error(fail);
    return `${folder}/copy.db`;
  };
  return {
    platform,
    place,
    window,
    copies,
    at: () => copies.map((copy) => copy.at),
    /** Copies fail as an unreachable drive does, or with the text given. */
    failing: (on: boolean | string) => void (fail = on === true ? "The drive or folder can't be reached." : on),
    /** Holds the copies until the answer is called. */
    hold: () => {
      let release = () => {};
      gate = new Promise<void>((done) => (release = done));
      return () => {
        gate = null;
        release();
      };
    },
    advance: (ms: number) => vi.advanceTimersByTimeAsync(ms),
  };
}

type Page = Awaited<ReturnType<typeof page>>;

describe('the backup place scheduler', () => {
  const cases: { name: string; options?: Parameters<typeof page>[0]; run: (p: Page) => Promise<void> }[] = [
    {
      name: 'editing every minute copies at the first change a quarter of an hour after the oldest uncopied one',
      options: { lastAgo: 30 * minute },
      run: async (p) => {
        await startBackupPlace(p.platform);
        expect(p.copies).toEqual([]);
        for (let i = 0; i <= 15; i++) {
          bumpDataVersion();
          await p.advance(minute);
        }
        expect(p.at()).toEqual([15 * minute]);
        // The changes after it wait their two minutes again.
        await p.advance(2 * minute);
        expect(p.at()).toEqual([15 * minute, 17 * minute]);
      },
    },
    {
      name: 'one change copies two minutes later; a second one a minute after moves the copy to two minutes after it',
      options: { lastAgo: 30 * minute },
      run: async (p) => {
        await startBackupPlace(p.platform);
        bumpDataVersion();
        await p.advance(minute);
        bumpDataVersion();
        await p.advance(2 * minute - 1);
        expect(p.copies).toEqual([]);
        await p.advance(1);
        expect(p.at()).toEqual([3 * minute]);
        expect(backupPlaceState.value).toEqual({ folder: usb, lastAt: Date.now(), waiting: false, error: '' });
      },
    },
    {
      name: 'an unplugged drive for four days shows one lapse toast, three days after the oldest uncopied change',
      options: { lastAgo: 30 * minute },
      run: async (p) => {
        await startBackupPlace(p.platform);
        p.failing(true);
        bumpDataVersion();
        await p.advance(2 * minute);
        expect(backupPlaceState.value).toMatchObject({ waiting: true, error: "The drive or folder can't be reached." });
        await p.advance(3 * day - 2 * minute - 1);
        expect(titles()).toEqual([]);
        await p.advance(1);
        expect(titles()).toEqual([lapseToastTitle]);
        expect(shown[0]).toMatchObject({
          kind: 'error',
          body: `Tolvar couldn't reach ${usb}. Plug in the drive or check the network, and Tolvar copies there by itself.`,
          action: { label: 'Open' },
        });
        await p.advance(day);
        expect(titles()).toEqual([lapseToastTitle]);
        // Retried every five minutes meanwhile.
        expect(p.copies.length).toBe(1 + (4 * day) / (5 * minute));
        p.failing(false);
        await p.advance(5 * minute);
        expect(backupPlaceState.value.waiting).toBe(false);
      },
    },
    {
      name: 'a drive that stays full for three days says in its lapse toast that it is full, not out of reach',
      options: { lastAgo: 30 * minute },
      run: async (p) => {
        await startBackupPlace(p.platform);
        p.failing(placeFullMessage);
        bumpDataVersion();
        await p.advance(3 * day);
        expect(titles()).toEqual([lapseToastTitle]);
        expect(shown[0]!.body).toBe(
          `There is no room left on ${usb}. Free some space on the drive or choose another one, and Tolvar copies there by itself.`,
        );
      },
    },
    {
      name: '"Copy now" with nothing pending counts the outage from its own failure',
      options: { lastAgo: 30 * minute },
      run: async (p) => {
        await startBackupPlace(p.platform);
        p.failing(true);
        await copyToBackupPlace(p.platform);
        await p.advance(3 * day - 1);
        expect(titles()).toEqual([]);
        await p.advance(1);
        expect(titles()).toEqual([lapseToastTitle]);
      },
    },
    {
      name: 'a last copy two hours old copies at start, and start-up goes on after 3 s while it runs',
      options: { lastAgo: 2 * hour },
      run: async (p) => {
        const release = p.hold();
        let started = false;
        void startBackupPlace(p.platform).then(() => (started = true));
        await p.advance(2999);
        expect([started, p.at(), copying.value]).toEqual([false, [0], true]);
        await p.advance(1);
        expect(started).toBe(true);
        release();
        await p.advance(0);
        expect(copying.value).toBe(false);
        expect(backupPlaceState.value.lastAt).toBe(Date.now());
      },
    },
    {
      name: 'no place, or none ever copied: start copies only with a place',
      options: { folder: null },
      run: async (p) => {
        await startBackupPlace(p.platform);
        bumpDataVersion();
        await p.advance(20 * minute);
        expect(p.copies).toEqual([]);
        // Choosing a place copies at once, the changes made meanwhile included.
        await setBackupPlace(p.platform, usb);
        expect(p.copies).toEqual([{ at: 20 * minute, place: usb, options: { chosen: true } }]);
      },
    },
    {
      name: '"Copy now" during a scheduled copy joins it',
      options: { lastAgo: 30 * minute },
      run: async (p) => {
        await startBackupPlace(p.platform);
        const release = p.hold();
        bumpDataVersion();
        await p.advance(2 * minute);
        const joined = copyToBackupPlace(p.platform);
        release();
        await joined;
        expect(p.at()).toEqual([2 * minute]);
      },
    },
    {
      name: 'a waiting place is tried on focus; after the first success only receipts changed since its start are compared',
      options: { lastAgo: 30 * minute },
      run: async (p) => {
        await startBackupPlace(p.platform);
        p.window.dispatchEvent(new Event('focus'));
        await p.advance(0);
        expect(p.copies).toEqual([]);
        p.failing(true);
        bumpDataVersion();
        await p.advance(2 * minute);
        p.failing(false);
        await p.advance(minute);
        p.window.dispatchEvent(new Event('focus'));
        await p.advance(0);
        bumpDataVersion();
        await p.advance(2 * minute);
        expect(p.copies.map(({ at, options }) => [at, options])).toEqual([
          [2 * minute, { chosen: false }],
          [3 * minute, { chosen: false }],
          [5 * minute, { chosen: false, since: Date.now() - 2 * minute }],
        ]);
      },
    },
    {
      name: 'a failing move of the stored paths is logged and start goes on',
      options: { lastAgo: 30 * minute },
      run: async (p) => {
        const log = vi.spyOn(console, 'error').mockImplementation(() => {});
        script.relocate = async () => {
          throw new Error('disk full');
        };
        await startBackupPlace(p.platform);
        expect(log).toHaveBeenCalledWith('Moving receipts:', new Error('disk full'));
        expect(backupPlaceState.value).toEqual({ folder: usb, lastAt: Date.now() - 30 * minute, waiting: false, error: '' });
        await startBackupPlace(p.platform);
        expect(p.place.get).toHaveBeenCalledTimes(1);
      },
    },
  ];
  it.each(cases)('$name', async ({ options, run }) => run(await page(options)));

  it('starts nothing without a backup place on the platform', async () => {
    const p = await page();
    const bare = { ...p.platform, backupPlace: undefined } as Platform;
    await startBackupPlace(bare);
    schedulePlaceCopy(bare);
    await p.advance(3 * minute);
    expect([p.copies, backupPlaceState.value.folder]).toEqual([[], null]);
  });
});

describe('the backup place card', () => {
  it.each([
    [{ folder: null, lastAt: null, waiting: false, error: '' }, ''],
    [{ folder: usb, lastAt: null, waiting: false, error: '' }, 'Copying…'],
    [{ folder: usb, lastAt: new Date(2026, 2, 16, 15, 5).getTime(), waiting: false, error: '' }, 'Last copy at 3:05 PM.'],
    [{ folder: usb, lastAt: new Date(2026, 2, 16, 0, 7).getTime(), waiting: false, error: '' }, 'Last copy at 12:07 AM.'],
    [
      { folder: usb, lastAt: new Date(2026, 2, 7, 12, 30).getTime(), waiting: true, error: 'x' },
      "The drive or folder can't be reached. Tolvar copies there as soon as it is back. Last copy: Mar 7, 12:30 PM.",
    ],
    [{ folder: usb, lastAt: null, waiting: true, error: 'x' }, "The drive or folder can't be reached. Tolvar copies there as soon as it is back."],
    [
      { folder: usb, lastAt: new Date(2026, 2, 7, 12, 30).getTime(), waiting: true, error: placeFullMessage },
      'The backup drive is full. Free some space on it or choose another drive, and Tolvar copies there by itself. Last copy: Mar 7, 12:30 PM.',
    ],
  ])('status of %j', (state, want) => {
    expect(placeStatusText(state, new Date(2026, 2, 16, 18, 0).getTime())).toBe(want);
  });

  it('picks a place and tells how the first copy went; a refusal and a cancel change nothing', async () => {
    const p = await page({ folder: null });
    await startBackupPlace(p.platform);
    await pickBackupPlace(p.platform);
    expect(p.place.pick).toHaveBeenCalledWith(pickPlaceTitle);
    expect(shown.map(({ title, body }) => [title, body])).toEqual([['Backup copy saved', usb]]);

    p.failing(true);
    await pickBackupPlace(p.platform);
    p.place.pick.mockResolvedValueOnce(null);
    await pickBackupPlace(p.platform);
    p.place.pick.mockRejectedValueOnce('Choose a drive or a folder of its own for the backup, for example a USB drive or a folder on your NAS.');
    await pickBackupPlace(p.platform);
    expect(shown.slice(1).map(({ title, body, kind }) => [title, body, kind])).toEqual([
      ["The first copy couldn't be made", "The drive or folder can't be reached.", 'error'],
      [
        "That folder can't be used",
        'Choose a drive or a folder of its own for the backup, for example a USB drive or a folder on your NAS.',
        'error',
      ],
    ]);
    expect(p.copies).toHaveLength(2);

    await stopBackupPlace(p.platform);
    expect(p.place.forget).toHaveBeenCalled();
    expect(backupPlaceState.value.folder).toBe(null);
    expect(titles().at(-1)).toBe('Tolvar stopped copying there');
  });

  it('waits for a copy still running for the old place before copying to a new one', async () => {
    const p = await page({ lastAgo: 30 * minute });
    await startBackupPlace(p.platform);
    const release = p.hold();
    void copyToBackupPlace(p.platform);
    const switched = setBackupPlace(p.platform, '/mnt/nas/Tolvar Backup');
    release();
    await switched;
    expect(p.copies.map((copy) => copy.place)).toEqual([usb, '/mnt/nas/Tolvar Backup']);
    expect(backupPlaceState.value).toMatchObject({ folder: '/mnt/nas/Tolvar Backup', waiting: false });
  });
});
