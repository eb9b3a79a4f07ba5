import { unsavedReason } from '../lib/unsaved';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { openTestDb, rawFunctions } from '../seed/testing';
import { startPlatform } from '../start';
import { typedInvoke, type BridgeEvent, type HostBridge } from '../platform/commands';
import { buildMailto, createDesktopPlatform } from './desktop';
import { bytesToBase64 } from '../lib/base64';
import { BodyTooLargeError } from '../platform/fetch-limit';
import type { Platform, Statement, SyncRecord } from '../platform/types';

type Answer = (args: Record<string, unknown>) => unknown;

/**
 * A bridge that answers from a script: a value, a function of the arguments, or
 * a thrown string (the host's failure form). Calls are recorded in order.
 */
function scriptedBridge(script: Record<string, unknown> = {}) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<(event: BridgeEvent) => void>>();
  const answers: Record<string, unknown> = {
    documents_dir: '/home/ana/Documents/Tolvar',
    db_path: '/home/ana/.local/share/app.tolvar.desktop/tolvar.db',
    system_locale: 'en-GB',
    db_open: null,
    ...script,
  };
  const bridge: HostBridge = {
    invoke: async (name, args) => {
      calls.push({ name, args: args as Record<string, unknown> });
      if (!(name in answers)) throw `Command ${name} not found`;
      const answer = answers[name];
      return typeof answer === 'function' ? (answer as Answer)(args as Record<string, unknown>) : answer;
    },
    listen: (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  };
  const emit = (event: string, payload: unknown) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, payload });
  };
  const names = () => calls.map((call) => call.name);
  const after = (count: number) => calls.slice(count);
  return { bridge, calls, names, after, emit, answers, listeners };
}

const reject = (message: string) => () => {
  throw message;
};

