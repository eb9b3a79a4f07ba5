// What the screens use of this area's rules.
export { syncContext, teamContext } from './context';
export type { SyncResult } from './cycle';
export { SyncProblem } from './problems';
export { dismissSyncNote, listSyncNotes, timerStartedOnOtherPc } from './repairs';
export type { SyncNote } from './repairs';
export { errorText, firstSyncDone, queueSyncTask, startSyncScheduler, syncBeforeNumber, syncNow } from './scheduler';
export {
  changeSyncFolder,
  checkRecoveryKey,
  checkSyncFolder,
  connectWithRecoveryKey,
  countLocalData,
  prepareSyncSetup,
  replaceRecoveryKey,
  stopSyncing,
} from './setup';
export type { LocalDataCounts, PreparedKey } from './setup';
export { afterSignIn, notLetInYetBody, notOnYetBody, onTeamBody, syncOnBody, teamReadyBody, unlockCancelBody } from './signin';
export type { AfterSignIn, WaitingTeam } from './signin';
export {
  askAgain,
  askingMembers,
  finishTeamStart,
  getTeam,
  inviteMember,
  letMemberIn,
  loadTeamRecord,
  openWithTeamRecoveryKey,
  removeMember,
  setMemberRole,
  startTeam,
  turnMemberDown,
} from './team';
export type { TeamInfo, TeamMember } from './team';
export { keyFingerprint } from './teamkeys';
