// Reads a Harvest account through its REST API (version 2) with a personal
// access token. GET only. The token lives in the client's headers and nowhere
// else: never in settings, files, logs, messages or an error's cause.

import type { FetchOptions, FetchResponse } from '../../platform/types';
import { harvestApiBase, harvestIdOrigin, harvestUserAgent } from '../../lib/config';

export type HarvestFetch = (url: string, options?: FetchOptions) => Promise<FetchResponse>;

export interface HarvestClientSettings {
  /** Already trimmed by the caller. */
  token: string;
  accountId: string;
  /** The platform's `harvestFetch`; the page's own fetch when absent. */
  fetch?: HarvestFetch;
  sleep?: (ms: number) => Promise<void>;
}

export interface HarvestClient {
  /**
   * The parsed body of a success answer. `target` is a path under the API root
   * ("users/me", one leading "/" dropped) or an absolute address on the API's
   * own origin, such as a next-page link.
   */
  getJson(target: string, query?: Readonly<Record<string, string>>): Promise<unknown>;
}

export interface HarvestPage {
  records: unknown[];
  totalEntries: number | null;
}

export interface HarvestAccount {
  id: string;
  name: string;
}

const developersPage = `${new URL(harvestIdOrigin).host}/developers`;

export class HarvestAuthError extends Error {
  constructor() {
    super(`Harvest rejected this token. Create a new one at ${developersPage}.`);
    this.name = 'HarvestAuthError';
  }
}

export class HarvestPermissionError extends Error {
  readonly path: string;
  constructor(path: string) {
    super(`Your Harvest role can't see ${path}.`);
    this.name = 'HarvestPermissionError';
    this.path = path;
  }
}

export class HarvestRateLimitError extends Error {
  constructor() {
    super('Harvest is busy right now. Wait a minute and try again.');
    this.name = 'HarvestRateLimitError';
  }
}

export class HarvestNetworkError extends Error {
  constructor(cause: unknown, message = 'Lost the connection to Harvest. Check your internet connection and try again.') {
    super(message, { cause });
    this.name = 'HarvestNetworkError';
  }
}

export class HarvestNotFoundError extends HarvestNetworkError {
  readonly path: string;
  constructor(path: string) {
    super(
      new Error(`HTTP 404 ${path}`),
      `This Harvest account doesn't include ${harvestResourceName(path)}, so Tolvar couldn't read it. ` +
        "Try the import again; if it keeps happening, check the account's plan in Harvest.",
    );
    this.name = 'HarvestNotFoundError';
    this.path = path;
  }
}

export class HarvestRefusedError extends HarvestNetworkError {
  readonly path: string;
  readonly status: number;
  constructor(path: string, status: number) {
    super(
      new Error(`HTTP ${status} ${path}`),
      `Harvest didn't accept a request for ${harvestResourceName(path)} (code ${status}). ` +
        'Your connection is fine: this is a fault in Tolvar, so please report it.',
    );
    this.name = 'HarvestRefusedError';
    this.path = path;
    this.status = status;
  }
}

/** An answer pointed somewhere other than Harvest's API; nothing was sent there. */
export class HarvestAddressError extends Error {
  readonly origin: string;
  constructor(origin: string) {
    super(
      `Harvest sent the next page to ${origin}, which isn't Harvest's address, ` +
        'so Tolvar stopped rather than send your token there.',
    );
    this.name = 'HarvestAddressError';
    this.origin = origin;
  }
}

const rateLimitedTries = 5;
const retryWaitsMs = [1000, 2000, 4000];
const defaultRetryAfterSeconds = 15;
const pageSize = '2000';
/** Pages allowed beyond the count of the first answer, for records added while the list is read. */
const pageMargin = 2;

const schemePattern = /^[A-Za-z][A-Za-z0-9+.-]*:/;

function pageFetch(): HarvestFetch {
  return (url, options) => fetch(url, options);
}

