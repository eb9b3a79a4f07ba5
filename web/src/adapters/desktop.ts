// The platform inside the desktop program: every member is one host command or
// one of the shell's facilities, reached through the bridge the host injects.
// Host failures are passed on exactly as they arrive, a plain sentence.
import { base64ToBytes, bytesToBase64 } from '../lib/base64';
import { noteWriteFailure, noteWriteSaved } from '../lib/unsaved';
import { wrapDatabase } from '../seed/db';
import { recordReads } from '../seed/start-reads';
import { systemClock } from '../seed/clock';
import { documentFonts, loadFont } from '../seed/fonts';
import { typedInvoke, type HostBridge, type Invoke } from '../platform/commands';
import { BodyTooLargeError, joinChunks } from '../platform/fetch-limit';
import type {
  BaseFonts,
  DatabaseRepair,
  FetchOptions,
  FetchResponse,
  MailDraft,
  NativeEvent,
  Platform,
  PlatformFiles,
  RawAll,
  RawAllMany,
  RawBatch,
  RawRun,
  StoredAccount,
  SyncRecord,
  TeamRecord,
} from '../platform/types';

/** The backup statement (VACUUM INTO a file), which the host runs beside the page's connection. */
export const backupStatement = 'VACUUM INTO ?';

/** The most statements one `db_run_many` carries, so no single call holds the host for long. */
export const batchSlice = 2000;

/** The text after the last "." of a file name, or '' when there is none. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1);
}

const mailtoLimit = 2000;
const shortenedNote = '\n\n(see the attached PDF)';

function encodeMailText(text: string): string {
  return encodeURIComponent(text.replace(/\r?\n/g, '\r\n'));
}

function encodeAddresses(list: readonly string[]): string {
  return list.map((address) => encodeURIComponent(address).replace(/%40/g, '@')).join(',');
}

/**
 * The mailto link of a draft. Mail programs refuse very long links, so a body
 * that does not fit is cut to the longest start that does, with a note that
 * the document is attached.
 */
export function buildMailto(draft: Pick<MailDraft, 'to' | 'cc' | 'subject' | 'body'>): string {
  const cc = draft.cc ?? [];
  const head =
    'mailto:' +
    encodeAddresses(draft.to) +
    '?' +
    (cc.length > 0 ? 'cc=' + encodeAddresses(cc) + '&' : '') +
    'subject=' +
    encodeMailText(draft.subject) +
    '&body=';
  const whole = head + encodeMailText(draft.body);
  if (whole.length <= mailtoLimit) return whole;
  const chars = Array.from(draft.body);
  const linkWith = (n: number) => head + encodeMailText(chars.slice(0, n).join('').trimEnd() + shortenedNote);
  let low = 0;
  let high = chars.length;
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (linkWith(middle).length <= mailtoLimit) low = middle;
    else high = middle - 1;
  }
  return linkWith(low);
}

/** Stored records arrive as JSON text; nothing stored reads as null. */
function parseStored<T>(text: string | null): T | null {
  if (text === null || text === '') return null;
  return JSON.parse(text) as T;
}

/** The page's language, or '' where it is no tag the formatters take (under LANG=C.UTF-8 WebKitGTK says "C"). */
function preferredLanguage(): string {
  const language = (globalThis as { navigator?: { language?: string } }).navigator?.language ?? '';
  try {
    return Intl.getCanonicalLocales(language)[0] ?? '';
  } catch {
    return '';
  }
}

// Statuses whose responses carry no body by definition.
const nullBodyStatuses = new Set([101, 103, 204, 205, 304]);

/** Outside HTTP through the host, which holds the allowed URL scope and streams the answer back. */
function hostFetch(invoke: Invoke) {
  return async (url: string, options: FetchOptions = {}): Promise<FetchResponse> => {
    const headers = Object.entries(options.headers ?? {});
    const body = options.body ?? null;
    // A text body implies its type, as the page's own fetch would add it.
    if (body !== null && !headers.some(([name]) => name.toLowerCase() === 'content-type')) {
      headers.push(['Content-Type', 'text/plain;charset=UTF-8']);
    }
    const rid = await invoke('plugin:http|fetch', { url, method: options.method ?? 'GET', headers, body });
    const head = await invoke('plugin:http|fetch_send', { rid });

    let bytes: Promise<Uint8Array> | null = null;
    const readBody = (): Promise<Uint8Array> => {
      bytes ??= (async () => {
        if (nullBodyStatuses.has(head.status)) {
          await invoke('plugin:http|fetch_cancel_body', { rid });
          return new Uint8Array(0);
        }
        const chunks: Uint8Array[] = [];
        let length = 0;
        for (;;) {
          const chunk = await invoke('plugin:http|fetch_read_body', { rid });
          if (chunk.done) break;
          const part = base64ToBytes(chunk.data);
          length += part.length;
          if (options.maxBytes !== undefined && length > options.maxBytes) {
            await invoke('plugin:http|fetch_cancel_body', { rid }).catch(() => {});
            throw new BodyTooLargeError(options.maxBytes);
          }
          chunks.push(part);
        }
        return joinChunks(chunks, length);
      })();
      return bytes;
    };
    const text = async () => new TextDecoder().decode(await readBody());

    return {
      status: head.status,
      statusText: head.statusText,
      ok: head.status >= 200 && head.status <= 299,
      url: head.url,
      headers: new Headers(head.headers),
      text,
      json: async () => JSON.parse(await text()),
      arrayBuffer: async () => {
        const all = await readBody();
        return all.buffer.slice(all.byteOffset, all.byteOffset + all.byteLength) as ArrayBuffer;
      },
    };
  };
}


