// The platform in a plain browser, for development: the database lives in an
// in-page SQLite whose image is kept in IndexedDB, files live in memory, and
// saving a file downloads it. What only the desktop program can do (sync,
// team, backups, tray, hot key, idle time, notifications, backdrop) is left
// out of the object entirely, so callers that test for it switch it off.
import type { Database } from 'sql.js';
import { baseName } from '../lib/paths';
import { systemClock } from '../seed/clock';
import { wrapDatabase } from '../seed/db';
import { rawFunctions } from '../seed/sqljs';
import { loadSqlJs } from '../seed/sqljs-engine';

export { rawFunctions };
import { documentFonts, loadFont } from '../seed/fonts';
import { buildMailto } from './desktop';
import { limitedFetch } from '../platform/fetch-limit';
import type { AccountStore, BaseFonts, DbHandle, Platform, PlatformFiles, RawAll, RawRun, Row, SqlParam, StoredAccount } from '../platform/types';

/** The data folder of the in-memory file store. */
export const browserDataDir = 'Documents/Tolvar';

const kvDatabaseName = 'tolvar-dev';
const kvStoreName = 'kv';
const imageKey = 'db';

/** How long after the last change the database image is written. */
export const saveDelayMs = 300;
/** How long a download's object URL is kept alive. */
const downloadUrlLifeMs = 5000;

/** The queued database handle, plus the whole image for storing it. */
export interface BrowserDb extends DbHandle {
  exportBytes(): Uint8Array;
}

// ---- database -------------------------------------------------------------


/**
 * True while a transaction is open on the engine. The engine cannot export its
 * image then, and a save must not capture half of a change, so the save waits.
 */
export function inTransaction(engine: Database): boolean {
  try {
    engine.exec('BEGIN');
  } catch {
    return true;
  }
  engine.exec('COMMIT');
  return false;
}


async function openBrowserDatabase(image: Uint8Array | undefined): Promise<{ db: BrowserDb; engine: Database }> {
  const SQL = await loadSqlJs();
  const engine = new SQL.Database(image);
  engine.run('PRAGMA foreign_keys = ON');
  const { rawRun, rawAll } = rawFunctions(engine);
  const db: BrowserDb = { ...wrapDatabase(rawRun, rawAll), exportBytes: () => engine.export() };
  return { db, engine };
}

// ---- stored image -----------------------------------------------------------

function openKvStore(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(kvDatabaseName, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(kvStoreName)) request.result.createObjectStore(kvStoreName);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('The browser storage could not be opened.'));
  });
}

const unreadableImage = 'The database kept in this browser could not be read.';

/**
 * The value under a key, or undefined when there is none. A failed read
 * rejects: starting on an empty database instead would overwrite the stored
 * one with the first change.
 */
async function readKv(key: string): Promise<unknown> {
  const store = await openKvStore();
  try {
    return await new Promise((resolve, reject) => {
      const request = store.transaction(kvStoreName, 'readonly').objectStore(kvStoreName).get(key);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error ?? new Error(unreadableImage));
    });
  } finally {
    store.close();
  }
}

/** Stores a value; resolves when done or failed, since a lost save is not the caller's to handle. */
async function writeKv(key: string, value: unknown): Promise<void> {
  let store: IDBDatabase;
  try {
    store = await openKvStore();
  } catch {
    return;
  }
  try {
    await new Promise<void>((resolve) => {
      const transaction = store.transaction(kvStoreName, 'readwrite');
      transaction.oncomplete = () => resolve();
      transaction.onerror = () => resolve();
      transaction.onabort = () => resolve();
      transaction.objectStore(kvStoreName).put(value, key);
    });
  } catch {
    // A put that throws outright fails the same way as one that errors later.
  } finally {
    store.close();
  }
}

async function readStoredImage(): Promise<Uint8Array | undefined> {
  const value = await readKv(imageKey);
  if (value === undefined) return undefined;
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  throw new Error(unreadableImage);
}

/**
 * Debounces saves: each call restarts the timer, so a burst of changes is
 * saved once, `delayMs` after the last. When `save` answers false (it could
 * not take the image yet) it is tried again after another delay.
 */
export function delayedSave(save: () => boolean, delayMs = saveDelayMs): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const fire = () => {
    timer = undefined;
    if (!save()) timer = setTimeout(fire, delayMs);
  };
  return () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(fire, delayMs);
  };
}

// ---- files ------------------------------------------------------------------

/** Bytes the store owns, so a caller changing its array later leaves the file alone. */
function copyOf(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  return new Uint8Array(bytes);
}

/**
 * Files kept in memory for the life of the page, under "/"-separated paths.
 * `reveal` hands the file to `download` under its own name.
 */
