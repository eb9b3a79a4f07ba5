// What happens right after signing in: this PC is brought onto the account's
// team when it has one, else into sync through a cloud-drive folder. Each
// answer is the next step the sign-in dialog shows, or the end with the text
// of its "Signed in" toast.

import { teamState, type TeamStateValue } from '../app/context';
import type { Platform } from '../platform/types';
import { syncContext, teamContext } from './context';
import { errorText, syncNow } from './scheduler';
import { checkSyncFolder, prepareSyncSetup } from './setup';
import { finishTeamStart, startTeam } from './team';

export type WaitingTeam = Extract<TeamStateValue, { kind: 'waiting' }>;

export type AfterSignIn =
  | { step: 'done'; body?: string }
  | { step: 'unlock'; folder: string; kind: string }
  | { step: 'key'; recovery: string; finish: () => Promise<unknown>; team: boolean }
  | { step: 'team'; wait: WaitingTeam };

export const onTeamBody = "You're on the team. Its data is on this PC now.";
export const noDriveBody =
  'Sync is off: Tolvar found no OneDrive, Dropbox or Google Drive folder on this PC. You can choose a folder in Settings, Your data.';
export const teamReadyBody = 'Your team is ready. Invite people in Settings, Team.';
export const syncOnBody = 'Sync is on. Your data is locked on this PC before it goes to your cloud folder.';
export const notLetInYetBody = "Your team's data appears here once you're let in.";
export const unlockCancelBody = 'Sync is off on this PC. You can connect it in Settings, Your data.';

/** The toast body when the steps after sign-in fail; the account stays signed in. */
export function notOnYetBody(failure: unknown): string {
  const text = errorText(failure);
  return `Sync isn't on yet: ${text}${text.endsWith('.') ? '' : '.'} You can set it up in Settings, Your data.`;
}

export async function afterSignIn(platform: Platform): Promise<AfterSignIn> {
  if (platform.teamStore) {
    const before = teamState.value;
    await syncNow(platform);
    const state = teamState.value;
    // Signed out, every run sets a new "none"; one left from before means this run never
    // reached the service, and the account may well be on a team.
    if (state === null || state === before) return { step: 'done' };
    if (state.kind === 'on') return { step: 'done', body: onTeamBody };
    if (state.kind === 'start') {
      const ctx = teamContext(platform);
      const setup = await startTeam(ctx);
      return { step: 'key', recovery: setup.recovery, finish: () => finishTeamStart(ctx, setup), team: true };
    }
    if (state.kind === 'waiting') return { step: 'team', wait: state };
    if (state.kind !== 'none') return { step: 'done' };
  }
  return personalSync(platform);
}

async function personalSync(platform: Platform): Promise<AfterSignIn> {
  const store = platform.syncStore;
  if (!store || typeof store.findPlaces !== 'function' || typeof store.usePlace !== 'function') return { step: 'done' };
  if ((await store.load().catch(() => null)) != null) return { step: 'done' };
  const places = await store.findPlaces().catch(() => []);
  const first = places[0];
  if (!first) return { step: 'done', body: noDriveBody };
  const context = syncContext(platform);
  for (const place of places) {
    if (!place.hasSync) continue;
    const folder = await store.usePlace(place.folder);
    if ((await checkSyncFolder(context, folder)) !== 'empty') return { step: 'unlock', folder, kind: place.kind };
  }
  const setup = await prepareSyncSetup(context, await store.usePlace(first.folder));
  return { step: 'key', recovery: setup.recovery, finish: setup.finish, team: false };
}
