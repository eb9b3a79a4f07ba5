// A team over the service double: computers from the sync harness, each with
// its own database, data folder, sync record, team record and account.
import { access, mkdir, rm, writeFile } from 'node:fs/promises';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startMakerDouble, type MakerDouble } from '../../../e2e/maker-double.mjs';
import { teamState } from '../app/context';
import { joinPath } from '../lib/paths';
import { getSetting } from '../lib/settings';
import type { Platform } from '../platform/types';
import { backupStamp } from '../backups/backups';
import { placeBackupName } from '../backups/copies';
import { watchToasts } from '../settings/place-testing';
import { signOut } from '../service/account';
import { syncContext } from './context';
import { prepareRestoreForSync } from './cycle';
import { newTeamKeyPair } from './teamkeys';
import { isVerifiedAdmin } from '../people/identity';
import { approveWeek, listWeeksToApprove } from '../tracking/weeks';
import { gustoHours } from '../reports/gusto';
import { syncDevices, type SyncDevices } from './harness-testing';
import { teamPc, type TeamPc } from './team-testing';
import { resetSyncScheduler, runSync } from './scheduler';
import {
  askAgain,
  finishTeamStart,
  forgetTeamData,
  joinTeamWith,
  letMemberIn,
  loadTeamRecord,
  resolveTeamState,
  startTeam,
  teamRecordFor,
  turnMemberDown,
  type TeamRecord,
} from './team';

let maker: MakerDouble;
let open: SyncDevices | undefined;
beforeAll(async () => {
  maker = await startMakerDouble();
});
afterAll(() => maker.close());
afterEach(async () => {
  resetSyncScheduler();
  await open?.close();
  open = undefined;
});

async function pcs(count: number): Promise<TeamPc[]> {
  open = await syncDevices(count);
  return open.devices.map((device) => teamPc(device, maker));
}

// The double keeps its teams for the whole file: each test has its own people.
let owner = '';
let bo = '';
let people = 0;
beforeEach(() => {
  maker.reset();
  people++;
  owner = `owner${people}@studio.test`;
  bo = `bo${people}@studio.test`;
});
const clients = async (pc: TeamPc) => (await pc.device.db.all<{ name: string }>('select name from clients order by name')).map((r) => r.name);

/** A starts the team with its client; B (invited) is let in and joins. */
async function startedTeam(a: TeamPc, b: TeamPc) {
  const id = maker.seedTeam(owner, [{ email: bo, status: 'invited' }]);
  await a.signIn(owner);
  await b.signIn(bo);
  await a.device.db.run("insert into clients(name) values ('Acme Widgets')");
  await b.device.db.run("insert into clients(name) values ('Bo Solo')");
  await a.device.stampChanges();
  expect(await resolveTeamState(a.ctx)).toEqual({ kind: 'start' });
  await finishTeamStart(a.ctx, await startTeam(a.ctx));
  expect(await resolveTeamState(b.ctx)).toEqual({ kind: 'waiting', admin: owner });
  const onA = await resolveTeamState(a.ctx);
  if (onA?.kind !== 'on') throw new Error('A is not on the team');
  await letMemberIn(a.ctx, onA.asking[0]!);
  b.device.clock.set(b.device.clock.now() + 60_000);
  expect(await resolveTeamState(b.ctx)).toMatchObject({ kind: 'on', role: 'member', owner: false, asking: [] });
  return { id, asking: onA.asking };
}

