// A team: one data set shared by the accounts of a team at the maker's service.
// This computer keeps one team record (sealed by the host); each sync run works
// out where the computer stands (not on a team, may start it, waiting to be let
// in, on it, removed) and runs the team's pass when it is on. The team's vault
// lives behind the relay, so the ordinary sync engine does all the syncing.
//
// Roles are the service's to enforce. Because `people.role` and the approval
// rows travel like any other row, this computer also keeps its own list of the
// admins the service named, and counts an approval only when one of them made it.

import { base64ToBytes } from '../lib/base64';
import { isInsideFolder, joinPath, pathUnderFolder } from '../lib/paths';
import { getSetting, setSetting } from '../lib/settings';
import type { AccountStore, Clock, DbHandle, PlatformFiles, SyncRecord, SyncStore, TeamStore } from '../platform/types';
import type { JoinRequest, TeamStateValue } from '../app/context';
import { backupNameTime, backupsFolder } from '../backups/backups';
import { listBackupFiles } from '../backups/copies';
import { requireAccount, getAccount, teamRequest, type ServiceContext } from '../service/account';
import { runFolderSync, type SyncContext, type SyncOptions, type SyncResult } from './cycle';
import { claimUnownedRows, mirrorMembers, personKey, setMyPerson, upsertPerson } from './people';
import { SyncProblem } from './problems';
import { relayCall, teamFileStore, teamRoot } from './relay';
import { checkSyncFolder, connectSyncFolder, connectWithRecoveryKey, countLocalData, prepareSyncSetup, wipeSyncedData, type PreparedKey } from './setup';
import { newTeamKeyPair, openSealedKey, sealForMember, type TeamKeyPair } from './teamkeys';

/** This computer's team record. */
export interface TeamRecord {
  team: string;
  email: string;
  /** The team's sync record, null while this computer is not on the team. */
  secret: SyncRecord | null;
  /** Only while asking to join. */
  keyPair?: TeamKeyPair;
  posted?: true;
  /** When this computer took the team's data. */
  joinedAt?: number;
  /** The backup made just before this computer's data was replaced by the team's. */
  beforeTeam?: string;
  /** This account owns the team: its computers keep their data when the service says removed. */
  owner?: true;
}

export interface TeamMember {
  email: string;
  role: string;
  owner?: boolean;
  status: string;
  needsKey?: boolean;
  publicKey?: string;
  pc?: string;
}

/** The team as this account sees it. */
export interface TeamInfo {
  id: string;
  ownerEmail: string;
  owner: boolean;
  role: string;
  status: string;
  denied?: boolean;
  sealed?: string;
  members: TeamMember[];
}

export interface TeamAnswer {
  team: TeamInfo | null;
  removed: boolean;
}

export const notOnTeamYetMessage = "This PC isn't on the team yet, so it can't let anyone in.";
export const onlyOwnerStartsMessage = "Only the team's owner can start the team.";
export const onlyOwnerHasKeyMessage = "Only the team's owner has the team recovery key.";

/** What the team code works on. */
export interface TeamContext {
  db: DbHandle;
  files: PlatformFiles;
  clock: Clock;
  api: ServiceContext;
  /** The signed-in account's sealed token. */
  accountStore: AccountStore;
  store: TeamStore;
  /** The personal sync record, absent on a platform without one. */
  personal: SyncStore | undefined;
  /** Makes a manual database backup and answers its path. */
  backup: () => Promise<string>;
}

const teamCalls = (ctx: TeamContext) => ({ db: ctx.db, accountStore: ctx.accountStore, api: ctx.api });

// ---- the record ----------------------------------------------------------------

function isTeamRecord(value: unknown): value is TeamRecord {
  if (typeof value !== 'object' || value === null) return false;
  const { team, email } = value as Record<string, unknown>;
  return typeof team === 'string' && typeof email === 'string';
}

/** The stored record, or null; a record that cannot be read fails. */
export async function loadTeamRecord(ctx: Pick<TeamContext, 'store'>): Promise<TeamRecord | null> {
  const stored: unknown = await ctx.store.load();
  if (stored === null || stored === undefined) return null;
  if (!isTeamRecord(stored)) throw new Error("This PC's team record can't be read.");
  return stored;
}

