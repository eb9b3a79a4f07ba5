// The signed-in account of the maker's service, as the mail relay and the
// estimate links need it: only its bearer token. Signing in writes it elsewhere.

import { getSetting } from '../../lib/settings';
import type { DbHandle } from '../../platform/types';

export interface Account {
  token: string;
  [field: string]: unknown;
}

/** The stored account when it holds a non-empty token, else null. */
export async function getAccount(db: DbHandle): Promise<Account | null> {
  const stored = await getSetting<unknown>(db, 'account', null);
  if (typeof stored !== 'object' || stored === null) return null;
  const { token } = stored as Record<string, unknown>;
  return typeof token === 'string' && token !== '' ? (stored as Account) : null;
}