describe('starting a team and letting PCs in', () => {
  it('walks the owner, an invited member and the owner’s second PC through start, waiting, let in, turn down and ask again', async () => {
    const [a, b, c] = (await pcs(3)) as [TeamPc, TeamPc, TeamPc];
    const { asking } = await startedTeam(a, b);
    expect(asking).toEqual([{ email: bo, pc: 'PC-b', publicKey: expect.any(String) }]);
    expect(a.record()).toMatchObject({ secret: { folder: 'tolvar-team:' }, joinedAt: expect.any(Number), owner: true });
    expect(a.device.store.record).toBeNull();

    // B took the team's data; its own is in the backup named in the record.
    expect(await clients(b)).toEqual(['Acme Widgets']);
    const joined = b.record()!;
    expect(joined.beforeTeam).toMatch(/^tolvar-.*-manual\.db$/);
    expect(joined.keyPair).toBeUndefined();
    await access(joinPath(b.device.dataDir, 'Backups', joined.beforeTeam!));

    // Changes travel both ways through the team's passes.
    await b.device.db.run("insert into clients(name) values ('Bo Client')");
    await b.device.stampChanges();
    await resolveTeamState(b.ctx);
    await resolveTeamState(a.ctx);
    expect(await clients(a)).toEqual(['Acme Widgets', 'Bo Client']);

    // The owner's second PC waits as the owner; A keeps its secret.
    await c.signIn(owner);
    expect(await resolveTeamState(c.ctx)).toEqual({ kind: 'waiting', admin: owner, owner: true });
    expect(c.record()).toMatchObject({ posted: true, keyPair: expect.anything(), owner: true });
    const seen = await resolveTeamState(a.ctx);
    if (seen?.kind !== 'on') throw new Error('A is not on the team');
    expect(a.record()!.secret).not.toBeNull();
    const request = seen.asking.find((r) => r.pc === 'PC-c')!;
    await turnMemberDown(a.ctx, request);
    expect(await resolveTeamState(c.ctx)).toEqual({ kind: 'waiting', admin: owner, owner: true, denied: true });
    const oldKey = c.record()!.keyPair!.pub;
    await askAgain(c.ctx);
    expect(await resolveTeamState(c.ctx)).toEqual({ kind: 'waiting', admin: owner, owner: true });
    expect(c.record()!.keyPair!.pub).not.toBe(oldKey);
    // The turned-down key is gone for good: only the new one can be let in.
    const again = await resolveTeamState(a.ctx);
    if (again?.kind !== 'on') throw new Error('A is not on the team');
    await letMemberIn(a.ctx, again.asking.find((r) => r.pc === 'PC-c')!);
    expect(await resolveTeamState(c.ctx)).toMatchObject({ kind: 'on', role: 'admin', owner: true });
    expect(await clients(c)).toEqual(['Acme Widgets', 'Bo Client']);
  });

  it.each([
    [
      'a member set back to invited loses the secret, keeps joinedAt, posts a new key and waits',
      async (a: TeamPc, b: TeamPc) => {
        await startedTeam(a, b);
        const joinedAt = b.record()!.joinedAt;
        maker.answer('/team', { status: 200, body: { team: { ...(await teamAs(b)), status: 'invited', sealed: undefined } } });
        expect(await resolveTeamState(b.ctx)).toEqual({ kind: 'waiting', admin: owner });
        maker.reset();
        expect(b.record()).toMatchObject({ secret: null, joinedAt, posted: true });
        expect(b.record()!.beforeTeam).toBeUndefined();
      },
    ],
    [
      'a key sealed for an older key pair posts the key again and waits without denied',
      async (a: TeamPc, b: TeamPc) => {
        maker.seedTeam(owner, [{ email: bo, status: 'invited' }]);
        await a.signIn(owner);
        await b.signIn(bo);
        await finishTeamStart(a.ctx, await startTeam(a.ctx));
        await resolveTeamState(b.ctx);
        const onA = await resolveTeamState(a.ctx);
        if (onA?.kind !== 'on') throw new Error('A is not on the team');
        await letMemberIn(a.ctx, onA.asking[0]!);
        const old = b.record()!.keyPair!.pub;
        await askAgain(b.ctx);
        await b.ctx.store.save({ ...b.record()!, keyPair: await newTeamKeyPair(), posted: true });
        expect(await resolveTeamState(b.ctx)).toEqual({ kind: 'waiting', admin: owner });
        expect(b.record()!.keyPair!.pub).not.toBe(old);
        expect(maker.requestsTo('/team/key').length).toBeGreaterThanOrEqual(2);
      },
    ],
    [
      'a member on an active team with an empty folder waits and posts no key',
      async (a: TeamPc, b: TeamPc) => {
        maker.seedTeam(owner, [{ email: bo, status: 'active' }]);
        await a.signIn(owner);
        await b.signIn(bo);
        expect(await resolveTeamState(b.ctx)).toEqual({ kind: 'waiting', admin: owner });
        expect(b.record()).toEqual({ team: expect.any(String), email: bo, secret: null });
        expect(maker.requestsTo('/team/key')).toHaveLength(0);
      },
    ],
    [
      'a removed PC that only asked keeps all its data and backups; only its record goes',
      async (a: TeamPc, b: TeamPc) => {
        maker.seedTeam(owner, [{ email: bo, status: 'invited' }]);
        await a.signIn(owner);
        await b.signIn(bo);
        await b.device.db.run("insert into clients(name) values ('Bo Solo')");
        await finishTeamStart(a.ctx, await startTeam(a.ctx));
        await resolveTeamState(b.ctx);
        const backup = await putBackup(b, b.device.clock.now() + 1000);
        await removeBo(a);
        expect(await resolveTeamState(b.ctx)).toEqual({ kind: 'removed' });
        expect(await forgetTeamData({ ...b.ctx, place: null })).toEqual({ kept: null, deleted: null, owner: false });
        expect(b.record()).toBeNull();
        expect(await getSetting(b.device.db, 'teamAdmins', null)).toBeNull();
        expect(await clients(b)).toEqual(['Bo Solo']);
        await access(backup);
      },
    ],
    [
      'a join whose first pass fails records joinedAt and beforeTeam, keeps the key, and the next resolve finishes it',
      async (a: TeamPc, b: TeamPc) => {
        maker.seedTeam(owner, [{ email: bo, status: 'invited' }]);
        await a.signIn(owner);
        await b.signIn(bo);
        await finishTeamStart(a.ctx, await startTeam(a.ctx));
        await resolveTeamState(b.ctx);
        const onA = await resolveTeamState(a.ctx);
        if (onA?.kind !== 'on') throw new Error('A is not on the team');
        await letMemberIn(a.ctx, onA.asking[0]!);
        const before = b.record()!;
        await expect(
          joinTeamWith(b.ctx, async (context) => {
            await context.backup();
            throw new Error("Tolvar couldn't reach its server.");
          }),
        ).rejects.toThrow("couldn't reach");
        expect(b.record()).toMatchObject({ keyPair: before.keyPair, posted: true, joinedAt: expect.any(Number), beforeTeam: expect.stringMatching(/-manual\.db$/) });
        expect(await resolveTeamState(b.ctx)).toMatchObject({ kind: 'on' });
        expect(b.record()!.keyPair).toBeUndefined();
      },
    ],
  ])('%s', async (_name, run) => {
    const [a, b] = (await pcs(2)) as [TeamPc, TeamPc];
    await run(a, b);
  });

  it('keeps the record of this team and e-mail and replaces any other', async () => {
    const [a] = (await pcs(1)) as [TeamPc];
    await a.ctx.store.save({ team: 't1', email: 'Ana@x.test', secret: null, joinedAt: 5, owner: true });
    expect(await teamRecordFor(a.ctx, 't1', 'Ana@x.test')).toMatchObject({ joinedAt: 5 });
    expect(await teamRecordFor(a.ctx, 't1', 'ana@x.test')).toEqual({ team: 't1', email: 'ana@x.test', secret: null });
    await a.ctx.store.save({ nonsense: true });
    await expect(loadTeamRecord(a.ctx)).rejects.toThrow("can't be read");
  });
});