/** The record's lasting fields with the given ones; everything else (key pair, posted) is dropped. */
function keptRecord(record: TeamRecord, fields: Partial<TeamRecord>): TeamRecord {
  const next: TeamRecord = { team: record.team, email: record.email, secret: record.secret };
  if (record.joinedAt !== undefined) next.joinedAt = record.joinedAt;
  if (record.beforeTeam !== undefined) next.beforeTeam = record.beforeTeam;
  if (record.owner) next.owner = true;
  return dropUndefined({ ...next, ...fields });
}

function dropUndefined(record: TeamRecord): TeamRecord {
  for (const key of Object.keys(record) as (keyof TeamRecord)[]) if (record[key] === undefined) delete record[key];
  return record;
}

/** Whether the team store holds a record with the team's keys; such a computer never runs a personal pass. */
export async function holdsTeamSecret(ctx: Pick<TeamContext, 'store'>): Promise<boolean> {
  return ((await loadTeamRecord(ctx))?.secret ?? null) !== null;
}

/** The stored record when it is exactly this team's and e-mail's; otherwise a new one takes its place. */
export async function teamRecordFor(ctx: Pick<TeamContext, 'store'>, teamId: string, email: string): Promise<TeamRecord> {
  const stored = await loadTeamRecord(ctx);
  if (stored && stored.team === teamId && stored.email === email) return stored;
  const fresh: TeamRecord = { team: teamId, email, secret: null };
  await ctx.store.save(fresh);
  return fresh;
}

/** `teamRecordFor`, with the owner's mark added whenever the service says this account owns the team. */
async function recordForTeam(ctx: Pick<TeamContext, 'store'>, team: TeamInfo, email: string): Promise<TeamRecord> {
  const record = await teamRecordFor(ctx, team.id, email);
  if (!team.owner || record.owner) return record;
  const marked: TeamRecord = { ...record, owner: true };
  await ctx.store.save(marked);
  return marked;
}

/** The sync context of the team's vault behind the relay; its record is the team record's `secret`. */
export function teamSyncContext(ctx: TeamContext): SyncContext & { store: { pickFolder(): Promise<null> } } {
  return {
    db: ctx.db,
    files: teamFileStore(ctx.files, relayCall(teamCalls(ctx))),
    clock: ctx.clock,
    backup: ctx.backup,
    store: {
      load: async () => (await loadTeamRecord(ctx))?.secret ?? null,
      save: async (secret) => {
        const record = await loadTeamRecord(ctx);
        if (record) await ctx.store.save({ ...record, secret });
      },
      pickFolder: async () => null,
    },
  };
}

// ---- the service ---------------------------------------------------------------

function readTeam(value: unknown): TeamInfo | null {
  if (typeof value !== 'object' || value === null) return null;
  const t = value as Record<string, unknown>;
  if (typeof t.id !== 'string') return null;
  const members = Array.isArray(t.members)
    ? t.members.filter((m): m is TeamMember => typeof m === 'object' && m !== null && typeof (m as TeamMember).email === 'string')
    : [];
  return {
    id: t.id,
    ownerEmail: typeof t.ownerEmail === 'string' ? t.ownerEmail : '',
    owner: t.owner === true,
    role: t.role === 'admin' ? 'admin' : 'member',
    status: typeof t.status === 'string' ? t.status : 'invited',
    ...(t.denied === true ? { denied: true } : {}),
    ...(typeof t.sealed === 'string' ? { sealed: t.sealed } : {}),
    members,
  };
}

export async function getTeam(ctx: TeamContext): Promise<TeamAnswer> {
  const answer = await teamRequest(teamCalls(ctx), 'GET', '/team');
  return { team: readTeam(answer.team), removed: answer.removed === true };
}

export async function inviteMember(ctx: TeamContext, email: string, role: string): Promise<void> {
  await teamRequest(teamCalls(ctx), 'POST', '/team/invite', { email, role });
}

export async function removeMember(ctx: TeamContext, email: string): Promise<void> {
  await teamRequest(teamCalls(ctx), 'POST', '/team/remove', { email });
}

export async function setMemberRole(ctx: TeamContext, email: string, role: string): Promise<void> {
  await teamRequest(teamCalls(ctx), 'POST', '/team/role', { email, role });
}