function hostBridge(): HostBridge {
  const bridge = (globalThis as { __TOLVAR_IPC__?: HostBridge }).__TOLVAR_IPC__;
  if (!bridge) throw new Error('The desktop program\'s bridge is missing from this page.');
  return bridge;
}

/** The host's side of the damaged-database screen; needs no open database. */
export async function createDatabaseRepair(bridge: HostBridge = hostBridge()): Promise<DatabaseRepair> {
  const invoke = typedInvoke(bridge);
  const [dataDir, dbPath, locale] = await Promise.all([
    invoke('documents_dir', {}),
    invoke('db_path', {}),
    invoke('system_locale', {}).catch(() => ''),
  ]);
  return repairOf(invoke, dataDir, dbPath, locale);
}

function repairOf(invoke: Invoke, dataDir: string, dbPath: string, locale: string): DatabaseRepair {
  return {
    dbPath,
    locale,
    files: {
      dataDir: () => dataDir,
      readBytes: async (path) => base64ToBytes(await invoke('read_file_b64', { path })),
      ensureDir: async (path) => void (await invoke('ensure_dir', { path })),
      list: (path) => invoke('list_dir', { path }),
      info: (path) => invoke('file_info', { path }),
      copyIn: async (src, dest) => void (await invoke('copy_file', { src, dest })),
    },
    backupPlace: () => invoke('backup_place', {}),
    check: () => invoke('db_check', {}),
    checkBackup: async (path) => void (await invoke('db_check_backup', { path })),
    restore: async (name) => void (await invoke('db_restore', { name })),
    startEmpty: () => invoke('db_start_empty', {}),
  };
}

/**
 * Builds the desktop platform: reads the data folder, the database path and the
 * locale, then opens the database. Rejects with the host's sentence when one of
 * those steps fails; an unknown locale only falls back to the page's language.
 * The schema is brought up to date by the caller.
 */