/** The team as the double shows it to this PC's account. */
async function teamAs(pc: TeamPc) {
  const token = (await pc.accountStore.load())!.token;
  const answer = await fetch(`${maker.origin}/team`, { headers: { authorization: `Bearer ${token}` } });
  return ((await answer.json()) as { team: Record<string, unknown> }).team;
}

async function removeBo(a: TeamPc) {
  const token = (await a.accountStore.load())!.token;
  await fetch(`${maker.origin}/team/remove`, {
    method: 'POST',
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ email: bo }),
  });
}

async function putBackup(pc: TeamPc, at: number, suffix = ''): Promise<string> {
  const folder = joinPath(pc.device.dataDir, 'Backups');
  await mkdir(folder, { recursive: true });
  const path = joinPath(folder, `tolvar-${backupStamp(at)}${suffix}.db`);
  await writeFile(path, 'old');
  return path;
}

const exists = (path: string) => access(path).then(
  () => true,
  () => false,
);

describe('the team step in every run', () => {
  it('never makes the personal pass on a member that signed out or met a 401, and syncs again once signed in', async () => {
    const [a, b] = (await pcs(2)) as [TeamPc, TeamPc];
    await startedTeam(a, b);
    const snapshot = async () => [
      await b.device.db.all('select * from sync_state'),
      await b.device.db.all('select uid, data, ts from sync_rows order by uid'),
    ];
    await runSync(b.platform);
    const before = await snapshot();
    const role = await getSetting(b.device.db, 'teamRole', null);
    expect(role).toBe('member');

    await signOut(b.ctx.api, { db: b.device.db, store: b.accountStore });
    await runSync(b.platform);
    await runSync(b.platform);
    expect(await snapshot()).toEqual(before);
    expect(await getSetting(b.device.db, 'teamRole', null)).toBe('member');

    await b.signIn(bo);
    maker.answer('/team', { status: 401, body: {} });
    await runSync(b.platform);
    maker.reset();
    await runSync(b.platform);
    await runSync(b.platform);
    expect(await snapshot()).toEqual(before);

    await b.signIn(bo);
    await a.device.db.run("insert into clients(name) values ('After')");
    await a.device.stampChanges();
    await runSync(a.platform);
    await runSync(b.platform);
    expect(await clients(b)).toContain('After');
    expect(teamState.value).toMatchObject({ kind: 'on' });
  });

  it('announces a join request once per key, however many runs see it', async () => {
    const [a, b] = (await pcs(2)) as [TeamPc, TeamPc];
    maker.seedTeam(owner, [{ email: bo, status: 'invited' }]);
    await a.signIn(owner);
    await b.signIn(bo);
    await finishTeamStart(a.ctx, await startTeam(a.ctx));
    teamState.value = { kind: 'on', role: 'admin', owner: true, result: null, asking: [] };
    await runSync(b.platform);
    await runSync(a.platform);
    await runSync(a.platform);
    expect(a.notified).toEqual([
      `Someone wants to join your team: ${bo} is asking to join from PC-b. Open Tolvar to let them in or turn them down.`,
    ]);
  });

  it('lets a restore on the team prepare the team’s record, so the restored data wins on every PC', async () => {
    const [a, b] = (await pcs(2)) as [TeamPc, TeamPc];
    await startedTeam(a, b);
    await runSync(a.platform);
    const old = a.device.image();
    await a.device.db.run("insert into clients(name) values ('Added later')");
    await runSync(a.platform);
    await runSync(b.platform);
    expect(await clients(b)).toContain('Added later');

    await runSync(a.platform);
    await prepareRestoreForSync(syncContext(a.platform));
    expect((a.record()!.secret as { pending?: { replace?: number } }).pending?.replace).toEqual(expect.any(Number));
    await a.device.restore(old);
    a.device.clock.set(a.device.clock.now() + 60_000);
    b.device.clock.set(b.device.clock.now() + 60_000);
    await runSync(a.platform);
    await runSync(b.platform);
    expect(await clients(a)).not.toContain('Added later');
    expect(await clients(b)).not.toContain('Added later');
  });
});

