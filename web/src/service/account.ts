// The account at the maker's service: signing in with an e-mailed code, the
// account check, signing out, and the one JSON client every call to the
// service goes through. The token lives only in the host's sealed account
// store; the database keeps the e-mail and when the service last confirmed it,
// because backups copy the database.

import { getSetting, setSetting } from '../lib/settings';
import type { AccountStore, Clock, DbHandle, Platform } from '../platform/types';
import { apiBase } from '../lib/config';
import { type ServiceFetch, trimBase } from './maker';
import { serviceErrorText } from '../lib/service-text';

/** The signed-in account of this computer. */
export interface Account {
  email: string;
  token: string;
  /** When the service last confirmed the account, in ms; 0 when never recorded. */
  checkedAt: number;
}

/** What the account functions work on: the database for the settings part, the sealed store for the rest. */
export interface AccountPlace {
  db: DbHandle;
  store: AccountStore;
}

/** How a call reaches the service; `base` replaces the configured address. */
export interface ServiceContext {
  fetch: ServiceFetch;
  base?: string;
}

/** What `teamRequest` needs of the team context. */
export interface TeamRequestContext {
  db: DbHandle;
  accountStore: AccountStore;
  api: ServiceContext;
}

/** There is no valid account: the service answered 401, or nobody is signed in. */
export class SignedOutError extends Error {
  constructor() {
    super('You were signed out of Tolvar. Sign in again to continue.');
    this.name = 'SignedOutError';
  }
}

export const unreachableMessage = "Tolvar couldn't reach its server. Check your internet connection and try again.";
export const emailFormMessage = 'Enter your email address.';
export const codeFormMessage = 'Enter the 6-digit code from the email.';

const emailForm = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** The service context of the running page. */
export function serviceContext(platform: Pick<Platform, 'harvestFetch'>): ServiceContext {
  return { fetch: platform.harvestFetch };
}

/** This computer's name for the service, "" when the platform has none or cannot tell. */
export async function deviceName(platform: Pick<Platform, 'computerName'>): Promise<string> {
  try {
    const name = await platform.computerName?.();
    return typeof name === 'string' ? name : '';
  } catch {
    return '';
  }
}

type Json = Record<string, unknown>;

/** One JSON request to the service; the parsed answer, or an error that says what went wrong. */
export async function apiRequest(api: ServiceContext, method: string, path: string, body?: unknown, token?: string): Promise<Json> {
  const headers: Record<string, string> = { 'content-type': 'application/json' };
  if (token !== undefined) headers.authorization = `Bearer ${token}`;
  let response: Awaited<ReturnType<ServiceFetch>>;
  try {
    response = await api.fetch(trimBase(api.base ?? apiBase) + path, {
      method,
      headers,
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
    });
  } catch {
    throw new Error(unreachableMessage);
  }
  let answer: Json = {};
  try {
    const parsed: unknown = JSON.parse(await response.text());
    if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) answer = parsed as Json;
  } catch {
    // An empty or HTML body counts as an empty answer.
  }
  if (response.status === 401) throw new SignedOutError();
  if (response.status < 200 || response.status > 299) {
    throw new Error(serviceErrorText(answer.error, `Tolvar's server answered ${response.status}. Try again in a minute.`));
  }
  return answer;
}

/** The stored account when the store holds a non-empty token; a store that cannot be read counts as none. */
export async function getAccount(place: AccountPlace): Promise<Account | null> {
  let stored: unknown;
  try {
    stored = await place.store.load();
  } catch {
    return null;
  }
  if (typeof stored !== 'object' || stored === null) return null;
  const { email, token } = stored as Record<string, unknown>;
  if (typeof token !== 'string' || token === '') return null;
  const setting = await getSetting<unknown>(place.db, 'account', null);
  const checkedAt = typeof setting === 'object' && setting !== null ? (setting as Record<string, unknown>).checkedAt : undefined;
  return {
    email: typeof email === 'string' ? email : '',
    token,
    checkedAt: typeof checkedAt === 'number' && Number.isFinite(checkedAt) ? checkedAt : 0,
  };
}

