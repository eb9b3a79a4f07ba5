// Requests to the maker's service: JSON posted with the account's bearer token.

import type { FetchOptions, FetchResponse } from '../platform/types';

/** The fetch the clients are given: the platform's outside fetch, or Node's in tests. */
export type ServiceFetch = (url: string, options: FetchOptions) => Promise<Pick<FetchResponse, 'status' | 'ok' | 'text'>>;

export function trimBase(base: string): string {
  return base.replace(/\/+$/, '');
}

export function postJson(fetch: ServiceFetch, url: string, token: string, body: unknown): ReturnType<ServiceFetch> {
  return fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
    body: JSON.stringify(body),
  });
}
