// Letting a PC onto the team or turning it down, as the join prompt and the
// Team section do it, and the words of a member's line in the people list.

import { signal } from '@preact/signals';
import { bumpDataVersion, showToast, teamState, type JoinRequest } from '../../app/context';
import type { Platform } from '../../platform/types';
import { askingMembers, letMemberIn, teamContext, type TeamMember, turnMemberDown } from '../../sync';

/** Public keys an admin chose "Not now" for in this run of the page. */
export const dismissedRequests = signal<ReadonlySet<string>>(new Set());

export function dismissRequest(publicKey: string): void {
  dismissedRequests.value = new Set([...dismissedRequests.value, publicKey]);
}

/** Takes the request out of what is shown until a sync run brings it back. */
export function dropShownRequest(publicKey: string): void {
  const state = teamState.value;
  if (state?.kind === 'on') teamState.value = { ...state, asking: state.asking.filter((r) => r.publicKey !== publicKey) };
  bumpDataVersion();
}

export async function letPcIn(platform: Platform, request: JoinRequest): Promise<void> {
  await letMemberIn(teamContext(platform), request);
  dropShownRequest(request.publicKey);
  showToast(`${request.email}'s PC is let in`, { body: "The team's data appears there within a minute." });
}

export async function turnDownPc(platform: Platform, request: JoinRequest): Promise<void> {
  await turnMemberDown(teamContext(platform), request);
  dropShownRequest(request.publicKey);
  showToast('Turned down', { body: `${request.email} can ask again from that PC.` });
}

const statusLabels: Readonly<Record<string, string>> = {
  invited: 'Invited',
  waiting: 'Signed in, waiting to be let in',
  active: 'Active',
};

const roleLabels: Readonly<Record<string, string>> = { admin: 'Admin', member: 'Member' };

export const ownerLabel = "Team's owner";

/** The muted part of a member's line: the role, then what the member is doing. */
export function memberLineText(member: TeamMember, adminViewer: boolean): string {
  const role = member.owner ? ownerLabel : (roleLabels[member.role] ?? member.role);
  const doing =
    adminViewer && member.needsKey
      ? `Asking to join from ${member.pc ? member.pc : 'a new PC'}`
      : (statusLabels[member.status] ?? member.status);
  return `${role} · ${doing}`;
}

/** A member's join request, when the list can offer one. */
export function memberRequest(member: TeamMember): JoinRequest | null {
  return askingMembers({ members: [member] })[0] ?? null;
}