/** The PCs asking to join, in the order the service lists the members. */
export function askingMembers(team: Pick<TeamInfo, 'members'>): JoinRequest[] {
  return team.members
    .filter((m) => m.needsKey === true && typeof m.publicKey === 'string' && m.publicKey !== '')
    .map((m) => ({ email: m.email, pc: typeof m.pc === 'string' ? m.pc : null, publicKey: m.publicKey! }));
}

/** Hands the team's keys to the asking PC, sealed for its key alone. */
export async function letMemberIn(ctx: TeamContext, request: JoinRequest): Promise<void> {
  const secret = (await loadTeamRecord(ctx))?.secret;
  if (!secret) throw new Error(notOnTeamYetMessage);
  const sealed = await sealForMember(request.publicKey, JSON.stringify({ vault: secret.vault, master: secret.master }));
  await teamRequest(teamCalls(ctx), 'POST', '/team/grant', { email: request.email, publicKey: request.publicKey, sealed });
}

export async function turnMemberDown(ctx: TeamContext, request: JoinRequest): Promise<void> {
  await teamRequest(teamCalls(ctx), 'POST', '/team/deny', { email: request.email, publicKey: request.publicKey });
}

/** Forgets the turned-down key; the next resolve asks again with a new one. */
export async function askAgain(ctx: TeamContext): Promise<void> {
  const record = await loadTeamRecord(ctx);
  if (record) await ctx.store.save(keptRecord(record, { secret: null }));
}

// ---- admins this computer trusts -----------------------------------------------

/** Remembers, on this computer only, whom the service calls an admin. */
async function storeTeamAdmins(db: DbHandle, team: TeamInfo): Promise<void> {
  const admins = [...new Set(team.members.filter((m) => m.role === 'admin').map((m) => personKey(m.email)))].sort();
  const stored = await getSetting<unknown>(db, 'teamAdmins', null);
  if (JSON.stringify(stored) !== JSON.stringify(admins)) await setSetting(db, 'teamAdmins', admins);
}

// ---- where this computer stands --------------------------------------------------

function waitingValue(team: TeamInfo, denied: boolean): TeamStateValue {
  return { kind: 'waiting', admin: team.ownerEmail, ...(team.owner ? { owner: true as const } : {}), ...(denied ? { denied: true as const } : {}) };
}

async function masterFromSeal(record: TeamRecord, team: TeamInfo): Promise<Uint8Array | null> {
  if (team.sealed === undefined || !record.keyPair) return null;
  try {
    const opened: unknown = JSON.parse(await openSealedKey(record.keyPair.priv, team.sealed));
    const master = (opened as { master?: unknown }).master;
    return typeof master === 'string' ? base64ToBytes(master) : null;
  } catch {
    return null;
  }
}

/**
 * Works out this computer's team state; when it is on the team, runs the
 * team's pass with `options`.
 */
export async function resolveTeamState(ctx: TeamContext, options: SyncOptions = {}): Promise<TeamStateValue> {
  const account = await getAccount({ db: ctx.db, store: ctx.accountStore });
  if (!account) return { kind: 'none' };
  const { team, removed } = await getTeam(ctx);
  if (!team) return removed && (await loadTeamRecord(ctx)) !== null ? { kind: 'removed' } : { kind: 'none' };

  await storeTeamAdmins(ctx.db, team);
  let record = await recordForTeam(ctx, team, account.email);
  const sync = teamSyncContext(ctx);

  if (record.secret && team.status !== 'active') {
    record = keptRecord(record, { secret: null, beforeTeam: undefined });
    await ctx.store.save(record);
  }
  if (!record.secret) {
    if (team.status === 'active' && (await checkSyncFolder(sync, teamRoot)) === 'empty') {
      return team.owner ? { kind: 'start' } : waitingValue(team, team.denied === true);
    }
    if (!record.keyPair) {
      record = { ...record, keyPair: await newTeamKeyPair() };
      delete record.posted;
      await ctx.store.save(record);
    }
    const master = await masterFromSeal(record, team);
    if (!master) {
      const unopened = team.sealed !== undefined;
      if (!record.posted || team.status === 'invited' || unopened) {
        await teamRequest(teamCalls(ctx), 'POST', '/team/key', { publicKey: record.keyPair!.pub });
        record = { ...record, posted: true };
        await ctx.store.save(record);
        return waitingValue(team, false);
      }
      return waitingValue(team, team.denied === true);
    }
    try {
      await joinTeamWith(ctx, (context) => connectSyncFolder(context, teamRoot, master));
      return await onTeam(ctx, team, account.email, options);
    } catch (failure) {
      if (failure instanceof SyncProblem && failure.kind === 'waiting') return waitingValue(team, team.denied === true);
      throw failure;
    }
  }
  return onTeam(ctx, team, account.email, options);
}

