// The page's one contract with its surroundings. Business code imports only
// these types; the desktop and browser adapters fill them in.

/** A value bound to a `?` placeholder. The host binds null, integers, doubles and text. */
export type SqlParam = string | number | null;

/** A column value as the engines hand it back (blobs arrive as byte arrays from the host). */
export type SqlValue = string | number | null | Uint8Array | number[];

/** One result row, keyed by column name. */
export type Row = Record<string, SqlValue>;

/** The answer of one statement run through `run`. */
export interface RunResult {
  changes: number;
  lastId: number;
}

/** One statement with its parameters, as `runMany` takes them. */
export type Statement = readonly [sql: string, params: readonly SqlParam[]];

/** Runs one statement at once; the adapter's own binding to its engine. */
export type RawRun = (sql: string, params: readonly SqlParam[]) => Promise<RunResult>;
/** Reads every row of one statement at once. */
export type RawAll = (sql: string, params: readonly SqlParam[]) => Promise<Row[]>;
/** Runs a list of statements in order, stopping at the first failure. */
export type RawBatch = (list: readonly Statement[]) => Promise<void>;
/** Reads every row of each statement of a list, in one call; the first failure is the answer. */
export type RawAllMany = (list: readonly Statement[]) => Promise<Row[][]>;

/**
 * The database as page code sees it. On the platform object every call is
 * queued behind the previous one; inside `tx` the work gets a handle of the
 * same shape whose calls run at once, and it must use only that handle.
 * Failures arrive unchanged: on the desktop a plain message string.
 */
export interface DbHandle {
  run(sql: string, params?: readonly SqlParam[]): Promise<RunResult>;
  /** Rows are typed by the caller; nothing checks them against `T`. */
  all<T extends object = Row>(sql: string, params?: readonly SqlParam[]): Promise<T[]>;
  runMany(list: readonly Statement[]): Promise<void>;
  /**
   * The rows of each statement, in order, read in one call: on the desktop one round trip, with no
   * other statement between them. Rejects with the first failure and answers no rows then.
   */
  allMany<T extends readonly object[][] = Row[][]>(list: readonly Statement[]): Promise<T>;
  tx<T>(work: (tx: DbHandle) => Promise<T>): Promise<T>;
}

/** The page's clock; `today` is the local calendar day as YYYY-MM-DD. */
export interface Clock {
  now(): number;
  today(): string;
}

/** The five per-script fonts that documents fall back to. */
export type ExtraFontName = 'NotoSansArabic' | 'NotoSansHebrew' | 'NotoSansJP' | 'NotoSansSC' | 'NotoSansKR';

/** The two Inter faces every document embeds as its base fonts. */
export interface BaseFonts {
  regular: Uint8Array;
  semibold: Uint8Array;
}

/** An e-mail draft handed to the system mail program. */
export interface MailDraft {
  to: string[];
  cc?: string[];
  subject: string;
  body: string;
  attachmentPath?: string;
  extraAttachments?: string[];
}

/** How a draft reached the user: with attachments, as a link (maybe with files on the clipboard), or dismissed. */
export type MailResult = 'attached' | 'mailto-clipboard' | 'mailto' | 'cancelled';

/** A possible sync folder inside a cloud drive found on this computer. */
export interface SyncPlace {
  folder: string;
  kind: 'OneDrive' | 'Dropbox' | 'Google Drive';
  hasSync: boolean;
}

/** Steps of a set-up or a restore that a later sync pass still has to finish. */
export interface SyncPending {
  /** The wrapped master key still to be written into the folder's vault descriptor. */
  start?: string;
  /** The floor to apply after a restore. */
  replace?: number;
  /** The `replace` value that was pending when a further restore was prepared. */
  before?: number;
}

/**
 * This computer's sync set-up. It holds the vault's master key, so it is kept
 * only through `SyncStore.save`, sealed by the host, and never goes into the
 * database, settings, logs or notices (backups copy the database). The adapter
 * reads only `folder` and stores the rest whole.
 */
export interface SyncRecord {
  /** The sync folder's path, or "tolvar-team:" in a team. */
  folder: string;
  /** The vault id. */
  vault: string;
  /** The 32-byte master key, standard base64. */
  master: string;
  pending?: SyncPending;
}