function timerSleep(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

/** Seconds to wait as Harvest asks: an empty or zero value still waits a second. */
function retryAfterMs(header: string | null): number {
  const seconds = header === null ? defaultRetryAfterSeconds : Number(header.trim());
  if (!Number.isFinite(seconds) || seconds < 0) return defaultRetryAfterSeconds * 1000;
  return Math.max(1, seconds) * 1000;
}

// A failed answer's body is never needed, but left unread it keeps the
// request open in the desktop host.
function discardBody(answer: FetchResponse): void {
  answer.text().catch(() => undefined);
}

function withQuery(address: string, query?: Readonly<Record<string, string>>): string {
  const pairs = Object.entries(query ?? {});
  if (pairs.length === 0) return address;
  return address + (address.includes('?') ? '&' : '?') + new URLSearchParams(pairs).toString();
}

function addressOf(target: string, query?: Readonly<Record<string, string>>): string {
  const base = schemePattern.test(target) ? target : harvestApiBase + (target.startsWith('/') ? target.slice(1) : target);
  return withQuery(base, query);
}

const apiOrigin = new URL(harvestApiBase).origin;

/** Refuses, before anything is sent, an absolute address off the API's own origin. */
function checkOrigin(address: string): void {
  let origin: string;
  try {
    origin = new URL(address).origin;
  } catch {
    throw new HarvestAddressError(address);
  }
  if (origin !== apiOrigin) throw new HarvestAddressError(origin);
}

export function harvestClient(settings: HarvestClientSettings): HarvestClient {
  const send = settings.fetch ?? pageFetch();
  const sleep = settings.sleep ?? timerSleep;
  const headers: Record<string, string> = {
    Authorization: `Bearer ${settings.token}`,
    'Harvest-Account-Id': settings.accountId,
    'User-Agent': harvestUserAgent,
    Accept: 'application/json',
  };

  async function getJson(target: string, query?: Readonly<Record<string, string>>): Promise<unknown> {
    const address = addressOf(target, query);
    checkOrigin(address);
    // Independent: a rate-limit wait uses up no retry, and a retry keeps the rate-limit count.
    let limited = 0;
    let retries = 0;
    for (;;) {
      let cause: unknown;
      let answer: FetchResponse | undefined;
      try {
        answer = await send(address, { method: 'GET', headers });
      } catch (failure) {
        cause = failure;
      }
      if (answer?.ok) {
        let text: string | undefined;
        try {
          text = await answer.text();
        } catch (failure) {
          cause = failure;
        }
        if (text !== undefined) {
          try {
            return JSON.parse(text) as unknown;
          } catch (failure) {
            throw new HarvestNetworkError(failure);
          }
        }
      } else if (answer) {
        const status = answer.status;
        discardBody(answer);
        if (status === 401) throw new HarvestAuthError();
        if (status === 403) throw new HarvestPermissionError(target);
        if (status === 429) {
          limited += 1;
          if (limited >= rateLimitedTries) throw new HarvestRateLimitError();
          await sleep(retryAfterMs(answer.headers.get('Retry-After')));
          continue;
        }
        if (status === 404) throw new HarvestNotFoundError(target);
        if (status < 500) throw new HarvestRefusedError(target, status);
        cause = new Error(`HTTP ${status}`);
      }
      const wait = retryWaitsMs[retries];
      if (wait === undefined) throw new HarvestNetworkError(cause);
      await sleep(wait);
      retries += 1;
    }
  }

  return { getJson };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The Harvest accounts (not those of Harvest's other products) that the token reaches. No retries. */
export async function listHarvestAccounts(token: string, fetch?: HarvestFetch): Promise<HarvestAccount[]> {
  const send = fetch ?? pageFetch();
  let answer: FetchResponse;
  try {
    answer = await send(`${harvestIdOrigin}/api/v2/accounts`, {
      method: 'GET',
      headers: { Authorization: `Bearer ${token}`, 'User-Agent': harvestUserAgent, Accept: 'application/json' },
    });
  } catch (failure) {
    throw new HarvestNetworkError(failure);
  }
  if (!answer.ok) {
    discardBody(answer);
    if (answer.status === 401) throw new HarvestAuthError();
    if (answer.status === 403) throw new HarvestPermissionError('accounts');
    throw new HarvestNetworkError(new Error(`HTTP ${answer.status}`));
  }
  let body: unknown;
  try {
    body = JSON.parse(await answer.text());
  } catch (failure) {
    throw new HarvestNetworkError(failure);
  }
  const accounts = isRecord(body) && Array.isArray(body.accounts) ? body.accounts : [];
  return accounts
    .filter((account): account is Record<string, unknown> => isRecord(account) && account.product === 'harvest')
    .map((account) => ({ id: String(account.id), name: typeof account.name === 'string' ? account.name : '' }));
}

/**
 * The pages of one list, each asked for only when the consumer wants it, so a
 * consumer that stops leaves the rest unread. `key` names the answer's member
 * that holds the records.
 */
export async function* importPages(
  client: HarvestClient,
  path: string,
  key: string,
  query: Readonly<Record<string, string>> = {},
): AsyncGenerator<HarvestPage, void, undefined> {
  let answer = await client.getJson(path, { per_page: pageSize, ...query });
  // A next link already followed, or more pages than the first answer counted,
  // would ask for pages forever: the list is cut off there as a lost connection.
  const followed = new Set<string>();
  let pageLimit: number | null = null;
  for (let pages = 1; ; pages++) {
    const body = isRecord(answer) ? answer : {};
    const records = body[key];
    const total = body.total_entries;
    if (pageLimit === null && typeof body.total_pages === 'number' && Number.isFinite(body.total_pages)) pageLimit = Math.max(1, body.total_pages) + pageMargin;
    yield { records: Array.isArray(records) ? records : [], totalEntries: typeof total === 'number' ? total : null };
    const next = isRecord(body.links) ? body.links.next : undefined;
    if (typeof next !== 'string' || next === '') return;
    if (followed.has(next) || (pageLimit !== null && pages >= pageLimit)) {
      throw new HarvestNetworkError(new Error(`Harvest's pages of ${path} did not end at ${next}`));
    }
    followed.add(next);
    answer = await client.getJson(next);
  }
}

const afterV2 = /\/v2\/([a-z_]+)/;
const leadingRun = /^\/?([a-z_]+)[A-Za-z_]*(:?)/;

/** Words for the resource of a path or address ("time entries"), for messages. */
export function harvestResourceName(target: string): string {
  let run = afterV2.exec(target)?.[1];
  if (run === undefined) {
    const start = leadingRun.exec(target);
    if (start && start[2] === '') run = start[1];
  }
  return run === undefined ? 'this part of Harvest' : run.replaceAll('_', ' ');
}
