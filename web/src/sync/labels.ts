// Fixed texts of the sync folder's format. They are part of every sealed file
// and every device id, so they are the same on every computer and never change:
// a changed label makes every existing sync folder unreadable. They are not
// keys and never belong in settings.

/** HKDF info of each key derived from a vault's master key or from a recovery key. */
export const keyLabels = {
  changes: 'tolvar-sync-changes',
  files: 'tolvar-sync-files',
  ids: 'tolvar-sync-ids',
  recovery: 'tolvar-sync-recovery',
} as const;

/** What a derived key is for. */
export type KeyPurpose = keyof typeof keyLabels;

/** Authenticated data of a sealed blob: this prefix followed directly by the blob's name. */
export const blobLabel = 'tolvar-sync-blob:';

/** Hashed with the vault id after it to give the vault's tag. */
export const vaultTagLabel = 'tolvar-vault-tag:';

/** HKDF info of the key that seals a team's vault keys to one member's computer. */
export const teamKeyLabel = 'tolvar-team-key';