describe('approvals on a team', () => {
  it('counts an approval only when someone the service calls an admin made it', async () => {
    const [a, b] = (await pcs(2)) as [TeamPc, TeamPc];
    await startedTeam(a, b);
    await runSync(a.platform);
    await runSync(b.platform);
    expect(await getSetting(a.device.db, 'teamAdmins', null)).toEqual([owner]);
    const idOn = async (pc: TeamPc) => (await pc.device.db.all<{ id: number }>('select id from people where email = ?', [bo]))[0]!.id;

    // B approves its own week by SQL and makes itself an admin in the shared rows.
    const boHere = await idOn(b);
    const project = await b.device.db.run("insert into projects(client_id, name) select id, 'Site' from clients");
    const task = await b.device.db.run("insert into tasks(name) values ('Build')");
    await b.device.db.run("insert into time_entries(project_id, task_id, spent_date, seconds, person_id) values (?, ?, '2026-03-03', 7200, ?)", [
      project.lastId,
      task.lastId,
      boHere,
    ]);
    await b.device.db.run(
      "insert into timesheet_weeks(person_id, week_start, status, submitted_at, decider_id, decided_at, created_at, updated_at) values (?, '2026-03-02', 'approved', 1, ?, 2, 1, 2)",
      [boHere, boHere],
    );
    await b.device.db.run("update people set role = 'admin' where email = ?", [bo]);
    await runSync(b.platform);
    await runSync(a.platform);

    const boThere = await idOn(a);
    const march = { from: '2026-03-01', to: '2026-03-31' };
    expect(await isVerifiedAdmin(a.device.db, boThere)).toBe(false);
    expect((await listWeeksToApprove(a.device.db)).map((w) => [w.email, w.weekStart])).toEqual([[bo, '2026-03-02']]);
    expect((await gustoHours(a.device.db, march, { approvedOnly: true })).leftOut).toBe(7200);

    await approveWeek(a.device.db, a.device.clock, boThere, '2026-03-02');
    expect(await listWeeksToApprove(a.device.db)).toEqual([]);
    expect(await gustoHours(a.device.db, march, { approvedOnly: true })).toMatchObject({ leftOut: 0, people: 1 });
  });
});

