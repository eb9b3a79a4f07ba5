// What the settings, sign-in, team and welcome screens of other areas take
// from sync. The shell never imports this module at start.

export { ConnectThisPc, RecoveryKeyBlock, SyncCard } from './screens';
export { openSyncNote } from './cardText';
export { SignInDialog } from './SignInDialog';
export { TeamWaitPanel } from './TeamWaitPanel';
export { TeamSettings } from './TeamSettings';