/** A computer on the team: the members mirrored for admins, the team's pass, this computer's person. */
async function onTeam(ctx: TeamContext, team: TeamInfo, email: string, options: SyncOptions): Promise<TeamStateValue> {
  if (team.role === 'admin') await mirrorMembers(ctx, team);
  const result: SyncResult = await runFolderSync(teamSyncContext(ctx), options);
  await setMyPerson(ctx, email);
  return { kind: 'on', role: team.role, owner: team.owner, result, asking: team.role === 'admin' ? askingMembers(team) : [] };
}

// ---- starting and joining ------------------------------------------------------

/** The owner's first step: the team recovery key to keep, and `finish`. */
export async function startTeam(ctx: TeamContext): Promise<PreparedKey<SyncResult>> {
  const account = await requireAccount({ db: ctx.db, store: ctx.accountStore });
  const { team } = await getTeam(ctx);
  if (!team || !team.owner) throw new Error(onlyOwnerStartsMessage);
  await recordForTeam(ctx, team, account.email);
  return prepareSyncSetup(teamSyncContext(ctx), teamRoot);
}

/** The owner's second step, once the recovery key is kept; run in the sync queue. */
export async function finishTeamStart(ctx: TeamContext, setup: PreparedKey<SyncResult>): Promise<SyncResult> {
  const account = await requireAccount({ db: ctx.db, store: ctx.accountStore });
  const ownerId = await upsertPerson(ctx.db, ctx.clock, { email: account.email, role: 'admin' });
  await claimUnownedRows(ctx.db, ownerId);
  await setSetting(ctx.db, 'myPersonId', ownerId);
  const result = await setup.finish();
  const record = await loadTeamRecord(ctx);
  if (record) await ctx.store.save(keptRecord(record, { secret: record.secret, joinedAt: ctx.clock.now(), owner: true }));
  await ctx.personal?.save(null);
  return result;
}

/**
 * Runs one join step over the team's vault and records the join. A step that
 * fails after its backup still records when and from which backup, so that a
 * later removal knows which backups hold this computer's own data.
 */
export async function joinTeamWith<T>(ctx: TeamContext, step: (context: SyncContext) => Promise<T>): Promise<T> {
  const sync = teamSyncContext(ctx);
  let backedUp: string | undefined;
  let backupMade = false;
  const context: SyncContext = {
    ...sync,
    backup: async () => {
      const path = await sync.backup();
      backupMade = true;
      if (path) backedUp = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
      return path;
    },
  };
  let answer: T;
  try {
    answer = await step(context);
  } catch (failure) {
    if (backupMade) {
      const record = await loadTeamRecord(ctx);
      if (record) {
        await ctx.store.save(dropUndefined({ ...record, joinedAt: ctx.clock.now(), beforeTeam: backedUp ?? record.beforeTeam }));
      }
    }
    throw failure;
  }
  const record = await loadTeamRecord(ctx);
  if (record) {
    await ctx.store.save(keptRecord(record, { secret: record.secret, joinedAt: ctx.clock.now(), beforeTeam: backedUp ?? record.beforeTeam }));
  }
  await ctx.personal?.save(null);
  return answer;
}

/** The owner opens the team's data on a PC with no other team PC to let it in. */
export async function openWithTeamRecoveryKey(ctx: TeamContext, key: string): Promise<SyncResult> {
  const account = await requireAccount({ db: ctx.db, store: ctx.accountStore });
  const { team } = await getTeam(ctx);
  if (!team || !team.owner) throw new Error(onlyOwnerHasKeyMessage);
  await recordForTeam(ctx, team, account.email);
  return joinTeamWith(ctx, (context) => connectWithRecoveryKey(context, teamRoot, key));
}

