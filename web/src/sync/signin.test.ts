// What follows a sign-in, the join decisions and the key codes, on harness
// computers whose service calls go to the maker's double.
import { mkdir, writeFile } from 'node:fs/promises';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startMakerDouble, type MakerDouble } from '../../../e2e/maker-double.mjs';
import { teamState, type TeamStateValue } from '../app/context';
import { joinPath } from '../lib/paths';
import type { Platform, SyncPlace, SyncStore } from '../platform/types';
import { watchToasts } from '../settings/place-testing';
import { setUpVault, syncDevices, type SyncDevice, type SyncDevices } from './harness-testing';
import { dismissedRequests, dismissRequest, dropShownRequest, letPcIn, memberLineText, ownerLabel, turnDownPc } from '../screens/sync/joinRequests';
import { resetSyncScheduler } from './scheduler';
import { afterSignIn, noDriveBody, notOnYetBody, onTeamBody } from './signin';
import { finishTeamStart, resolveTeamState, startTeam, type TeamMember } from './team';
import { teamPc, type TeamPc } from './team-testing';
import { keyFingerprint, newTeamKeyPair } from './teamkeys';

let maker: MakerDouble;
let open: SyncDevices | undefined;
beforeAll(async () => {
  maker = await startMakerDouble();
});
afterAll(() => maker.close());
let people = 0;
let owner = '';
let bo = '';
beforeEach(() => {
  maker.reset();
  people++;
  owner = `owner${people}@signin.test`;
  bo = `bo${people}@signin.test`;
});
afterEach(async () => {
  resetSyncScheduler();
  dismissedRequests.value = new Set();
  await open?.close();
  open = undefined;
});

async function pcs(count: number): Promise<TeamPc[]> {
  open = await syncDevices(count);
  return open.devices.map((device) => teamPc(device, maker));
}

/** The PC with cloud drives: each place's folder is used as it is. */
function withPlaces(pc: TeamPc, places: SyncPlace[]): Platform {
  const store = pc.device.store;
  const syncStore = {
    load: () => store.load(),
    save: (record) => store.save(record),
    pickFolder: async () => null,
    findPlaces: async () => places,
    usePlace: async (folder) => folder,
  } as SyncStore;
  return { ...pc.platform, syncStore };
}

async function emptyFolder(device: SyncDevice, name: string): Promise<string> {
  const folder = joinPath(device.dataDir, name);
  await mkdir(folder, { recursive: true });
  return folder;
}

