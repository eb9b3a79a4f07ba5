// The sync folder: its vault descriptor, the change files and heads each device
// writes, and reading the other devices' changes from given positions. The
// folder is reached only through `files`, so the same code serves a cloud-drive
// folder and the team's virtual folder behind the relay. No file has two
// writers: change files and heads carry their writer's device id.

import { joinPath } from '../lib/paths';
import type { PlatformFiles } from '../platform/types';
import { vaultTagLabel } from './labels';
import type { SyncOp } from './model';
import { syncProblem } from './problems';
import { openBlob, plain, randomBytes, sealBlob, type SyncKeys } from './seal';

/** The file operations sync uses on its folder; `info` only where the folder can tell it. */
export type SyncFolderFiles = Pick<PlatformFiles, 'list' | 'readBytes' | 'writeWhole' | 'ensureDir' | 'remove' | 'info'>;

export const vaultFileName = 'vault.json';
export const changesFolder = 'changes';
export const headsFolder = 'heads';
export const filesFolder = 'files';
export const sealedExtension = '.tol';

/** The folder format this version reads and writes. */
export const folderFormat = 1;

/** The vault descriptor. */
export interface VaultDescriptor {
  format: number;
  /** The vault id. */
  vault: string;
  /** The master key wrapped under the recovery key. */
  key: string;
}

/** The content of a change file. */
export interface ChangeFileBody {
  /** The writer's floor when the body was made (ms). */
  f: number;
  o: SyncOp[];
  /** Snapshots and folds only: per other device, the position up to which its operations are contained. */
  k?: Record<string, number>;
}

/** A device's head: its floor, its own last sequence number and its read positions of the others. */
export interface DeviceHead {
  f: number;
  to: number;
  k: Record<string, number>;
}

/** A listed change file: one device's operations from..to. */
export interface ChangeFileInfo {
  name: string;
  device: string;
  from: number;
  to: number;
}

const encoder = new TextEncoder();