/** Stores the account (the token sealed, the rest as the setting), or clears both for null. */
export async function saveAccount(place: AccountPlace, account: Account | null): Promise<void> {
  if (account === null) {
    // The token goes first: a failure after it leaves this computer signed out, never half signed in.
    await place.store.save(null);
    await setSetting(place.db, 'account', null);
    return;
  }
  await place.store.save({ email: account.email, token: account.token });
  await setSetting(place.db, 'account', { email: account.email, checkedAt: account.checkedAt });
}

export async function requireAccount(place: AccountPlace): Promise<Account> {
  const account = await getAccount(place);
  if (!account) throw new SignedOutError();
  return account;
}

/** Runs the call; a 401 in it signs this computer out before the error passes on. */
export async function resetOnSignedOut<T>(place: AccountPlace, call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (failure) {
    if (failure instanceof SignedOutError) await saveAccount(place, null);
    throw failure;
  }
}

/** A call of the team or its relay with the account's token. */
export function teamRequest(ctx: TeamRequestContext, method: string, path: string, body?: unknown): Promise<Json> {
  const place = { db: ctx.db, store: ctx.accountStore };
  return resetOnSignedOut(place, async () => {
    const account = await requireAccount(place);
    return apiRequest(ctx.api, method, path, body, account.token);
  });
}

/** Asks the service to e-mail a sign-in code. */
export async function startSignIn(api: ServiceContext, email: string): Promise<void> {
  const trimmed = email.trim();
  if (!emailForm.test(trimmed)) throw new Error(emailFormMessage);
  await apiRequest(api, 'POST', '/auth/start', { email: trimmed });
}

/** Signs in with the e-mailed code; `device` names this computer in join requests. */
export async function verifySignIn(
  api: ServiceContext,
  place: AccountPlace,
  clock: Clock,
  email: string,
  code: string,
  device: string,
): Promise<Account> {
  const digits = code.replace(/[^0-9]/g, '');
  if (digits.length !== 6) throw new Error(codeFormMessage);
  const answer = await apiRequest(api, 'POST', '/auth/verify', { email: email.trim(), code: digits, device });
  const account: Account = {
    email: typeof answer.email === 'string' ? answer.email : email.trim(),
    token: typeof answer.token === 'string' ? answer.token : '',
    checkedAt: clock.now(),
  };
  // An answer without a token is no sign-in; storing it would read back as signed out anyway.
  if (account.token === '') throw new Error(`Tolvar's server answered without a sign-in. Try again in a minute.`);
  await saveAccount(place, account);
  return account;
}

/** Re-checks the stored account with the service; null when there is none or the service signed it out. */
export async function refreshAccount(api: ServiceContext, place: AccountPlace, clock: Clock): Promise<Account | null> {
  const stored = await getAccount(place);
  if (!stored) return null;
  let answer: Json;
  try {
    answer = await apiRequest(api, 'GET', '/me', undefined, stored.token);
  } catch (failure) {
    if (!(failure instanceof SignedOutError)) throw failure;
    await saveAccount(place, null);
    return null;
  }
  const account: Account = {
    ...stored,
    email: typeof answer.email === 'string' ? answer.email : stored.email,
    checkedAt: clock.now(),
  };
  await saveAccount(place, account);
  return account;
}

/** Signs this computer out at once; telling the service is best effort. */
export async function signOut(api: ServiceContext, place: AccountPlace): Promise<void> {
  const stored = await getAccount(place);
  await saveAccount(place, null);
  if (!stored) return;
  try {
    await apiRequest(api, 'POST', '/auth/signout', undefined, stored.token);
  } catch {
    // Signed out here already; the service forgets the token on its own terms.
  }
}

/** The start-up account check: not awaited by the shell, and quiet on failure. */
export async function checkAccountAtStart(platform: Pick<Platform, 'db' | 'accountStore' | 'harvestFetch' | 'clock'>): Promise<void> {
  try {
    await refreshAccount(serviceContext(platform), { db: platform.db, store: platform.accountStore }, platform.clock);
  } catch {
    // Offline or the service is down: the account stays as it was and is checked again next start.
  }
}