describe('after signing in', () => {
  it.each<[string, (pc: TeamPc, other: TeamPc) => Promise<{ platform: Platform; expected: unknown }>]>([
    [
      'on the team: done with the team body',
      async (a) => {
        maker.seedTeam(owner, []);
        await a.signIn(owner);
        await finishTeamStart(a.ctx, await startTeam(a.ctx));
        return { platform: a.platform, expected: { step: 'done', body: onTeamBody } };
      },
    ],
    [
      'the owner of a team not started: the team key step',
      async (a) => {
        maker.seedTeam(owner, []);
        await a.signIn(owner);
        return { platform: a.platform, expected: { step: 'key', recovery: expect.any(String), finish: expect.any(Function), team: true } };
      },
    ],
    [
      'an invited member: the team step waiting for the owner',
      async (_a, b) => {
        maker.seedTeam(owner, [{ email: bo, status: 'invited' }]);
        await b.signIn(bo);
        return { platform: b.platform, expected: { step: 'team', wait: { kind: 'waiting', admin: owner } } };
      },
    ],
    [
      'no team and a sync record already: done without a body',
      async (a) => {
        await a.signIn(owner);
        await setUpVault(a.device, open!.shared);
        return { platform: withPlaces(a, [{ folder: open!.shared.folder, kind: 'Dropbox', hasSync: true }]), expected: { step: 'done' } };
      },
    ],
    [
      'no team and no cloud drive: sync is off',
      async (a) => {
        await a.signIn(owner);
        return { platform: withPlaces(a, []), expected: { step: 'done', body: noDriveBody } };
      },
    ],
    [
      'no team, the vault only in the second drive: unlock names that drive',
      async (a, b) => {
        await setUpVault(b.device, open!.shared);
        await a.signIn(owner);
        const first = await emptyFolder(a.device, 'OneDrive sync');
        const places: SyncPlace[] = [
          { folder: first, kind: 'OneDrive', hasSync: true },
          { folder: open!.shared.folder, kind: 'Google Drive', hasSync: true },
        ];
        return { platform: withPlaces(a, places), expected: { step: 'unlock', folder: open!.shared.folder, kind: 'Google Drive' } };
      },
    ],
    [
      'no team, an empty drive: a new vault there, the personal key step',
      async (a) => {
        await a.signIn(owner);
        const folder = await emptyFolder(a.device, 'Dropbox sync');
        return {
          platform: withPlaces(a, [{ folder, kind: 'Dropbox', hasSync: false }]),
          expected: { step: 'key', recovery: expect.any(String), finish: expect.any(Function), team: false },
        };
      },
    ],
    [
      'the service unreachable after an old none: done without a body, nothing set up',
      async (a) => {
        await a.signIn(owner);
        const folder = await emptyFolder(a.device, 'Dropbox sync');
        teamState.value = { kind: 'none' };
        maker.answer('/team', { drop: true });
        return { platform: withPlaces(a, [{ folder, kind: 'Dropbox', hasSync: false }]), expected: { step: 'done' } };
      },
    ],
  ])('%s', async (_name, arrange) => {
    const [a, b] = (await pcs(2)) as [TeamPc, TeamPc];
    const { platform, expected } = await arrange(a, b);
    expect(await afterSignIn(platform)).toEqual(expected);
  });

  it('a folder still coming down ends in the not-on-yet body, with one full stop', async () => {
    const [a] = (await pcs(1)) as [TeamPc];
    await a.signIn(owner);
    const folder = await emptyFolder(a.device, 'OneDrive sync');
    await mkdir(joinPath(folder, 'heads'), { recursive: true });
    await writeFile(joinPath(folder, 'heads', 'x.json'), '{}');
    const failure = await afterSignIn(withPlaces(a, [{ folder, kind: 'OneDrive', hasSync: true }])).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(notOnYetBody(failure)).toMatch(/^Sync isn't on yet: [^]*[^.]\. You can set it up in Settings, Your data\.$/);
    expect(notOnYetBody(new Error('No way'))).toBe("Sync isn't on yet: No way. You can set it up in Settings, Your data.");
    expect(notOnYetBody(new Error('No way.'))).toBe("Sync isn't on yet: No way. You can set it up in Settings, Your data.");
  });
});

describe('letting PCs in', () => {
  it('lets one in, turns one down, leaves what is shown alone when the service refuses', async () => {
    const carol = `carol${people}@signin.test`;
    const [a, b, c] = (await pcs(3)) as [TeamPc, TeamPc, TeamPc];
    maker.seedTeam(owner, [
      { email: bo, status: 'invited' },
      { email: carol, status: 'invited' },
    ]);
    await a.signIn(owner);
    await b.signIn(bo);
    await c.signIn(carol);
    await finishTeamStart(a.ctx, await startTeam(a.ctx));
    await resolveTeamState(b.ctx);
    await resolveTeamState(c.ctx);
    const on = await resolveTeamState(a.ctx);
    if (on?.kind !== 'on') throw new Error('A is not on the team');
    expect(on.asking.map((r) => r.email)).toEqual([bo, carol]);
    teamState.value = on;
    const toasts = watchToasts();
    try {
      dismissRequest(on.asking[0]!.publicKey);
      expect(dismissedRequests.value.has(on.asking[0]!.publicKey)).toBe(true);

      await letPcIn(a.platform, on.asking[0]!);
      // A refused decision throws before anything shown changes.
      const shown = teamState.value;
      maker.answer('/team/grant', { status: 500, body: { error: 'The server is busy.' } });
      await expect(letPcIn(a.platform, on.asking[1]!)).rejects.toThrow('The server is busy.');
      expect(teamState.value).toBe(shown);

      await turnDownPc(a.platform, on.asking[1]!);
      expect((teamState.value as Extract<TeamStateValue, { kind: 'on' }>).asking).toEqual([]);
      expect(await resolveTeamState(b.ctx)).toMatchObject({ kind: 'on', role: 'member' });
      expect(await resolveTeamState(c.ctx)).toEqual({ kind: 'waiting', admin: owner, denied: true });
      expect(toasts.shown.map((t) => [t.title, t.body])).toEqual([
        [`${bo}'s PC is let in`, "The team's data appears there within a minute."],
        ['Turned down', `${carol} can ask again from that PC.`],
      ]);
      // Off a team, dropping only bumps the data version.
      teamState.value = { kind: 'none' };
      dropShownRequest('x');
      expect(teamState.value).toEqual({ kind: 'none' });
    } finally {
      toasts.stop();
    }
  });

  it.each<[string, TeamMember, boolean, string]>([
    ['the owner', { email: 'o@x', role: 'admin', owner: true, status: 'active' }, true, `${ownerLabel} · Active`],
    ['an admin, invited', { email: 'a@x', role: 'admin', status: 'invited' }, true, 'Admin · Invited'],
    ['a member asking, to an admin', { email: 'm@x', role: 'member', status: 'waiting', needsKey: true, pc: 'DESK-1' }, true, 'Member · Asking to join from DESK-1'],
    ['a member asking without a PC name', { email: 'm@x', role: 'member', status: 'waiting', needsKey: true }, true, 'Member · Asking to join from a new PC'],
    ['a member asking, to a member', { email: 'm@x', role: 'member', status: 'waiting', needsKey: true, pc: 'DESK-1' }, false, 'Member · Signed in, waiting to be let in'],
  ])('people line: %s', (_name, member, admin, text) => {
    expect(memberLineText(member, admin)).toBe(text);
  });
});

describe('key codes', () => {
  it('gives one key one code in four groups, and 50 keys 50 codes', async () => {
    const pair = await newTeamKeyPair();
    const code = await keyFingerprint(pair.pub);
    expect(code).toMatch(/^[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){3}$/);
    expect(await keyFingerprint(pair.pub)).toBe(code);
    const codes = new Set<string>();
    for (let i = 0; i < 50; i++) codes.add(await keyFingerprint((await newTeamKeyPair()).pub));
    expect(codes.size).toBe(50);
  });

  it('is SHA-256 of the key bytes, its first 10 bytes in base 32', async () => {
    // SHA-256 of no bytes begins e3 b0 c4 42 98 fc 1c 14 9a fb.
    expect(await keyFingerprint('')).toBe('WERC-8GMR-ZGE1-96QV');
  });
});
