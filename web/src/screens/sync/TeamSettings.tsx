// The Team section of the settings page: starting the team, waiting to be let
// in, the people on the team with their roles and join requests, and invites.
// The team itself is the service's; this shows its latest answer.

import { useEffect, useRef, useState } from 'preact/hooks';
import { ask, bumpDataVersion, showToast, teamState, usePlatform } from '../../app/context';
import { Button, FormError } from '../../kit/components';
import { Dialog } from '../../kit/overlays';
import { signInSender } from '../../lib/config';
import { SignedOutError } from '../../service/account';
import { errorText, finishTeamStart, getTeam, inviteMember, queueSyncTask, removeMember, setMemberRole, startTeam, syncNow, teamContext, type TeamInfo, type TeamMember } from '../../sync';
import { SignInDialog } from './SignInDialog';
import { letPcIn, memberLineText, memberRequest, turnDownPc } from './joinRequests';
import { RecoveryKeyBlock } from './screens';
import type { PreparedKey, SyncResult } from '../../sync';
import { compareCodeText, TeamWaitPanel, useKeyCode } from './TeamWaitPanel';

export function TeamSettings() {
  const platform = usePlatform();
  const [team, setTeam] = useState<TeamInfo | null | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const [setup, setSetup] = useState<PreparedKey<SyncResult> | null>(null);
  const [inviteEmail, setInviteEmail] = useState('');
  const [inviteRole, setInviteRole] = useState('member');
  // Nobody is signed in on this PC: there is no team to read, and the card offers the sign-in.
  const [signedOut, setSignedOut] = useState(false);
  const [signingIn, setSigningIn] = useState(false);

  const load = async () => {
    try {
      const answer = await getTeam(teamContext(platform));
      setTeam(answer.team);
      setSignedOut(false);
      setError(null);
    } catch (failure) {
      if (failure instanceof SignedOutError) {
        setTeam(null);
        setSignedOut(true);
        setError(null);
        return;
      }
      setError(errorText(failure));
    }
  };

  // Each run makes a new state object; only a new kind, or a PC newly asking to join, changes the team shown.
  const state = teamState.value;
  const kind = state?.kind;
  const asking = state?.kind === 'on' ? state.asking.map((r) => r.publicKey).join(' ') : '';
  useEffect(() => {
    void load();
  }, [platform, kind, asking]);
  useEffect(() => {
    const onFocus = () => void load();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [platform]);

  /** Runs one operation; the team is read again whether it worked or not. */
  const teamAction = async (operation: () => Promise<void>, toast?: string): Promise<boolean> => {
    if (running.current) return false;
    running.current = true;
    setBusy(true);
    let done = false;
    try {
      await operation();
      if (toast !== undefined) showToast(toast);
      done = true;
    } catch (failure) {
      showToast(errorText(failure), { kind: 'error' });
    } finally {
      await load();
      bumpDataVersion();
      running.current = false;
      setBusy(false);
    }
    return done;
  };

  if (team === undefined) return <p class="muted">{error ?? 'Loading your team…'}</p>;
  if (team === null) {
    return (
      <div class="card pref col">
        <div class="txt">
          <b>No team</b>
          <p class="muted">
            {error ??
              "A team is for people who work together: they share clients and projects, and each tracks their own time. The team's owner invites the others by email."}
          </p>
          {signedOut && error === null && <p class="muted">Sign in to Tolvar to start a team, or to join one you were invited to.</p>}
        </div>
        {signedOut && (
          <Button size="sm" onClick={() => setSigningIn(true)}>
            Sign in
          </Button>
        )}
        {signingIn && (
          <SignInDialog
            onDone={() => {
              setSigningIn(false);
              void load();
            }}
            onClose={() => setSigningIn(false)}
          />
        )}
      </div>
    );
  }

  const admin = team.role === 'admin' || team.owner;
  const on = state?.kind === 'on';

  const invite = async (e: Event) => {
    e.preventDefault();
    const email = inviteEmail.trim();
    if (email === '') return;
    const sent = await teamAction(() => inviteMember(teamContext(platform), email, inviteRole), `Invite sent to ${email}`);
    if (sent) setInviteEmail('');
  };

  const remove = async (member: TeamMember) => {
    const yes = await ask({
      title: `Remove ${member.email} from the team?`,
      body: "They can't open the team's data from now on, and Tolvar deletes it from their PCs the next time they open it. Their hours stay with the team.",
      confirm: 'Remove',
      danger: true,
    });
    if (yes === true) await teamAction(() => removeMember(teamContext(platform), member.email), `${member.email} was removed`);
  };

  return (
    <>
      <FormError error={error} />
      {state?.kind === 'start' && team.owner && (
        <div class="card pref col">
          <div class="txt">
            <b>Start your team</b>
            <p class="muted">
              Your clients, projects, hours and invoices become the team's, and sync with everyone you invite. They're locked on each PC before they
              go to Tolvar's server, which can't read them.
            </p>
          </div>
          <div class="row">
            <Button
              variant="primary"
              disabled={busy}
              onClick={() =>
                void teamAction(async () => {
                  setSetup(await startTeam(teamContext(platform)));
                })
              }
            >
              Start the team
            </Button>
          </div>
        </div>
      )}
      {state?.kind === 'waiting' && (
        <div class="card pref col">
          <div class="txt">
            <b>{state.denied ? 'Not let in' : 'Waiting to be let in'}</b>
          </div>
          <TeamWaitPanel state={state} onIn={() => void load()} />
        </div>
      )}
      {on && !admin && (
        <div class="card pref col">
          <div class="txt">
            <b>You're on {team.ownerEmail}'s team</b>
            <p class="muted">Your hours and expenses sync with the team. Invoices, rates and other people's hours are for the team's admins.</p>
          </div>
        </div>
      )}
      <h3 class="settings-sub">People</h3>
      <ul class="team-list" aria-label="People on the team">
        {team.members.map((member) => (
          <MemberLine key={member.email} member={member} admin={admin} on={on} busy={busy} teamAction={teamAction} onRemove={remove} />
        ))}
      </ul>
      {admin && (
        <>
          <h3 class="settings-sub">Invite someone</h3>
          <form class="card pref col" onSubmit={(e) => void invite(e)}>
            <div class="txt">
              <b>Invite by email</b>
              <p class="muted">
                They get an email from {signInSender}. They download Tolvar and sign in with that email, and the team's data appears. Members track
                their own time; admins also see invoices, rates and payments.
              </p>
            </div>
            <div class="team-invite">
              <input
                type="email"
                aria-label="Their email"
                placeholder="name@example.com"
                value={inviteEmail}
                onInput={(e) => setInviteEmail(e.currentTarget.value)}
              />
              <select aria-label="Role" value={inviteRole} onChange={(e) => setInviteRole(e.currentTarget.value)}>
                <option value="member">Member</option>
                <option value="admin">Admin</option>
              </select>
              <Button variant="primary" type="submit" disabled={busy || inviteEmail.trim() === ''}>
                Invite
              </Button>
            </div>
          </form>
        </>
      )}
      {setup !== null && (
        <Dialog title="Save your recovery key" onClose={() => setSetup(null)}>
          <p>
            Your team's data is locked on each PC before it goes to Tolvar's server, which can't read it. If every PC of yours is lost, this key is
            the only way to open it again. We can't reset it for you.
          </p>
          <RecoveryKeyBlock
            recovery={setup.recovery}
            busy={busy}
            error={null}
            working="Starting your team…"
            foot="Shown once, when the team starts."
            onContinue={() =>
              void teamAction(async () => {
                const ctx = teamContext(platform);
                await queueSyncTask(() => finishTeamStart(ctx, setup));
                setSetup(null);
                await syncNow(platform);
              }, 'Your team is ready')
            }
          />
        </Dialog>
      )}
    </>
  );
}

interface MemberLineProps {
  member: TeamMember;
  admin: boolean;
  on: boolean;
  busy: boolean;
  teamAction: (operation: () => Promise<void>, toast?: string) => Promise<boolean>;
  onRemove: (member: TeamMember) => Promise<void>;
}

function MemberLine({ member, admin, on, busy, teamAction, onRemove }: MemberLineProps) {
  const platform = usePlatform();
  const request = admin && on ? memberRequest(member) : null;
  const code = useKeyCode(request?.publicKey);
  return (
    <li class="team-row">
      <span class="name">
        <b>{member.email}</b> <span class="muted">{memberLineText(member, admin)}</span>
        {request && code !== null && (
          <span class="team-code">
            <br />
            Code of that PC: <b>{code}</b> <span class="muted">{compareCodeText}</span>
          </span>
        )}
      </span>
      {request && (
        <>
          <Button
            size="sm"
            variant="primary"
            aria-label={`Let in ${member.email}`}
            disabled={busy}
            onClick={() => void teamAction(() => letPcIn(platform, request))}
          >
            Let in
          </Button>
          <Button size="sm" aria-label={`Turn down ${member.email}`} disabled={busy} onClick={() => void teamAction(() => turnDownPc(platform, request))}>
            Turn down
          </Button>
        </>
      )}
      {admin && !member.owner && (
        <>
          <select
            aria-label={`Role for ${member.email}`}
            value={member.role}
            disabled={busy}
            onChange={(e) => {
              const role = e.currentTarget.value;
              void teamAction(() => setMemberRole(teamContext(platform), member.email, role), 'Role changed');
            }}
          >
            <option value="member">Member</option>
            <option value="admin">Admin</option>
          </select>
          <Button size="sm" variant="danger" aria-label={`Remove ${member.email}`} disabled={busy} onClick={() => void onRemove(member)}>
            Remove
          </Button>
        </>
      )}
    </li>
  );
}