async function started(script: Record<string, unknown> = {}) {
  const host = scriptedBridge(script);
  const platform = await createDesktopPlatform(host.bridge);
  const startCalls = host.calls.length;
  return { ...host, platform, sinceStart: () => host.after(startCalls) };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('start', () => {
  it('reads the folders and the locale, then opens the database at the path the host gave', async () => {
    const { platform, names, calls } = await started();
    expect(names()).toEqual(['documents_dir', 'db_path', 'system_locale', 'db_open']);
    expect(calls[3]!.args).toEqual({ path: '/home/ana/.local/share/app.tolvar.desktop/tolvar.db' });
    expect(platform.kind).toBe('hosted');
    expect(platform.files.dataDir()).toBe('/home/ana/Documents/Tolvar');
    expect(platform.dbPath).toBe('/home/ana/.local/share/app.tolvar.desktop/tolvar.db');
    expect(platform.locale).toBe('en-GB');
    expect(platform.afterChange).toBeUndefined();
  });

  it.each([
    ['fails', reject('system_locale is not available yet.'), 'nl-NL', 'nl-NL'],
    ['answers empty', '', 'nl-NL', 'nl-NL'],
    ['answers empty and the page has no language', '', '', ''],
    ['answers empty and the page language is no tag', '', 'C', ''],
  ])('takes the page language when the system locale %s', async (_, answer, language, expected) => {
    vi.stubGlobal('navigator', { language });
    const { platform } = await started({ system_locale: answer });
    expect(platform.locale).toBe(expected);
  });

  it.each(['documents_dir', 'db_path', 'db_open'])('rejects with the host sentence when %s fails', async (name) => {
    const host = scriptedBridge({ [name]: reject('The database file could not be opened: disk I/O error') });
    await expect(createDesktopPlatform(host.bridge)).rejects.toBe('The database file could not be opened: disk I/O error');
  });
});

describe('db', () => {
  const statements = (n: number): Statement[] => Array.from({ length: n }, (_, i) => [`insert into t values (?)`, [i]]);

  it('sends nothing for an empty list and one command for 2,000 statements', async () => {
    const { platform, sinceStart } = await started({ db_run_many: null });
    await platform.db.runMany([]);
    expect(sinceStart()).toEqual([]);
    await platform.db.runMany(statements(2000));
    expect(sinceStart().map((call) => (call.args.list as unknown[]).length)).toEqual([2000]);
  });

  it('sends 2,001 statements as 2,000 and 1, the second only after the first answered', async () => {
    let release!: () => void;
    const firstAnswered = new Promise<void>((ok) => (release = ok));
    let slices = 0;
    const { platform, sinceStart } = await started({
      db_run_many: async () => {
        if (slices++ === 0) await firstAnswered;
        return null;
      },
    });
    const list = statements(2001);
    const running = platform.db.runMany(list);
    await new Promise((ok) => setTimeout(ok, 5));
    expect(sinceStart()).toHaveLength(1);
    release();
    await running;
    const sent = sinceStart().map((call) => call.args.list as Statement[]);
    expect(sent.map((slice) => slice.length)).toEqual([2000, 1]);
    expect(sent[1]![0]).toEqual(list[2000]);
  });

  it('stops at the first failing slice with the host sentence', async () => {
    const { platform, sinceStart } = await started({ db_run_many: reject('UNIQUE constraint failed: tasks.name') });
    await expect(platform.db.runMany(statements(4500))).rejects.toBe('UNIQUE constraint failed: tasks.name');
    expect(sinceStart()).toHaveLength(1);
  });

  it('reads a list of statements in one db_all_many call and hands back each one\'s rows', async () => {
    const { platform, sinceStart } = await started({
      db_all_many: (args: Record<string, unknown>) => (args.list as Statement[]).map(([sql]) => [{ sql }]),
    });
    const list: Statement[] = [
      ['select 1', []],
      ['select ?', [2]],
    ];
    await expect(platform.db.allMany(list)).resolves.toEqual([[{ sql: 'select 1' }], [{ sql: 'select ?' }]]);
    expect(sinceStart()).toEqual([{ name: 'db_all_many', args: { list } }]);
  });

  it('runs statements and transactions as single db_run calls', async () => {
    const { platform, sinceStart } = await started({
      db_run: { changes: 1, lastId: 7 },
      db_all: [{ n: 1 }],
    });
    expect(await platform.db.run('insert into tasks(name) values (?)', ['Design'])).toEqual({ changes: 1, lastId: 7 });
    expect(await platform.db.all('select 1 as n')).toEqual([{ n: 1 }]);
    await platform.db.tx((tx) => tx.run('delete from tasks'));
    expect(sinceStart().map((call) => [call.name, call.args.sql])).toEqual([
      ['db_run', 'insert into tasks(name) values (?)'],
      ['db_all', 'select 1 as n'],
      ['db_run', 'BEGIN IMMEDIATE'],
      ['db_run', 'delete from tasks'],
      ['db_run', 'COMMIT'],
    ]);
    expect(sinceStart()[1]!.args.params).toEqual([]);
  });
});

describe('file bytes', () => {
  it('carries file bytes as base64 both ways', async () => {
    const { platform, sinceStart } = await started({ write_file_b64: null, write_whole_b64: null, read_file_b64: '/wA=' });
    await platform.files.writeBytes('/d/a.bin', Uint8Array.of(255, 0, 1));
    await platform.files.writeWhole('/d/b.bin', new Uint8Array(0));
    expect(sinceStart().map((call) => [call.name, call.args])).toEqual([
      ['write_file_b64', { path: '/d/a.bin', data: '/wAB' }],
      ['write_whole_b64', { path: '/d/b.bin', data: '' }],
    ]);
    expect(await platform.files.readBytes('/d/a.bin')).toEqual(Uint8Array.of(255, 0));
  });
});

describe('saveAs', () => {
  it.each([
    ['Tolvar recovery key.txt', 'txt'],
    ['invoice 2026.03.pdf', 'pdf'],
    ['notes', ''],
    ['notes.', ''],
  ])('asks with %j and extension %j', async (name, extension) => {
    const { platform, sinceStart } = await started({ save_dialog: null });
    expect(await platform.saveAs(name, 'x')).toBeNull();
    expect(sinceStart()).toEqual([{ name: 'save_dialog', args: { defaultName: name, extension } }]);
  });

  it('writes text through write_text and bytes through write_file_b64 to the chosen path', async () => {
    const { platform, sinceStart } = await started({
      save_dialog: '/home/ana/Desktop/out.csv',
      write_text: null,
      write_file_b64: null,
    });
    expect(await platform.saveAs('out.csv', 'a,b\n')).toBe('/home/ana/Desktop/out.csv');
    expect(await platform.saveAs('out.csv', Uint8Array.of(104, 105))).toBe('/home/ana/Desktop/out.csv');
    expect(sinceStart().map((call) => [call.name, call.args])).toEqual([
      ['save_dialog', { defaultName: 'out.csv', extension: 'csv' }],
      ['write_text', { path: '/home/ana/Desktop/out.csv', text: 'a,b\n' }],
      ['save_dialog', { defaultName: 'out.csv', extension: 'csv' }],
      ['write_file_b64', { path: '/home/ana/Desktop/out.csv', data: 'aGk=' }],
    ]);
  });

  it('rejects with the host sentence when the write after the dialog fails', async () => {
    const { platform } = await started({
      save_dialog: '/home/ana/out.exe',
      write_text: reject('Tolvar does not write .exe files.'),
    });
    await expect(platform.saveAs('out.exe', 'x')).rejects.toBe('Tolvar does not write .exe files.');
  });
});

describe('host failures', () => {
  const sentence = 'Could not save /home/ana/x.pdf: Permission denied (os error 13)';
  const members: [string, (platform: Platform) => Promise<unknown>][] = [
    ['db_run', (p) => p.db.run('insert into x values (1)')],
    ['db_all', (p) => p.db.all('select 1')],
    ['write_text', (p) => p.files.writeText('/x', 'x')],
    ['read_file_b64', (p) => p.files.readBytes('/x')],
    ['list_dir', (p) => p.files.list('/x')],
    ['file_info', (p) => p.files.info!('/x')],
    ['copy_file', (p) => p.files.copyIn('/a', '/b')],
    ['ensure_dir', (p) => p.files.ensureDir('/x')],
    ['open_url', (p) => p.openUrl('https://tolvar.app')],
    ['pick_file', (p) => p.pickFile({ title: 'Choose', extensions: ['csv'] })],
    ['use_sync_place', (p) => p.syncStore!.usePlace('/x')],
    ['team_save', (p) => p.teamStore!.save(null)],
    ['account_load', (p) => p.accountStore.load()],
    ['db_restore', (p) => p.restoreBackup!('tolvar-2026-03-01.db')],
    ['set_tray', (p) => p.setTray!({ running: false, tooltip: 'Tolvar', status: '', recent: [], keepInTray: false })],
  ];

  it.each(members)('%s rejects with the host sentence itself, as a string', async (name, call) => {
    const { platform } = await started({ [name]: reject(sentence) });
    const failure = await call(platform).then(
      () => 'resolved',
      (error: unknown) => error,
    );
    expect(failure).toBe(sentence);
  });

  it('a write refused for a file that cannot be written is noted for the saved state, other failures are not', async () => {
    const unwritable =
      "Tolvar can't save its data in /home/ana/.local/share/app.tolvar.desktop/tolvar.db (Permission denied (os error 13)). Give your user account permission to change it, or move it back if it was moved, then start Tolvar again.";
    unsavedReason.value = null;
    const busy = await started({ db_run: reject('The database is busy.') });
    await expect(busy.platform.db.run('insert into x values (1)')).rejects.toBe('The database is busy.');
    expect(unsavedReason.value).toBe(null);
    for (const name of ['db_run', 'db_all', 'db_run_many', 'db_all_many']) {
      const { platform } = await started({ [name]: reject(unwritable) });
      const insert: Statement = ['insert into x values (1) returning *', []];
      const write =
        name === 'db_run'
          ? platform.db.run(insert[0])
          : name === 'db_all'
            ? platform.db.all(insert[0])
            : name === 'db_run_many'
              ? platform.db.runMany([insert])
              : platform.db.allMany([insert]);
      await expect(write).rejects.toBe(unwritable);
      expect(unsavedReason.value).toBe(unwritable);
      unsavedReason.value = null;
    }
  });

  it('setBackdrop answers false instead of rejecting, true when the host succeeds', async () => {
    const failing = await started({ set_backdrop: reject('set_backdrop is not available yet.') });
    expect(await failing.platform.setBackdrop!(true, false)).toBe(false);
    const working = await started({ set_backdrop: null });
    expect(await working.platform.setBackdrop!(true, false)).toBe(true);
    expect(working.sinceStart()[0]!.args).toEqual({ dark: true, followSystem: false });
  });
});

describe('stores', () => {
  it('sends the sync record whole with its folder beside it', async () => {
    const { platform, sinceStart } = await started({ sync_save: null });
    await platform.syncStore!.save(null);
    await platform.syncStore!.save({ key: 'k' } as unknown as SyncRecord);
    await platform.syncStore!.save({ folder: '/home/ana/Dropbox/Tolvar Sync', key: 'k' } as unknown as SyncRecord);
    expect(sinceStart().map((call) => call.args)).toEqual([
      { folder: null, secret: null },
      { folder: null, secret: '{"key":"k"}' },
      { folder: '/home/ana/Dropbox/Tolvar Sync', secret: '{"folder":"/home/ana/Dropbox/Tolvar Sync","key":"k"}' },
    ]);
  });

  it.each([
    [null, null],
    ['', null],
    ['{"folder":"/s"}', { folder: '/s' }],
  ])('loads %j as %j', async (stored, expected) => {
    const { platform } = await started({ sync_load: stored, team_load: stored, account_load: stored });
    expect(await platform.syncStore!.load()).toEqual(expected);
    expect(await platform.teamStore!.load()).toEqual(expected);
    expect(await platform.accountStore.load()).toEqual(expected);
  });

  it('sends the account whole, or null to forget it', async () => {
    const { platform, sinceStart } = await started({ account_save: null });
    await platform.accountStore.save({ email: 'a@b.c', token: 't0k' });
    await platform.accountStore.save(null);
    expect(sinceStart().map((call) => [call.name, call.args])).toEqual([
      ['account_save', { record: '{"email":"a@b.c","token":"t0k"}' }],
      ['account_save', { record: null }],
    ]);
  });

  it('rejects with a parse error when the stored text is not JSON', async () => {
    const { platform } = await started({ team_load: '{broken' });
    await expect(platform.teamStore!.load()).rejects.toBeInstanceOf(SyntaxError);
  });

  it('turns has_sync into hasSync', async () => {
    const { platform } = await started({
      find_sync_places: [{ kind: 'Dropbox', folder: '/home/ana/Dropbox/Tolvar Sync', has_sync: true }],
    });
    expect(await platform.syncStore!.findPlaces()).toEqual([
      { folder: '/home/ana/Dropbox/Tolvar Sync', kind: 'Dropbox', hasSync: true },
    ]);
  });
});

describe('mail', () => {
  it('sends the draft in the host form with its mailto link', async () => {
    const { platform, sinceStart } = await started({ mail_draft: 'mailto' });
    const answer = await platform.mail.openDraft({ to: ['ana+bills@example.com'], subject: 'Invoice 7', body: 'Hi,\nthanks' });
    expect(answer).toBe('mailto');
    expect(sinceStart()[0]!.args).toEqual({
      draft: { to: ['ana+bills@example.com'], cc: [], subject: 'Invoice 7', body: 'Hi,\nthanks', attachment: null, extra: [] },
      mailto: 'mailto:ana%2Bbills@example.com?subject=Invoice%207&body=Hi%2C%0D%0Athanks',
    });
  });

  it('builds links with copies and cuts a long body to fit', () => {
    expect(buildMailto({ to: ['a@x.io', 'b@x.io'], cc: ['c@x.io'], subject: 'A, B', body: '' })).toBe(
      'mailto:a@x.io,b@x.io?cc=c@x.io&subject=A%2C%20B&body=',
    );
    const link = buildMailto({ to: ['a@x.io'], subject: 'Invoice', body: 'word '.repeat(1000) });
    expect(link.length).toBeLessThanOrEqual(2000);
    expect(link.length).toBeGreaterThan(1950);
    expect(decodeURIComponent(link.slice(link.indexOf('&body=') + 6))).toMatch(/word\r\n\r\n\(see the attached PDF\)$/);
  });
});

describe('shell facilities', () => {
  it('calls the shortcut handler for each press of its own shortcut only', async () => {
    const { platform, emit, sinceStart, listeners } = await started({
      'plugin:global-shortcut|register': null,
      'plugin:global-shortcut|unregister': null,
    });
    const handler = vi.fn();
    const unregister = await platform.registerShortcut!('Ctrl+Alt+T', handler);
    emit('global-shortcut', { shortcut: 'Ctrl+Alt+T', state: 'Pressed' });
    emit('global-shortcut', { shortcut: 'Ctrl+Alt+T', state: 'Released' });
    emit('global-shortcut', { shortcut: 'Ctrl+Alt+Y', state: 'Pressed' });
    emit('global-shortcut', { shortcut: 'Ctrl+Alt+T', state: 'Pressed' });
    expect(handler).toHaveBeenCalledTimes(2);
    unregister();
    emit('global-shortcut', { shortcut: 'Ctrl+Alt+T', state: 'Pressed' });
    expect(handler).toHaveBeenCalledTimes(2);
    expect(listeners.get('global-shortcut')!.size).toBe(0);
    expect(sinceStart().map((call) => [call.name, call.args])).toEqual([
      // What an earlier load of the page left registered is let go first.
      ['plugin:global-shortcut|unregister', { shortcuts: ['Ctrl+Alt+T'] }],
      ['plugin:global-shortcut|register', { shortcuts: ['Ctrl+Alt+T'] }],
      ['plugin:global-shortcut|unregister', { shortcuts: ['Ctrl+Alt+T'] }],
    ]);
  });

  it('rejects with the facility sentence and keeps no listener when the shortcut is taken', async () => {
    const { platform, listeners } = await started({
      'plugin:global-shortcut|register': reject('Ctrl+Alt+T is already taken by another program.'),
      'plugin:global-shortcut|unregister': null,
    });
    await expect(platform.registerShortcut!('Ctrl+Alt+T', () => {})).rejects.toBe(
      'Ctrl+Alt+T is already taken by another program.',
    );
    expect(listeners.get('global-shortcut')!.size).toBe(0);
  });

  it.each([
    ['granted', undefined, undefined, true],
    ['denied', undefined, 'denied', false],
    ['denied', undefined, 'granted', true],
    ['default', true, undefined, true],
  ])('notifies when the permission is %s (granted %s, asked %s): %s', async (state, granted, asked, shown) => {
    const { platform, sinceStart } = await started({
      'plugin:notification|permission_state': state,
      'plugin:notification|is_permission_granted': granted,
      'plugin:notification|request_permission': asked,
      'plugin:notification|notify': null,
    });
    await expect(platform.notify!('Timer running', 'Design for 2 hours')).resolves.toBeUndefined();
    const notified = sinceStart().filter((call) => call.name === 'plugin:notification|notify');
    expect(notified).toEqual(shown ? [{ name: 'plugin:notification|notify', args: { title: 'Timer running', body: 'Design for 2 hours' } }] : []);
  });

  it('resolves even when the notification cannot be shown', async () => {
    const { platform } = await started({
      'plugin:notification|permission_state': 'granted',
      'plugin:notification|notify': reject('No notification server is running.'),
    });
    await expect(platform.notify!('a', 'b')).resolves.toBeUndefined();
  });

  it('hands native events to the handler until unsubscribed', async () => {
    const { platform, emit } = await started();
    const seen: unknown[] = [];
    const stop = platform.onNative!((event) => seen.push(event));
    emit('native', { type: 'restart', entryId: 42 });
    stop();
    emit('native', { type: 'toggle-timer' });
    expect(seen).toEqual([{ type: 'restart', entryId: 42 }]);
  });
});

describe('harvestFetch', () => {
  const head = (status: number) => ({
    status,
    statusText: status === 200 ? 'OK' : 'Not Found',
    url: 'https://api.harvestapp.com/v2/users/me',
    headers: [['content-type', 'application/json']],
  });

  it('sends the request through the host and reads the streamed body', async () => {
    const chunks = [{ data: btoa('{"id":'), done: false }, { data: btoa('7}'), done: false }, { data: '', done: true }];
    const { platform, sinceStart } = await started({
      'plugin:http|fetch': 3,
      'plugin:http|fetch_send': head(200),
      'plugin:http|fetch_read_body': () => chunks.shift(),
    });
    const response = await platform.harvestFetch('https://api.harvestapp.com/v2/users/me', {
      method: 'POST',
      headers: { Authorization: 'Bearer t' },
      body: '{}',
    });
    expect([response.status, response.ok, response.url, response.headers.get('Content-Type')]).toEqual([
      200,
      true,
      'https://api.harvestapp.com/v2/users/me',
      'application/json',
    ]);
    expect(await response.json()).toEqual({ id: 7 });
    expect(sinceStart()[0]!.args).toEqual({
      url: 'https://api.harvestapp.com/v2/users/me',
      method: 'POST',
      headers: [
        ['Authorization', 'Bearer t'],
        ['Content-Type', 'text/plain;charset=UTF-8'],
      ],
      body: '{}',
    });
    expect(sinceStart().slice(1).map((call) => call.args)).toEqual([{ rid: 3 }, { rid: 3 }, { rid: 3 }, { rid: 3 }]);
  });

  it('answers an HTTP error as an ordinary response and a status without body with no body', async () => {
    const { platform, answers, sinceStart } = await started({
      'plugin:http|fetch': 1,
      'plugin:http|fetch_send': head(404),
      'plugin:http|fetch_read_body': { data: '', done: true },
      'plugin:http|fetch_cancel_body': null,
    });
    const missing = await platform.harvestFetch('https://api.harvestapp.com/v2/x');
    expect([missing.status, missing.ok, await missing.text()]).toEqual([404, false, '']);
    answers['plugin:http|fetch_send'] = head(204);
    const empty = await platform.harvestFetch('https://api.harvestapp.com/v2/x');
    expect(new Uint8Array(await empty.arrayBuffer())).toHaveLength(0);
    expect(sinceStart().at(-1)!.name).toBe('plugin:http|fetch_cancel_body');
    expect(sinceStart()[0]!.args).toEqual({ url: 'https://api.harvestapp.com/v2/x', method: 'GET', headers: [], body: null });
  });

  it('stops reading at the byte limit and closes the request in the host', async () => {
    const part = { data: bytesToBase64(new Uint8Array(600)), done: false };
    const { platform, sinceStart } = await started({
      'plugin:http|fetch': 5,
      'plugin:http|fetch_send': head(200),
      'plugin:http|fetch_read_body': part,
      'plugin:http|fetch_cancel_body': null,
    });
    const endless = await platform.harvestFetch('https://calendar.google.com/x.ics', { maxBytes: 1000 });
    await expect(endless.text()).rejects.toBeInstanceOf(BodyTooLargeError);
    expect(sinceStart().slice(-3).map((call) => call.name)).toEqual([
      'plugin:http|fetch_read_body',
      'plugin:http|fetch_read_body',
      'plugin:http|fetch_cancel_body',
    ]);
    expect(sinceStart()[0]!.args).not.toHaveProperty('maxBytes');
  });

  it('rejects with the facility sentence when the request cannot be made', async () => {
    const { platform } = await started({
      'plugin:http|fetch': 1,
      'plugin:http|fetch_send': reject('Could not connect to api.harvestapp.com: Network is unreachable'),
    });
    await expect(platform.harvestFetch('https://api.harvestapp.com/v2/x')).rejects.toBe(
      'Could not connect to api.harvestapp.com: Network is unreachable',
    );
  });
});

describe('the command table', () => {
  it('refuses misspelt commands and arguments at compile time', async () => {
    const invoke = typedInvoke(scriptedBridge().bridge);
    // @ts-expect-error: there is no such command
    await expect(invoke('db_runn', {})).rejects.toBe('Command db_runn not found');
    // @ts-expect-error: reveal takes `path`
    await invoke('reveal', { file: '/x' }).catch(() => {});
  });
});

describe('startPlatform inside the desktop program', () => {
  it('migrates and seeds the host database once, through the bridge', async () => {
    const { engine, close } = await openTestDb({ version: 0 });
    const { rawRun, rawAll } = rawFunctions(engine);
    const host = scriptedBridge({
      db_run: (args: Record<string, unknown>) => rawRun(args.sql as string, args.params as []),
      db_all: (args: Record<string, unknown>) => rawAll(args.sql as string, args.params as []),
      db_run_many: async (args: Record<string, unknown>) => {
        for (const [sql, params] of args.list as Statement[]) await rawRun(sql, params);
        return null;
      },
    });
    vi.stubGlobal('__TOLVAR_IPC__', host.bridge);
    try {
      const platform = await startPlatform();
      expect(platform.kind).toBe('hosted');
      await startPlatform();
      expect(await platform.db.all('PRAGMA user_version')).toEqual([{ user_version: 16 }]);
      expect(await platform.db.all('select count(*) as n from tasks')).toEqual([{ n: 5 }]);
    } finally {
      close();
    }
  });
});