function decodeUtf8(bytes: Uint8Array): string {
  return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isNumberMap(value: unknown): value is Record<string, number> {
  return isRecord(value) && Object.values(value).every((n) => typeof n === 'number');
}

// Through a Blob stream and a Response the stream's own failures reach only the
// awaited result, so a damaged body leaves no unhandled rejection behind.
async function through(bytes: Uint8Array, transform: CompressionStream | DecompressionStream): Promise<Uint8Array> {
  const stream = new Blob([plain(bytes)]).stream().pipeThrough(transform);
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

const gzip = (bytes: Uint8Array) => through(bytes, new CompressionStream('gzip'));
const gunzip = (bytes: Uint8Array) => through(bytes, new DecompressionStream('gzip'));

// ---- the vault descriptor ---------------------------------------------------

/**
 * The folder's vault descriptor, or null when it cannot be read (missing, or
 * still empty while the cloud app brings it down). A file that is there but is
 * not JSON or lacks its fields raises the `vault` problem: the folder is
 * there, its descriptor is damaged. A newer format raises the `update`
 * problem, even when the rest is missing.
 */
export async function readVault(files: SyncFolderFiles, folder: string): Promise<VaultDescriptor | null> {
  let bytes: Uint8Array;
  try {
    bytes = await files.readBytes(joinPath(folder, vaultFileName));
  } catch {
    return null;
  }
  if (bytes.length === 0) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(decodeUtf8(bytes));
  } catch {
    throw syncProblem('vault');
  }
  if (!isRecord(parsed)) throw syncProblem('vault');
  const { format, vault, key } = parsed;
  if (typeof format !== 'number' || typeof vault !== 'string') throw syncProblem('vault');
  if (format > folderFormat) throw syncProblem('update');
  if (typeof key !== 'string') throw syncProblem('vault');
  return { format, vault, key };
}

export async function writeVault(files: SyncFolderFiles, folder: string, vault: string, key: string): Promise<void> {
  const descriptor: VaultDescriptor = { format: folderFormat, vault, key };
  await files.writeWhole(joinPath(folder, vaultFileName), encoder.encode(JSON.stringify(descriptor)));
}

// ---- device ids -------------------------------------------------------------

const deviceAlphabet = 'abcdefghijklmnopqrstuvwxyz234567';

function deviceChars(bytes: Uint8Array): string {
  return Array.from(bytes, (byte) => deviceAlphabet[byte & 31]).join('');
}

/** The 4 characters that start every device id of the vault. */
export async function vaultTag(vault: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', encoder.encode(vaultTagLabel + vault));
  return deviceChars(new Uint8Array(digest, 0, 4));
}

/** A new device id: the vault's tag and 6 random characters. */
export async function newDeviceId(vault: string): Promise<string> {
  return (await vaultTag(vault)) + deviceChars(randomBytes(6));
}

// ---- change files -----------------------------------------------------------

/** Sequence numbers have 8 digits in file names; a larger one would never be listed. */
export const lastSequenceNumber = 99_999_999;

function sequenceText(n: number): string {
  if (!Number.isInteger(n) || n < 1 || n > lastSequenceNumber) {
    throw new RangeError(`A change file number must be a whole number from 1 to ${lastSequenceNumber}.`);
  }
  return String(n).padStart(8, '0');
}

/** "<device>-<from>-<to>.tol", both numbers as 8 digits. */
export function changeFileName(device: string, from: number, to: number): string {
  return `${device}-${sequenceText(from)}-${sequenceText(to)}${sealedExtension}`;
}

const changeFilePattern = /^([a-z0-9]{10})-(\d{8})-(\d{8})\.tol$/;
const headPattern = /^([a-z0-9]{10})\.tol$/;

/**
 * The change files of the devices whose id starts with the prefix, in the
 * listing's order. Anything else in the folder (other vaults' files, a cloud
 * client's temporary copies, foreign files) is left out.
 */
export async function listChangeFiles(files: SyncFolderFiles, folder: string, prefix = ''): Promise<ChangeFileInfo[]> {
  const listed: ChangeFileInfo[] = [];
  for (const name of await files.list(joinPath(folder, changesFolder))) {
    const match = changeFilePattern.exec(name);
    if (!match) continue;
    const device = match[1]!;
    const from = Number(match[2]);
    const to = Number(match[3]);
    if (device.startsWith(prefix) && from >= 1 && from <= to) listed.push({ name, device, from, to });
  }
  return listed;
}

/** Gzips the body, seals it under the file's own name and writes it whole, replacing a file of that name. */
export async function writeChangeFile(
  files: SyncFolderFiles,
  folder: string,
  keys: Pick<SyncKeys, 'changes'>,
  name: string,
  json: string,
): Promise<void> {
  const sealed = await sealBlob(keys.changes, name, await gzip(encoder.encode(json)));
  await files.writeWhole(joinPath(folder, changesFolder, name), sealed);
}

function isChangeFileBody(value: unknown): value is ChangeFileBody {
  return (
    isRecord(value) &&
    typeof value.f === 'number' &&
    Array.isArray(value.o) &&
    (value.k === undefined || isNumberMap(value.k))
  );
}

/** The body of a change file, or null when it is missing, damaged, sealed under another key or not a body. */
export async function readChangeFile(
  files: SyncFolderFiles,
  folder: string,
  keys: Pick<SyncKeys, 'changes'>,
  name: string,
): Promise<ChangeFileBody | null> {
  let sealed: Uint8Array;
  try {
    sealed = await files.readBytes(joinPath(folder, changesFolder, name));
  } catch {
    return null;
  }
  return openChangeFile(keys, name, sealed);
}

/** The body in a change file's bytes, or null when they are damaged, sealed under another key or not a body. */
export async function openChangeFile(keys: Pick<SyncKeys, 'changes'>, name: string, sealed: Uint8Array): Promise<ChangeFileBody | null> {
  try {
    const body: unknown = JSON.parse(decodeUtf8(await gunzip(await openBlob(keys.changes, name, sealed))));
    return isChangeFileBody(body) ? body : null;
  } catch {
    return null;
  }
}

// ---- heads ------------------------------------------------------------------

/** The name a device's head is sealed under. */
export function headName(device: string): string {
  return `head:${device}`;
}

function isDeviceHead(value: unknown): value is DeviceHead {
  return isRecord(value) && typeof value.f === 'number' && typeof value.to === 'number' && isNumberMap(value.k);
}

async function readHead(
  files: SyncFolderFiles,
  folder: string,
  keys: Pick<SyncKeys, 'changes'>,
  name: string,
  device: string,
): Promise<DeviceHead | null> {
  try {
    const sealed = await files.readBytes(joinPath(folder, headsFolder, name));
    const head: unknown = JSON.parse(decodeUtf8(await openBlob(keys.changes, headName(device), sealed)));
    return isDeviceHead(head) ? head : null;
  } catch {
    return null;
  }
}

/** The heads of the devices whose id starts with the prefix; a head that cannot be read maps to null. */
export async function readHeads(
  files: SyncFolderFiles,
  folder: string,
  keys: Pick<SyncKeys, 'changes'>,
  prefix: string,
): Promise<Map<string, DeviceHead | null>> {
  const names = (await files.list(joinPath(folder, headsFolder))).flatMap((name) => {
    const device = headPattern.exec(name)?.[1];
    return device !== undefined && device.startsWith(prefix) ? [{ name, device }] : [];
  });
  const heads = await Promise.all(names.map(({ name, device }) => readHead(files, folder, keys, name, device)));
  return new Map(names.map(({ device }, i) => [device, heads[i] ?? null]));
}

// ---- reading the other devices ----------------------------------------------

/** Whether one device's files hold every number from `from` + 1 to `to`. */
export function coversRange(list: readonly Pick<ChangeFileInfo, 'from' | 'to'>[], from: number, to: number): boolean {
  let p = from;
  while (p < to) {
    let reach = 0;
    for (const file of list) if (file.from <= p + 1 && file.to > reach) reach = file.to;
    if (reach <= p) return false;
    p = reach;
  }
  return true;
}

/** The listed files by device, devices in listing order. */
export function filesByDevice(list: readonly ChangeFileInfo[]): Map<string, ChangeFileInfo[]> {
  const byDevice = new Map<string, ChangeFileInfo[]>();
  for (const file of list) {
    const theirs = byDevice.get(file.device);
    if (theirs) theirs.push(file);
    else byDevice.set(file.device, [file]);
  }
  return byDevice;
}

/** How long a change file that failed to be read and has not changed since is left alone. */
export const unreadableRetryMs = 3_600_000;

/**
 * How many unchanged files whose hour is up one read tries again. The rest
 * wait for the following passes, which come every minute: a folder that has
 * gathered many damaged files would otherwise read them all in one pass, in
 * front of the new file behind them.
 */
export const unreadableRetriesPerRead = 1;

/** A change file that could not be read, as the folder described it then. */
export interface UnreadableFile {
  size: number;
  mtime: number;
  /** When it was tried. */
  at: number;
}

// How a file looks where the folder cannot tell its size or time.
const undetailed = { size: -1, mtime: -1 };

/** What a computer remembers between passes of the change files it could not read, by path. */
export interface UnreadableMemory {
  files: Map<string, UnreadableFile>;
  now: number;
}

export interface OtherDevicesRead {
  /** Every operation read, in reading order. */
  ops: SyncOp[];
  /** The positions that moved, device to number. */
  read: Map<string, number>;
  /** Devices with a file ending above their position that could not be read yet. */
  waiting: string[];
  /** The highest floor of the files read; 0 when none was read. */
  floor: number;
}

/**
 * Reads the other devices' operations beyond their positions (device -> the
 * number up to which its operations are merged). For each device the readable
 * file reaching furthest is read next; a snapshot's or fold's `k` moves other
 * devices past what it already contains, which can call for another pass.
 * With `memory`, a file that could not be read before is tried again only once
 * its size or modification time changed (the cloud app wrote on), or an hour
 * later, and then only `unreadableRetriesPerRead` of them in one call: a large
 * damaged file would otherwise be read whole at every pass.
 * With `sink`, each file read goes there, with its sealed bytes and the share
 * of the listed numbers read so far, and `ops` stays empty: a first sync over
 * years of history then holds the folder's compressed bytes rather than every
 * operation at once.
 */
export async function readOtherDevices(
  files: SyncFolderFiles,
  folder: string,
  keys: Pick<SyncKeys, 'changes'>,
  list: readonly ChangeFileInfo[],
  positions: ReadonlyMap<string, number>,
  ownDevice: string | null,
  memory?: UnreadableMemory,
  sink?: (file: ChangeFileInfo, sealed: Uint8Array, body: ChangeFileBody, share: number) => void,
): Promise<OtherDevicesRead> {
  const byDevice = filesByDevice(list);
  if (ownDevice !== null) byDevice.delete(ownDevice);
  // Furthest first, once: each step's candidates keep this order.
  for (const deviceFiles of byDevice.values()) deviceFiles.sort((a, b) => b.to - a.to);
  const read = new Map<string, number>();
  const position = (device: string) => read.get(device) ?? positions.get(device) ?? 0;
  // A file that failed once in this call would fail again.
  const unreadable = new Set<string>();
  const ops: SyncOp[] = [];
  let floor = 0;
  const pathOf = (file: ChangeFileInfo) => joinPath(folder, changesFolder, file.name);
  let retries = unreadableRetriesPerRead;
  const reach = [...byDevice].map(([device, deviceFiles]) => [device, deviceFiles[0]?.to ?? 0] as const);
  const total = reach.reduce((sum, [, to]) => sum + to, 0);
  const shareRead = () => (total === 0 ? 1 : reach.reduce((sum, [device, to]) => sum + Math.min(position(device), to), 0) / total);
  if (memory) {
    const listed = new Set(list.map(pathOf));
    for (const path of [...memory.files.keys()]) if (!listed.has(path)) memory.files.delete(path);
  }
  /** The file's body; null when it cannot be read, or is left alone as it failed before unchanged. */
  let lastSealed: Uint8Array | null = null;
  const tryFile = async (file: ChangeFileInfo): Promise<ChangeFileBody | null> => {
    const path = pathOf(file);
    if (!memory) {
      lastSealed = await files.readBytes(path).catch(() => null);
      return lastSealed && openChangeFile(keys, file.name, lastSealed);
    }
    // Described before reading, so a write that ends during the read still counts as a change.
    // A folder that cannot describe its files (the team's relay) shows every file as unchanged.
    const info = files.info ? await files.info(path).catch(() => null) : undetailed;
    const seen = memory.files.get(path);
    if (info && seen && info.size === seen.size && info.mtime === seen.mtime) {
      if (memory.now - seen.at < unreadableRetryMs || retries === 0) return null;
      retries--;
    }
    const sealed = await files.readBytes(path).catch(() => null);
    lastSealed = sealed;
    const body = sealed && (await openChangeFile(keys, file.name, sealed));
    // There, a file that could not be fetched may come at the next pass, while one fetched
    // damaged waits its hour as an unchanged file does.
    if (body || !info || (info === undetailed && !sealed)) memory.files.delete(path);
    else memory.files.set(path, { size: info.size, mtime: info.mtime, at: memory.now });
    return body;
  };

  for (let again = true; again; ) {
    again = false;
    for (const [device, deviceFiles] of byDevice) {
      for (;;) {
        const at = position(device);
        const candidates = deviceFiles.filter((file) => file.from <= at + 1 && file.to > at && !unreadable.has(file.name));
        let taken: { file: ChangeFileInfo; body: ChangeFileBody } | null = null;
        for (const file of candidates) {
          const body = await tryFile(file);
          if (body) {
            taken = { file, body };
            break;
          }
          unreadable.add(file.name);
        }
        if (!taken) break;
        read.set(device, taken.file.to);
        if (sink) sink(taken.file, lastSealed!, taken.body, shareRead());
        else for (const op of taken.body.o) ops.push(op);
        floor = Math.max(floor, taken.body.f);
        for (const [other, n] of Object.entries(taken.body.k ?? {})) {
          if (other === ownDevice || n <= position(other)) continue;
          read.set(other, n);
          again = true;
        }
      }
    }
  }

  const waiting = [...byDevice]
    .filter(([device, deviceFiles]) => deviceFiles.some((file) => file.to > position(device)))
    .map(([device]) => device);
  return { ops, read, waiting, floor };
}
