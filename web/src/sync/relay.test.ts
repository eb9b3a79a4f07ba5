// The team file relay: path routing with a recording relay, then two computers
// syncing one team vault through the service double.
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startMakerDouble, type MakerDouble } from '../../../e2e/maker-double.mjs';
import { bytesToBase64 } from '../lib/base64';
import { joinPath } from '../lib/paths';
import { memoryAccountStore, memoryFiles } from '../adapters/browser';
import type { PlatformFiles } from '../platform/types';
import { type ServiceContext, apiRequest, startSignIn, verifySignIn } from '../service/account';
import { joinVault, setUpVault, syncDevices, type SyncDevice, type SyncDevices } from './harness-testing';
import { isTeamPath, relayCall, type RelayCall, teamFileStore, teamPathName, teamRoot } from './relay';

describe('team paths', () => {
  it.each([
    ['tolvar-team:', true, ''],
    ['tolvar-team:/', true, ''],
    ['tolvar-team:/heads', true, 'heads'],
    ['tolvar-team://files/x.tol', true, 'files/x.tol'],
    ['tolvar-team:/changes/a-1.tol', true, 'changes/a-1.tol'],
    ['tolvar-team:x', false, null],
    ['/home/ana/tolvar-team:/x', false, null],
  ])('%s', (path, team, name) => {
    expect(isTeamPath(path)).toBe(team);
    if (name !== null) expect(teamPathName(path)).toBe(name);
  });
});

describe('teamFileStore routing', () => {
  function routed(answers: Partial<Record<string, Record<string, unknown>>> = {}) {
    const calls: [string, Record<string, string>][] = [];
    const call: RelayCall = async (operation, body) => {
      calls.push([operation, body]);
      return answers[operation] ?? {};
    };
    const local = new Map<string, Uint8Array>([['/data/Receipts/r.txt', new TextEncoder().encode('receipt')]]);
    return { calls, local, files: teamFileStore(memoryFiles(local, () => {}), call) };
  }

  it('a relay answer that is not base64 says the server sent what it could not read', async () => {
    const { files } = routed({ get: { data: 'not base64!' } });
    await expect(files.readBytes('tolvar-team:/vault.json')).rejects.toThrow("Tolvar's server sent an answer it couldn't read.");
  });

  it('sends team paths to the relay with their relay names and base64 content', async () => {
    const { calls, files, local } = routed({ get: { data: bytesToBase64(Uint8Array.of(1, 2)) }, list: { names: ['a.tol', 'b.tol'] } });
    await files.writeWhole('tolvar-team:/heads/d.tol', Uint8Array.of(9));
    await files.writeBytes('tolvar-team:/x', Uint8Array.of(8));
    await files.writeText('tolvar-team:/vault.json', 'é');
    expect(await files.readBytes('tolvar-team:/vault.json')).toEqual(Uint8Array.of(1, 2));
    expect(await files.list('tolvar-team:/changes')).toEqual(['a.tol', 'b.tol']);
    await files.remove('tolvar-team:/changes/a.tol');
    await files.ensureDir('tolvar-team:/changes');
    expect(calls).toEqual([
      ['put', { path: 'heads/d.tol', data: 'CQ==' }],
      ['put', { path: 'x', data: 'CA==' }],
      ['put', { path: 'vault.json', data: 'w6k=' }],
      ['get', { path: 'vault.json' }],
      ['list', { dir: 'changes' }],
      ['delete', { path: 'changes/a.tol' }],
    ]);
    // Other paths stay local, the root followed by a letter among them.
    await files.writeText('tolvar-team:x', 'local');
    await files.ensureDir('/data/Receipts');
    expect(calls).toHaveLength(6);
    expect(local.has('tolvar-team:x')).toBe(true);
    expect(files.dataDir()).toBe(memoryFiles(new Map(), () => {}).dataDir());
  });

  it('reads a missing data as no bytes and missing names as an empty folder', async () => {
    const { files } = routed();
    expect(await files.readBytes('tolvar-team:/changes/x.tol')).toEqual(new Uint8Array());
    expect(await files.list('tolvar-team:')).toEqual([]);
  });

  it('copies local to relay with one put, relay to local and relay to relay by get and put', async () => {
    const { calls, files, local } = routed({ get: { data: bytesToBase64(new TextEncoder().encode('kept')) } });
    await files.copyIn('/data/Receipts/r.txt', 'tolvar-team:/files/r.tol');
    expect(calls).toEqual([['put', { path: 'files/r.tol', data: bytesToBase64(new TextEncoder().encode('receipt')) }]]);
    await files.copyIn('tolvar-team:/files/r.tol', '/data/Receipts/back.txt');
    expect(new TextDecoder().decode(local.get('/data/Receipts/back.txt'))).toBe('kept');
    await files.copyIn('tolvar-team:/files/r.tol', 'tolvar-team:/files/s.tol');
    expect(calls.slice(1).map(([operation, body]) => [operation, body.path])).toEqual([
      ['get', 'files/r.tol'],
      ['get', 'files/r.tol'],
      ['put', 'files/s.tol'],
    ]);
  });
});

