// The update check and the bug-report link. The feed is one small JSON document
// fetched with a plain GET that carries nothing of the user.

import { signal } from '@preact/signals';
import { getSetting } from '../lib/settings';
import type { FetchOptions, FetchResponse, Platform } from '../platform/types';
import { appVersion, storeBuild, supportAddress, updateFeedUrl } from '../lib/config';

export interface UpdateInfo {
  /** Without a leading "v". */
  version: string;
  /** At most 200 characters; may be empty. */
  notes: string;
}

/** The update the bar shows, or null for no bar. */
export const availableUpdate = signal<UpdateInfo | null>(null);

export type FetchFunction = (url: string, options?: FetchOptions) => Promise<FetchResponse>;

/** "1.2.3" or "v1.2.3" (trimmed) as its numbers; anything else is null. */
export function parseVersion(text: string): number[] | null {
  const match = /^v?(\d+(?:\.\d+)*)$/.exec(text.trim());
  return match?.[1] ? match[1].split('.').map((part) => Number.parseInt(part, 10)) : null;
}

/** True when `a` is a later version than `b`; a missing position counts as 0. */
export function isNewerVersion(a: string, b: string): boolean {
  const left = parseVersion(a);
  const right = parseVersion(b);
  if (!left || !right) return false;
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const x = left[i] ?? 0;
    const y = right[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

/** The feed's newer version, or null; every failure of the feed is a silent null. */
export async function fetchUpdateInfo(fetch: FetchFunction, current: string): Promise<UpdateInfo | null> {
  let doc: unknown;
  try {
    const response = await fetch(updateFeedUrl, { method: 'GET', cache: 'no-store' });
    if (!response.ok) return null;
    doc = await response.json();
  } catch {
    return null;
  }
  if (typeof doc !== 'object' || doc === null) return null;
  const { version, notes } = doc as { version?: unknown; notes?: unknown };
  if (typeof version !== 'string' || !isNewerVersion(version, current)) return null;
  return {
    version: version.trim().replace(/^v/, ''),
    notes: typeof notes === 'string' ? Array.from(notes).slice(0, 200).join('') : '',
  };
}

/**
 * Looks for a newer version and shows or hides the bar by the answer. A
 * dismissed version stays hidden unless the check is forced (by hand).
 */
export async function checkForUpdate(
  platform: Pick<Platform, 'kind' | 'db' | 'harvestFetch'>,
  force = false,
): Promise<UpdateInfo | null> {
  if (storeBuild || platform.kind !== 'hosted') return null;
  if (!force && (await getSetting<unknown>(platform.db, 'updateCheck', true)) === false) return null;
  const info = await fetchUpdateInfo(platform.harvestFetch, appVersion);
  if (info && !force && (await getSetting(platform.db, 'updateDismissed', '')) === info.version) return null;
  availableUpdate.value = info;
  return info;
}

/** A draft to support with the version filled in; nothing is sent until the user sends it. */
export function bugReportMailto(version: string, details: string): string {
  const body = [
    'What happened:', '', '',
    'What you expected:', '', '',
    'Steps to make it happen again:', '', '',
    '---',
    'Tolvar ' + version,
    details,
  ].join('\n');
  const subject = 'Tolvar ' + version + ' bug report';
  return 'mailto:' + supportAddress + '?subject=' + encodeURIComponent(subject) + '&body=' + encodeURIComponent(body);
}