/** The team membership as the host keeps it, stored whole as JSON text. */
export type TeamRecord = object;

/** One recent time entry offered for restart in the tray menu. */
export interface Recent {
  id: number;
  label: string;
}

/** The whole tray picture, sent whenever it changes. */
export interface TrayInfo {
  running: boolean;
  tooltip: string;
  status: string;
  recent: Recent[];
  keepInTray: boolean;
}

/**
 * The payload of the host event `native`. The host sends only the first two;
 * "navigate" comes from elsewhere, so its route is checked by whoever routes it.
 */
export type NativeEvent =
  | { type: 'toggle-timer' }
  | { type: 'restart'; entryId: number }
  | { type: 'navigate'; route: unknown };

/** The request options that outside HTTP calls use. */
export interface FetchOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  cache?: RequestCache;
  /** Reading the body stops past this many bytes and rejects with `BodyTooLargeError`. */
  maxBytes?: number;
}

/** The part of a fetch response that callers rely on; an HTTP error status is an ordinary response. */
export type FetchResponse = Pick<Response, 'status' | 'statusText' | 'ok' | 'url' | 'headers' | 'text' | 'json' | 'arrayBuffer'>;

/** What tells whether a file changed without reading it. */
export interface FileInfo {
  size: number;
  /** Milliseconds since the epoch. */
  mtime: number;
}

/**
 * What the damaged-database screen needs of the host. It works before the
 * database could be opened, so it stands apart from the rest of the platform.
 */
export interface DatabaseRepair {
  /** The database file's path. */
  readonly dbPath: string;
  readonly files: Required<Pick<PlatformFiles, 'dataDir' | 'ensureDir' | 'list' | 'info' | 'copyIn'>> & Partial<Pick<PlatformFiles, 'readBytes'>>;
  /** The system's locale ("fr-FR"), for the formats of a screen that has no settings to read; "" when unknown. */
  readonly locale?: string;
  /** The backup place's folder, or null when none is chosen. */
  backupPlace(): Promise<string | null>;
  /** PRAGMA quick_check of the open database; a finding also stops the host writing into it. */
  check(): Promise<{ ok: boolean; finding: string }>;
  /** Rejects with the reason when the file at the path would not be restored. */
  checkBackup(path: string): Promise<void>;
  /** Restores the named file of the local Backups folder, keeping the damaged file beside the new one. */
  restore(name: string): Promise<void>;
  /** Keeps the damaged file aside and starts an empty database; answers the kept file's path. */
  startEmpty(): Promise<string>;
}

/** Files inside the allowed places. Paths are absolute as the host gives them. */
export interface PlatformFiles {
  writeBytes(path: string, bytes: Uint8Array): Promise<void>;
  writeText(path: string, text: string): Promise<void>;
  /** Replaces the target as a whole. */
  writeWhole(path: string, bytes: Uint8Array): Promise<void>;
  copyIn(src: string, dest: string): Promise<void>;
  readBytes(path: string): Promise<Uint8Array>;
  /** Entry names directly inside the folder. */
  list(dir: string): Promise<string[]>;
  /** A file's size and modification time, null when it is no file there; only on the desktop. */
  info?(path: string): Promise<FileInfo | null>;
  remove(path: string): Promise<void>;
  /** Shows the item in the file manager. */
  reveal(path: string): Promise<void>;
  /** The data folder's path (not asynchronous). */
  dataDir(): string;
  ensureDir(dir: string): Promise<void>;
}

export interface SyncStore {
  pickFolder(title: string): Promise<string | null>;
  /** Rejects with a parse error when the stored text is not JSON. */
  load(): Promise<SyncRecord | null>;
  save(record: SyncRecord | null): Promise<void>;
  findPlaces(): Promise<SyncPlace[]>;
  usePlace(folder: string): Promise<string>;
}

export interface TeamStore {
  /** Rejects with a parse error when the stored text is not JSON. */
  load(): Promise<TeamRecord | null>;
  save(record: TeamRecord | null): Promise<void>;
}