export async function createDesktopPlatform(bridge: HostBridge = hostBridge()): Promise<Platform> {
  const invoke = typedInvoke(bridge);

  // Asked together: each answer is a round trip to the host, and start-up waits for all three.
  const [dataDir, dbPath, systemLocale] = await Promise.all([
    invoke('documents_dir', {}),
    invoke('db_path', {}),
    // An unknown locale is no reason not to start; the page's language stands in.
    invoke('system_locale', {}).catch(() => ''),
  ]);
  const locale = systemLocale || preferredLanguage();

  await invoke('db_open', { path: dbPath });
  // This start's first reads, for the host to read ahead at the next one.
  const reads = recordReads(
    (sql, params) => invoke('db_all', { sql, params }).catch(noteWriteFailure),
    // Reads are few a list and short, so a list goes whole: one round trip, one lock on the host.
    (list) => invoke('db_all_many', { list }).catch(noteWriteFailure),
  );
  // A write refused because the file cannot be written is noted for the sidebar's saved state.
  const rawRun: RawRun = (sql, params) => invoke('db_run', { sql, params }).then(noteWriteSaved, noteWriteFailure);
  const rawAll: RawAll = reads.all;
  // Slices go one after another; the first failure stops the rest.
  const rawBatch: RawBatch = async (list) => {
    for (let offset = 0; offset < list.length; offset += batchSlice) {
      await invoke('db_run_many', { list: list.slice(offset, offset + batchSlice) }).then(noteWriteSaved, noteWriteFailure);
    }
  };
  const rawAllMany: RawAllMany = reads.allMany;
  // The host copies a backup through a connection of its own, beside the page's statements.
  const db = wrapDatabase(rawRun, rawAll, rawBatch, (sql) => sql === backupStatement, rawAllMany);

  const files: PlatformFiles = {
    writeBytes: async (path, bytes) => void (await invoke('write_file_b64', { path, data: bytesToBase64(bytes) })),
    writeText: async (path, text) => void (await invoke('write_text', { path, text })),
    writeWhole: async (path, bytes) => void (await invoke('write_whole_b64', { path, data: bytesToBase64(bytes) })),
    copyIn: async (src, dest) => void (await invoke('copy_file', { src, dest })),
    readBytes: async (path) => base64ToBytes(await invoke('read_file_b64', { path })),
    list: (path) => invoke('list_dir', { path }),
    info: (path) => invoke('file_info', { path }),
    remove: async (path) => void (await invoke('remove_file', { path })),
    reveal: async (path) => void (await invoke('reveal', { path })),
    dataDir: () => dataDir,
    ensureDir: async (path) => void (await invoke('ensure_dir', { path })),
  };

  return {
    kind: 'hosted',
    db,
    files,
    clock: systemClock,
    dbPath,
    locale,
    mail: {
      openDraft: (draft) =>
        invoke('mail_draft', {
          draft: {
            to: draft.to,
            cc: draft.cc ?? [],
            subject: draft.subject,
            body: draft.body,
            attachment: draft.attachmentPath ?? null,
            extra: draft.extraAttachments ?? [],
          },
          mailto: buildMailto(draft),
        }),
    },
    extraFont: loadFont,
    fonts: documentFonts(),
    harvestFetch: hostFetch(invoke),
    pickFile: ({ title, extensions }) => invoke('pick_file', { title, extensions }),
    pickFolder: (title) => invoke('pick_folder', { title }),
    pickExportFolder: (title) => invoke('pick_export_folder', { title }),
    saveAs: async (defaultName, data) => {
      const path = await invoke('save_dialog', { defaultName, extension: extensionOf(defaultName) });
      if (path === null) return null;
      if (typeof data === 'string') await files.writeText(path, data);
      else await files.writeBytes(path, data);
      return path;
    },
    openPath: async (path) => void (await invoke('open_path', { path })),
    openUrl: async (url) => void (await invoke('open_url', { url })),
    syncStore: {
      pickFolder: (title) => invoke('pick_sync_folder', { title }),
      load: async () => parseStored<SyncRecord>(await invoke('sync_load', {})),
      save: async (record) =>
        void (await invoke('sync_save', {
          folder: record?.folder ?? null,
          secret: record === null ? null : JSON.stringify(record),
        })),
      findPlaces: async () =>
        (await invoke('find_sync_places', {})).map((place) => ({
          folder: place.folder,
          kind: place.kind,
          hasSync: place.has_sync,
        })),
      usePlace: (folder) => invoke('use_sync_place', { folder }),
    },
    teamStore: {
      load: async () => parseStored<TeamRecord>(await invoke('team_load', {})),
      save: async (record) => void (await invoke('team_save', { record: record === null ? null : JSON.stringify(record) })),
    },
    accountStore: {
      load: async () => parseStored<StoredAccount>(await invoke('account_load', {})),
      save: async (record) => void (await invoke('account_save', { record: record === null ? null : JSON.stringify(record) })),
    },
    startReads: {
      take: reads.take,
      save: async (plan) => void (await invoke('start_reads_save', { plan: JSON.stringify(plan) })),
    },
    computerName: () => invoke('computer_name', {}),
    backupPlace: {
      get: () => invoke('backup_place', {}),
      pick: (title) => invoke('pick_backup_place', { title }),
      forget: async () => void (await invoke('forget_backup_place', {})),
    },
    restoreBackup: async (name) => void (await invoke('db_restore', { name })),
    repair: repairOf(invoke, dataDir, dbPath, systemLocale),
    setBackdrop: async (dark, followSystem) => {
      try {
        await invoke('set_backdrop', { dark, followSystem });
        return true;
      } catch {
        return false;
      }
    },
    idleSeconds: () => invoke('get_idle_seconds', {}),
    announce: async (text, politeness) => {
      // Speech is a courtesy: a window without an accessibility bus is not an error.
      try {
        await invoke('announce', { text, politeness });
      } catch {
        // nothing to tell
      }
    },
    setTray: async (info) => void (await invoke('set_tray', { info })),
    notify: async (title, body) => {
      // Nobody waits for a notification, so a desktop that cannot show one is not an error.
      try {
        const state = await invoke('plugin:notification|permission_state', {});
        let permitted =
          state === 'default' ? await invoke('plugin:notification|is_permission_granted', {}) : state === 'granted';
        if (!permitted) permitted = (await invoke('plugin:notification|request_permission', {})) === 'granted';
        if (permitted) await invoke('plugin:notification|notify', { title, body });
      } catch {
        // Nothing to tell: the user simply sees no notification.
      }
    },
    registerShortcut: async (accelerator, handler) => {
      // Listen before registering so that no early press is lost.
      const unlisten = bridge.listen('global-shortcut', ({ payload }) => {
        const key = payload as { shortcut?: unknown; state?: unknown } | null;
        if (key?.shortcut === accelerator && key.state === 'Pressed') handler();
      });
      try {
        // The host keeps a key for the window across page loads, so a key that an earlier load of
        // this page registered (before a restore reloaded it) is taken back first, not refused.
        await invoke('plugin:global-shortcut|unregister', { shortcuts: [accelerator] }).catch(() => {});
        await invoke('plugin:global-shortcut|register', { shortcuts: [accelerator] });
      } catch (failure) {
        unlisten();
        throw failure;
      }
      return () => {
        unlisten();
        invoke('plugin:global-shortcut|unregister', { shortcuts: [accelerator] }).catch(() => {
          // Unregistering a shortcut that is already gone changes nothing.
        });
      };
    },
    onNative: (handler) => bridge.listen('native', ({ payload }) => handler(payload as NativeEvent)),
  };
}