export function memoryFiles(
  store: Map<string, Uint8Array>,
  download: (name: string, data: Uint8Array) => void,
): PlatformFiles {
  return {
    writeBytes: async (path, bytes) => void store.set(path, copyOf(bytes)),
    writeText: async (path, text) => void store.set(path, new TextEncoder().encode(text)),
    writeWhole: async (path, bytes) => void store.set(path, copyOf(bytes)),
    copyIn: async (src, dest) => {
      const bytes = store.get(src);
      if (bytes !== undefined) store.set(dest, copyOf(bytes));
    },
    readBytes: async (path) => {
      const bytes = store.get(path);
      if (bytes === undefined) throw new Error(`Missing ${path}`);
      return copyOf(bytes);
    },
    list: async (dir) => {
      const prefix = `${dir}/`;
      const names: string[] = [];
      for (const path of store.keys()) {
        if (!path.startsWith(prefix)) continue;
        const rest = path.slice(prefix.length);
        if (!rest.includes('/')) names.push(rest);
      }
      return names;
    },
    remove: async (path) => void store.delete(path),
    reveal: async (path) => {
      const bytes = store.get(path);
      if (bytes !== undefined) download(baseName(path), bytes);
    },
    dataDir: () => browserDataDir,
    ensureDir: async () => {},
  };
}

/** The type a download is offered as: text is always CSV here. */
export function downloadType(data: string | Uint8Array): string {
  return typeof data === 'string' ? 'text/csv;charset=utf-8' : 'application/octet-stream';
}

/** The type a stored file is opened as. */
export function openType(path: string): string {
  return path.endsWith('.pdf') ? 'application/pdf' : 'application/octet-stream';
}

function blobOf(data: string | Uint8Array, type: string): Blob {
  return new Blob([typeof data === 'string' ? data : copyOf(data)], { type });
}

function downloadFile(name: string, data: string | Uint8Array): void {
  const url = URL.createObjectURL(blobOf(data, downloadType(data)));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  // The download has taken the bytes by then; the URL would otherwise live as long as the page.
  setTimeout(() => URL.revokeObjectURL(url), downloadUrlLifeMs);
}

function openInNewContext(url: string): void {
  window.open(url, '_blank', 'noopener');
}

/** The link beginnings the desktop program opens; anything else could run in this page's origin. */
const openableLinks = ['https://', 'mailto:'];

function pickFileWith(store: Map<string, Uint8Array>, extensions: readonly string[]): Promise<string | null> {
  return new Promise((resolve, reject) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = extensions.map((extension) => `.${extension}`).join(',');
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      if (!file) {
        resolve(null);
        return;
      }
      file.arrayBuffer().then((buffer) => {
        const path = `upload/${file.name}`;
        store.set(path, new Uint8Array(buffer));
        resolve(path);
      }, reject);
    });
    // Closing the chooser without a choice answers like choosing nothing, rather than never.
    input.addEventListener('cancel', () => resolve(null));
    input.click();
  });
}


// ---- the platform -----------------------------------------------------------

/**
 * Builds the browser platform on the database stored in this browser, or on
 * a new, empty one. Rejects when the storage cannot be opened or its image
 * read. Nothing is stored until the first change; the schema is brought up to
 * date by the caller.
 */
export async function createBrowserPlatform(): Promise<Platform> {
  const { db, engine } = await openBrowserDatabase(await readStoredImage());
  const store = new Map<string, Uint8Array>();
  const files = memoryFiles(store, downloadFile);

  const afterChange = delayedSave(() => {
    if (inTransaction(engine)) return false;
    void writeKv(imageKey, db.exportBytes());
    return true;
  });

  return {
    kind: 'browser',
    db,
    files,
    clock: systemClock,
    dbPath: 'Browser storage (development mode)',
    locale: navigator.language ?? '',
    mail: {
      openDraft: async (draft) => {
        openInNewContext(buildMailto(draft));
        return 'mailto';
      },
    },
    extraFont: loadFont,
    fonts: documentFonts(),
    harvestFetch: limitedFetch,
    accountStore: memoryAccountStore(),
    pickFile: ({ extensions }) => pickFileWith(store, extensions),
    pickFolder: async () => `${browserDataDir}/Export`,
    saveAs: async (name, data) => {
      downloadFile(name, data);
      return name;
    },
    openPath: async (path) => {
      const bytes = store.get(path);
      if (bytes !== undefined) openInNewContext(URL.createObjectURL(blobOf(bytes, openType(path))));
    },
    openUrl: async (url) => {
      if (!openableLinks.some((start) => url.startsWith(start))) {
        throw new Error('Only https and mailto links can be opened.');
      }
      openInNewContext(url);
    },
    afterChange,
  };
}

/**
 * An account store that lives only as long as the page: the browser has no
 * protected storage, and a token must not sit in its storage in the clear.
 */
export function memoryAccountStore(): AccountStore {
  let kept: StoredAccount | null = null;
  return {
    load: async () => (kept === null ? null : { ...kept }),
    save: async (record) => {
      kept = record === null ? null : { email: record.email, token: record.token };
    },
  };
}