/** The sign-in to the maker's service as this computer keeps it, sealed by the host. */
export interface StoredAccount {
  email: string;
  /** The bearer token: never put into the database, settings, logs or notices. */
  token: string;
}

export interface AccountStore {
  /** Rejects when the stored record cannot be opened or read. */
  load(): Promise<StoredAccount | null>;
  save(record: StoredAccount | null): Promise<void>;
}

export interface BackupPlace {
  get(): Promise<string | null>;
  pick(title: string): Promise<string | null>;
  forget(): Promise<void>;
}

/** One read of this start and what it answered. */
export interface StartRead {
  statement: Statement;
  rows: Row[];
}

/**
 * What the host reads while the window starts, before the page asks: for each coming day, the
 * reads a start on that day will begin with, for the schema version they were made for. The host
 * holds each answer for the page's first ask of that same statement with those same parameters.
 */
export interface StartReadPlan {
  schema: number;
  days: { day: string; reads: Statement[] }[];
}

/** The desktop's read-ahead of the next start. */
export interface StartReads {
  /** This start's reads and their rows, in order; the record ends when taken. */
  take(): StartRead[];
  save(plan: StartReadPlan): Promise<void>;
}

/**
 * Built once at start and never changed. Optional members exist only on the
 * desktop (`afterChange` only in the browser): test for them before use, and
 * fall back to `pickFolder` when `pickExportFolder` is absent.
 */
export interface Platform {
  readonly kind: 'hosted' | 'browser';
  readonly db: DbHandle;
  readonly files: PlatformFiles;
  readonly clock: Clock;
  readonly dbPath: string;
  /** For example "en-GB"; may be empty. */
  readonly locale: string;
  readonly mail: { openDraft(draft: MailDraft): Promise<MailResult> };
  readonly extraFont: (name: ExtraFontName) => Promise<Uint8Array>;
  readonly fonts: () => Promise<BaseFonts>;
  /** Rejects only when the request cannot be made at all. */
  readonly harvestFetch: (url: string, options?: FetchOptions) => Promise<FetchResponse>;
  readonly pickFile: (options: { title: string; extensions: string[] }) => Promise<string | null>;
  readonly pickFolder: (title: string) => Promise<string | null>;
  readonly pickExportFolder?: (title: string) => Promise<string | null>;
  readonly saveAs: (defaultName: string, data: string | Uint8Array) => Promise<string | null>;
  readonly openPath: (path: string) => Promise<void>;
  readonly openUrl: (url: string) => Promise<void>;
  readonly syncStore?: SyncStore;
  readonly teamStore?: TeamStore;
  /** Sealed by the host on the desktop; in the browser kept in memory only, so a reload signs out. */
  readonly accountStore: AccountStore;
  /** A failure counts as an empty name. */
  readonly computerName?: () => Promise<string>;
  readonly backupPlace?: BackupPlace;
  readonly restoreBackup?: (name: string) => Promise<void>;
  readonly repair?: DatabaseRepair;
  readonly startReads?: StartReads;
  /** Never rejects: answers false when the backdrop could not be set. */
  readonly setBackdrop?: (dark: boolean, followSystem: boolean) => Promise<boolean>;
  readonly idleSeconds?: () => Promise<number>;
  /** Speaks a status text through the window's accessibility bus, for screen readers that do not
   * read the page's live regions. Never rejects. */
  readonly announce?: (text: string, politeness: 'polite' | 'assertive') => Promise<void>;
  readonly setTray?: (info: TrayInfo) => Promise<void>;
  readonly notify?: (title: string, body: string) => Promise<void>;
  /** Rejects when the shortcut cannot be taken; resolves with its unregister function. */
  readonly registerShortcut?: (accelerator: string, handler: () => void) => Promise<() => void>;
  /** Returns the unsubscribe function at once. */
  readonly onNative?: (handler: (event: NativeEvent) => void) => () => void;
  readonly afterChange?: () => void;
}

/** The browser adapter's entry point, loaded only outside the desktop program. */
export type CreateBrowserPlatform = () => Promise<Platform>;

/** The desktop adapter's entry point, loaded only when the host's command bridge is present. */
export type CreateDesktopPlatform = () => Promise<Platform>;
