// The service double's team rules, which the team tests lean on: checked here
// through the account client, as the page reaches them.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startMakerDouble, type MakerDouble } from '../../../e2e/maker-double.mjs';
import { memoryAccountStore } from '../adapters/browser';
import { openTestDb } from '../seed/testing';
import { type ServiceContext, type TeamRequestContext, startSignIn, teamRequest, verifySignIn } from '../service/account';

let maker: MakerDouble;
let api: ServiceContext;
beforeAll(async () => {
  maker = await startMakerDouble();
  api = { fetch, base: maker.origin };
});
const opened: { close(): void }[] = [];
afterAll(async () => {
  for (const t of opened) t.close();
  await maker.close();
});

async function signedIn(email: string, device: string): Promise<TeamRequestContext> {
  const t = await openTestDb();
  opened.push(t);
  const accountStore = memoryAccountStore();
  await startSignIn(api, email);
  await verifySignIn(api, { db: t.db, store: accountStore }, t.clock, email, maker.lastCode(email)!, device);
  return { db: t.db, accountStore, api };
}

const failureOf = (work: Promise<unknown>) =>
  work.then(
    () => 'resolved',
    (failure: unknown) => (failure as Error).message,
  );

type Info = { team: { status: string; denied?: boolean; sealed?: string; members: Record<string, unknown>[] } | null; removed?: boolean };
const team = async (ctx: TeamRequestContext) => (await teamRequest(ctx, 'GET', '/team')) as Info;
const memberOf = async (ctx: TeamRequestContext, email: string) => (await team(ctx)).team?.members.find((m) => m.email === email);

it('invites, lets in, turns down, changes roles and removes as the team tests expect', async () => {
  maker.seedTeam('owner@studio.test');
  const owner = await signedIn('owner@studio.test', 'Owner-Desk');
  const bo = await signedIn('bo@studio.test', 'Bo-Laptop');
  expect(await team(bo)).toEqual({ team: null });

  await teamRequest(owner, 'POST', '/team/invite', { email: 'Bo@Studio.test', role: 'member' });
  expect((await team(bo)).team?.status).toBe('invited');
  expect(await failureOf(teamRequest(bo, 'POST', '/team/files/list', { dir: '' }))).toBe('Only active members can reach the team files.');
  for (const path of ['/team/invite', '/team/remove', '/team/role', '/team/grant', '/team/deny']) {
    expect(await failureOf(teamRequest(bo, 'POST', path, { email: 'owner@studio.test' }))).toBe('Only admins can do that.');
  }

  await teamRequest(bo, 'POST', '/team/key', { publicKey: 'key-1' });
  expect(await memberOf(owner, 'bo@studio.test')).toMatchObject({ status: 'waiting', needsKey: true, publicKey: 'key-1', pc: 'Bo-Laptop' });
  await teamRequest(owner, 'POST', '/team/deny', { email: 'bo@studio.test', publicKey: 'key-1' });
  expect((await team(bo)).team).toMatchObject({ status: 'waiting', denied: true });
  await teamRequest(bo, 'POST', '/team/key', { publicKey: 'key-2' });
  expect((await team(bo)).team?.denied).toBeUndefined();
  expect(await failureOf(teamRequest(owner, 'POST', '/team/grant', { email: 'bo@studio.test', publicKey: 'key-1', sealed: 's' }))).toBe(
    'That PC has asked again with another key.',
  );
  await teamRequest(owner, 'POST', '/team/grant', { email: 'bo@studio.test', publicKey: 'key-2', sealed: 'sealed-2' });
  expect((await team(bo)).team).toMatchObject({ status: 'active', sealed: 'sealed-2' });
  expect(await memberOf(owner, 'bo@studio.test')).toMatchObject({ status: 'active', needsKey: false });

  // The owner's second computer: still active, only asking.
  const desk2 = await signedIn('owner@studio.test', 'Owner-Laptop');
  await teamRequest(desk2, 'POST', '/team/key', { publicKey: 'key-owner-2' });
  expect(await memberOf(owner, 'owner@studio.test')).toMatchObject({ status: 'active', needsKey: true, pc: 'Owner-Laptop', owner: true });

  await teamRequest(owner, 'POST', '/team/role', { email: 'bo@studio.test', role: 'admin' });
  expect(await memberOf(owner, 'bo@studio.test')).toMatchObject({ role: 'admin' });
  expect(await failureOf(teamRequest(bo, 'POST', '/team/role', { email: 'owner@studio.test', role: 'member' }))).toBe(
    "The team's owner stays an admin.",
  );
  await teamRequest(owner, 'POST', '/team/remove', { email: 'bo@studio.test' });
  expect(await team(bo)).toEqual({ team: null, removed: true });
});
