// The sync errors the scheduler turns into status and notices. Each kind has
// one fixed text, which is the error's message.

export type SyncProblemKind = 'folder' | 'vault' | 'other' | 'update' | 'key' | 'waiting';

export const syncProblemMessages: Readonly<Record<SyncProblemKind, string>> = {
  folder: "Tolvar can't find the sync folder. Check that your cloud app is running, or choose the folder again.",
  vault:
    "The sync folder's vault.json file is damaged, so Tolvar can't sync. Bring back an earlier version of that file with your cloud app, or set up sync again.",
  other: 'The sync folder was set up again on another PC. Connect this PC to it with the new recovery key.',
  update: 'Update Tolvar on this PC to keep syncing.',
  key: "Tolvar can't open the sync key saved on this PC. Connect to the folder again with your recovery key.",
  waiting: "Your cloud app hasn't finished downloading the sync folder. Try again when it has.",
};

export class SyncProblem extends Error {
  readonly kind: SyncProblemKind;

  constructor(kind: SyncProblemKind) {
    super(syncProblemMessages[kind]);
    this.name = 'SyncProblem';
    this.kind = kind;
  }
}

export function syncProblem(kind: SyncProblemKind): SyncProblem {
  return new SyncProblem(kind);
}