// ---- after a removal ----------------------------------------------------------

/** What a removal took from this computer. */
export interface RemovedData {
  clients: number;
  projects: number;
  entries: number;
  expenses: number;
  invoices: number;
  files: number;
  backups: number;
  copies: number;
}

export interface ForgetAnswer {
  /** The backup holding this computer's own data from before the team, or null. */
  kept: string | null;
  /** What went, or null when nothing was deleted. */
  deleted: RemovedData | null;
  /** The owner's computer: its data stays. */
  owner: boolean;
}

const nouns: [keyof RemovedData, string, string][] = [
  ['clients', 'client', 'clients'],
  ['projects', 'project', 'projects'],
  ['entries', 'time record', 'time records'],
  ['expenses', 'expense', 'expenses'],
  ['invoices', 'invoice', 'invoices'],
  ['files', 'file', 'files'],
  ['backups', 'backup', 'backups'],
  ['copies', 'backup copy', 'backup copies'],
];

/** "3 clients, 1 project and 1,204 time records"; empty when nothing went. */
export function describeRemovedData(data: RemovedData): string {
  const parts = nouns
    .filter(([key]) => data[key] > 0)
    .map(([key, one, many]) => `${data[key].toLocaleString('en-US')} ${data[key] === 1 ? one : many}`);
  if (parts.length <= 1) return parts.join('');
  return `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`;
}

async function removeQuietly(files: TeamContext['files'], path: string): Promise<boolean> {
  try {
    await files.remove(path);
    return true;
  } catch {
    return false;
  }
}

/**
 * Deletes the team's data after this account was removed: the synced rows and
 * files, and the backups made since joining, here and at the backup place.
 * Nothing is deleted on a computer that never took the team's data, nor on
 * one of the owner's, whose data is the team's own.
 */
export async function forgetTeamData(ctx: TeamContext & { place: string | null }): Promise<ForgetAnswer> {
  const record = await loadTeamRecord(ctx);
  if (!record || record.joinedAt === undefined || record.owner) {
    // The data stays; only the list of admins goes, which belonged to the team.
    await ctx.db.run("delete from settings where key = 'teamAdmins'");
    await ctx.store.save(null);
    return { kept: null, deleted: null, owner: record?.owner === true };
  }
  const joinedAt = record.joinedAt;
  const { files, db } = ctx;
  const dataDir = files.dataDir();
  const counts = await countLocalData(db);

  const paths = await wipeSyncedData(ctx);
  await db.run("delete from settings where key in ('myPersonId', 'teamRole', 'budgetAlertsSent', 'teamAdmins')");

  // Only files inside the data folder: a stored path is the other computers' word.
  const inside = [...new Set(paths)].filter((path) => isInsideFolder(path, dataDir));
  let filesGone = 0;
  for (const path of inside) if (await removeQuietly(files, path)) filesGone++;

  const folder = backupsFolder(files);
  const names = await files.list(folder).catch(() => [] as string[]);
  let backupsGone = 0;
  let newestKept: { name: string; at: number } | null = null;
  let beforeTeamThere = false;
  for (const name of names) {
    const at = backupNameTime(name);
    if (at === null) continue;
    if (name === record.beforeTeam) beforeTeamThere = true;
    if (name !== record.beforeTeam && at >= joinedAt) {
      if (await removeQuietly(files, joinPath(folder, name))) backupsGone++;
    } else if (newestKept === null || at > newestKept.at) {
      newestKept = { name, at };
    }
  }

  let copiesGone = 0;
  if (ctx.place) {
    for (const copy of await listBackupFiles(files, ctx.place)) {
      if (copy.at >= joinedAt && (await removeQuietly(files, copy.path))) copiesGone++;
    }
    for (const path of inside) {
      const under = pathUnderFolder(path, dataDir);
      if (under !== null) await removeQuietly(files, joinPath(ctx.place, 'Files', under));
    }
  }

  const kept = beforeTeamThere && record.beforeTeam !== undefined ? record.beforeTeam : (newestKept?.name ?? null);
  await ctx.store.save(null);
  return { kept, deleted: { ...counts, files: filesGone, backups: backupsGone, copies: copiesGone }, owner: false };
}