describe('after a removal', () => {
  it('deletes the team data, files inside the data folder and newer backups, and says what went', async () => {
    const [a, b] = (await pcs(2)) as [TeamPc, TeamPc];
    const early = await putBackup(b, b.device.clock.now() - 86_400_000);
    await startedTeam(a, b);
    const joinedAt = b.record()!.joinedAt!;
    const beforeTeam = joinPath(b.device.dataDir, 'Backups', b.record()!.beforeTeam!);
    const later = await putBackup(b, joinedAt + 3_600_000, '-manual');
    const placeDir = b.device.dataDir.replace(/data-b$/, 'usb-b/Tolvar Backup');
    await mkdir(joinPath(placeDir, 'Files', 'Receipts'), { recursive: true });
    const oldCopy = joinPath(placeDir, placeBackupName(joinedAt - 86_400_000));
    const newCopy = joinPath(placeDir, placeBackupName(joinedAt + 3_600_000));
    await writeFile(oldCopy, 'x');
    await writeFile(newCopy, 'x');

    // Synced files: one inside the data folder, one in a folder that differs only by case.
    await mkdir(joinPath(b.device.dataDir, 'Receipts'), { recursive: true });
    const inside = joinPath(b.device.dataDir, 'Receipts', 'r.txt');
    const otherCase = b.device.dataDir.replace(/data-b$/, 'DATA-B');
    await mkdir(joinPath(otherCase, 'Receipts'), { recursive: true });
    const outside = joinPath(otherCase, 'Receipts', 'r.txt');
    const copied = joinPath(placeDir, 'Files', 'Receipts', 'r.txt');
    for (const path of [inside, outside, copied]) await writeFile(path, 'receipt');
    await b.device.db.run("insert into sync_files(uid, field, file, path) values ('u1', 'receipt_path', 'f1', ?), ('u2', 'receipt_path', 'f2', ?)", [inside, outside]);

    await removeBo(a);
    const toasts = watchToasts();
    b.platform = { ...b.platform, backupPlace: { get: async () => placeDir, pick: async () => null, forget: async () => {} } } as Platform;
    await runSync(b.platform);
    toasts.stop();

    expect(await clients(b)).toEqual([]);
    expect(b.record()).toBeNull();
    expect(teamState.value).toEqual({ kind: 'none' });
    expect(await getSetting(b.device.db, 'teamAdmins', null)).toBeNull();
    expect([await exists(inside), await exists(outside), await exists(copied)]).toEqual([false, true, false]);
    expect([await exists(early), await exists(beforeTeam), await exists(later)]).toEqual([true, true, false]);
    expect([await exists(oldCopy), await exists(newCopy)]).toEqual([true, false]);
    expect(toasts.shown.map((t) => [t.title, t.body])).toEqual([
      [
        'You were removed from the team',
        `The team's data was deleted from this PC. Deleted: 1 client, 1 file, 1 backup and 1 backup copy. Your own data from before you joined is in the backup ${beforeTeam.slice(beforeTeam.lastIndexOf('/') + 1)}, which you can restore.`,
      ],
    ]);
  });

  it('names the newest older backup when the one from before joining is gone', async () => {
    const [a, b] = (await pcs(2)) as [TeamPc, TeamPc];
    await putBackup(b, b.device.clock.now() - 2 * 86_400_000);
    const newest = await putBackup(b, b.device.clock.now() - 86_400_000);
    await startedTeam(a, b);
    await rm(joinPath(b.device.dataDir, 'Backups', b.record()!.beforeTeam!));
    await removeBo(a);
    expect(await resolveTeamState(b.ctx)).toEqual({ kind: 'removed' });
    expect(await forgetTeamData({ ...b.ctx, place: null })).toEqual({
      kept: newest.slice(newest.lastIndexOf('/') + 1),
      deleted: { clients: 1, projects: 0, entries: 0, expenses: 0, invoices: 0, files: 0, backups: 0, copies: 0 },
      owner: false,
    });
  });

  it('keeps everything on an owner’s PC and only forgets its record', async () => {
    const [a, b] = (await pcs(2)) as [TeamPc, TeamPc];
    await startedTeam(a, b);
    const backup = await putBackup(a, a.record()!.joinedAt! + 3_600_000);
    maker.answer('/team', { status: 200, body: { team: null, removed: true } });
    const toasts = watchToasts();
    await runSync(a.platform);
    toasts.stop();
    maker.reset();
    expect(await clients(a)).toEqual(['Acme Widgets']);
    expect(a.record()).toBeNull();
    await access(backup);
    expect(toasts.shown.map((t) => t.body)).toEqual([
      "This PC's data stays, because it belongs to the team's owner. It no longer syncs with the team.",
    ]);
  });
});
