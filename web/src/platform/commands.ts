// The host's named commands, typed once. The keys and argument names match the
// host's command table exactly, so a misspelt command or argument fails to
// compile instead of failing at run time with "Command … not found".
import type { FileInfo, Row, RunResult, SqlParam, Statement, TrayInfo } from './types';

/** Commands that take no arguments are sent an empty object. */
type NoArgs = Record<string, never>;

/** The draft as the host's mail command reads it. */
export interface HostMailDraft {
  to: string[];
  cc: string[];
  subject: string;
  body: string;
  attachment: string | null;
  extra: string[];
}

/** One cloud-drive place as the host reports it. */
export interface HostSyncPlace {
  kind: 'OneDrive' | 'Dropbox' | 'Google Drive';
  folder: string;
  has_sync: boolean;
}

/** Every host command: what the page sends and what the host answers. */
export interface HostCommands {
  db_run: { args: { sql: string; params: readonly SqlParam[] }; answer: RunResult };
  db_all: { args: { sql: string; params: readonly SqlParam[] }; answer: Row[] };
  announce: { args: { text: string; politeness: 'polite' | 'assertive' }; answer: null };
  reveal: { args: { path: string }; answer: null };
  db_open: { args: { path: string }; answer: null };
  db_path: { args: NoArgs; answer: string };
  list_dir: { args: { path: string }; answer: string[] };
  file_info: { args: { path: string }; answer: FileInfo | null };
  open_url: { args: { url: string }; answer: null };
  set_tray: { args: { info: TrayInfo }; answer: null };
  pick_file: { args: { title: string; extensions: string[] }; answer: string | null };
  sync_load: { args: NoArgs; answer: string | null };
  sync_save: { args: { folder: string | null; secret: string | null }; answer: null };
  team_load: { args: NoArgs; answer: string | null };
  team_save: { args: { record: string | null }; answer: null };
  copy_file: { args: { src: string; dest: string }; answer: null };
  open_path: { args: { path: string }; answer: null };
  db_restore: { args: { name: string }; answer: null };
  db_check: { args: NoArgs; answer: { ok: boolean; finding: string } };
  db_check_backup: { args: { path: string }; answer: null };
  db_start_empty: { args: NoArgs; answer: string };
  write_text: { args: { path: string; text: string }; answer: null };
  ensure_dir: { args: { path: string }; answer: null };
  mail_draft: {
    args: { draft: HostMailDraft; mailto: string };
    answer: 'attached' | 'cancelled' | 'mailto' | 'mailto-clipboard';
  };
  db_run_many: { args: { list: readonly Statement[] }; answer: null };
  db_all_many: { args: { list: readonly Statement[] }; answer: Row[][] };
  pick_folder: { args: { title: string }; answer: string | null };
  save_dialog: { args: { defaultName: string; extension: string }; answer: string | null };
  remove_file: { args: { path: string }; answer: null };
  backup_place: { args: NoArgs; answer: string | null };
  set_backdrop: { args: { dark: boolean; followSystem: boolean | null }; answer: null };
  account_load: { args: NoArgs; answer: string | null };
  account_save: { args: { record: string | null }; answer: null };
  documents_dir: { args: NoArgs; answer: string };
  system_locale: { args: NoArgs; answer: string };
  computer_name: { args: NoArgs; answer: string };
  read_file_b64: { args: { path: string }; answer: string };
  use_sync_place: { args: { folder: string }; answer: string };
  write_file_b64: { args: { path: string; data: string }; answer: null };
  write_whole_b64: { args: { path: string; data: string }; answer: null };
  pick_sync_folder: { args: { title: string }; answer: string | null };
  find_sync_places: { args: NoArgs; answer: HostSyncPlace[] };
  /** The plan as JSON text: the host keeps it as it comes. */
  start_reads_save: { args: { plan: string }; answer: null };
  get_idle_seconds: { args: NoArgs; answer: number };
  pick_backup_place: { args: { title: string }; answer: string | null };
  pick_export_folder: { args: { title: string }; answer: string | null };
  forget_backup_place: { args: NoArgs; answer: null };
}

export type CommandName = keyof HostCommands;
export type CommandArgs<K extends CommandName> = HostCommands[K]['args'];
export type CommandAnswer<K extends CommandName> = HostCommands[K]['answer'];

/** The head of an outside HTTP response, as the shell's fetch hands it over. */
export interface FetchHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
}

/** The shell's own facilities that the page uses, by their full call names. */
export interface ShellFacilities {
  'plugin:http|fetch': {
    args: { url: string; method: string; headers: [string, string][]; body: string | null };
    answer: number;
  };
  'plugin:http|fetch_send': { args: { rid: number }; answer: FetchHead };
  'plugin:http|fetch_read_body': { args: { rid: number }; answer: { data: string; done: boolean } };
  'plugin:http|fetch_cancel_body': { args: { rid: number }; answer: null };
  'plugin:notification|permission_state': { args: NoArgs; answer: 'granted' | 'denied' | 'default' };
  'plugin:notification|request_permission': { args: NoArgs; answer: 'granted' | 'denied' | 'default' };
  'plugin:notification|is_permission_granted': { args: NoArgs; answer: boolean };
  'plugin:notification|notify': { args: { title: string; body: string }; answer: null };
  'plugin:global-shortcut|register': { args: { shortcuts: string[] }; answer: null };
  'plugin:global-shortcut|unregister': { args: { shortcuts: string[] }; answer: null };
}

type Callable = HostCommands & ShellFacilities;

/** One host event as the bridge hands it to a listener. */
export interface BridgeEvent<P = unknown> {
  event: string;
  payload: P;
}

/**
 * The object the desktop program's bridge script puts on the page before any
 * page script runs. `invoke` rejects with the host's sentence as a plain string.
 */
export interface HostBridge {
  invoke(name: string, args: object): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): () => void;
}

declare global {
  interface Window {
    __TOLVAR_IPC__?: HostBridge;
  }
}

/** A typed caller over one bridge: names, arguments and answers checked at compile time. */
export type Invoke = <K extends keyof Callable>(name: K, args: Callable[K]['args']) => Promise<Callable[K]['answer']>;

export function typedInvoke(bridge: HostBridge): Invoke {
  // The answer is the host's JSON, trusted to match its own table.
  return (name, args) => bridge.invoke(name, args) as Promise<never>;
}