describe('a team syncing through the relay', () => {
  let maker: MakerDouble;
  let api: ServiceContext;
  let open: SyncDevices | undefined;
  beforeAll(async () => {
    maker = await startMakerDouble();
    api = { fetch, base: maker.origin };
  });
  afterAll(() => maker.close());
  afterEach(async () => {
    await open?.close();
    open = undefined;
  });

  /** The device signed in as `email`, its files going through that account's relay. */
  async function onTeam(device: SyncDevice, email: string) {
    const accountStore = memoryAccountStore();
    await startSignIn(api, email);
    await verifySignIn(api, { db: device.db, store: accountStore }, device.clock, email, maker.lastCode(email)!, `PC-${device.name}`);
    const unused = () => Promise.reject(new Error('The sync engine does not use this.'));
    const local = { ...device.context.files, writeBytes: unused, writeText: unused, copyIn: unused, reveal: unused } as PlatformFiles;
    const call = relayCall({ db: device.db, accountStore, api });
    device.context.files = teamFileStore(local, call);
    return { accountStore, call };
  }

  it('carries the vault, change files, heads and a receipt; a removed member is refused', async () => {
    open = await syncDevices(2);
    const [a, b] = open.devices as [SyncDevice, SyncDevice];
    const team = maker.seedTeam('owner@studio.test', [{ email: 'bo@studio.test', status: 'active' }]);
    const owner = await onTeam(a, 'owner@studio.test');
    const bo = await onTeam(b, 'bo@studio.test');

    await a.db.run("insert into clients(name) values ('Acme Widgets')");
    await setUpVault(a, { folder: teamRoot, written: new Map() });
    await joinVault(b, a);
    expect((await b.db.all('select name from clients')).map((r) => r.name)).toEqual(['Acme Widgets']);

    const receipt = joinPath(b.dataDir, 'Receipts', '1-receipt.txt');
    await mkdir(joinPath(b.dataDir, 'Receipts'), { recursive: true });
    await writeFile(receipt, 'Acme receipt');
    const project = await b.db.run("insert into projects(client_id, name) values (1, 'Site')");
    const category = await b.db.run("insert into expense_categories(name) values ('Travel')");
    await b.db.run("insert into expenses(project_id, category_id, spent_date, receipt_path) values (?, ?, '2026-03-02', ?)", [
      project.lastId,
      category.lastId,
      receipt,
    ]);
    await b.pass();
    await a.pass();
    const fetched = (await a.db.all<{ receipt_path: string }>('select receipt_path from expenses'))[0]?.receipt_path;
    expect(await readFile(fetched!, 'utf8')).toBe('Acme receipt');

    const stored = [...maker.teamFiles(team).keys()];
    expect(stored).toContain('vault.json');
    expect(stored.filter((path) => path.startsWith('heads/'))).toHaveLength(2);
    expect(stored.some((path) => path.startsWith('changes/'))).toBe(true);
    expect(stored.some((path) => path.startsWith('files/'))).toBe(true);
    for (const content of maker.teamFiles(team).values()) expect(Buffer.from(content, 'base64').includes('Acme')).toBe(false);

    // The owner removes bo: bo's computer can no longer reach the team's files.
    await apiRequest(api, 'POST', '/team/remove', { email: 'bo@studio.test' }, (await owner.accountStore.load())!.token);
    await b.db.run("update clients set name = 'Acme Works'");
    await expect(bo.call('list', { dir: 'changes' })).rejects.toThrow('You are not on a team.');
    await expect(b.pass()).rejects.toThrow();
    // Refused is not signed out: bo stays signed in.
    expect(await bo.accountStore.load()).not.toBeNull();
    expect((await a.pass()).on).toBe(true);
  });
});
