import { beforeEach, describe, expect, test } from 'vitest';
import { setSetting } from '../lib/settings';
import type { FetchResponse, Platform } from '../platform/types';
import { openTestDb } from '../seed/testing';
import { appVersion, supportAddress, updateFeedUrl } from '../lib/config';
import { availableUpdate, bugReportMailto, checkForUpdate, fetchUpdateInfo, isNewerVersion, parseVersion } from './update';

describe('versions', () => {
  test.each([
    [' v1.2.3 ', [1, 2, 3]],
    ['01.2', [1, 2]],
    ['7', [7]],
    ['1.2.3-beta', null],
    ['1..2', null],
    ['v', null],
    ['', null],
    ['V1.2', null],
  ])('parseVersion(%j)', (text, expected) => expect(parseVersion(text)).toEqual(expected));

  test.each([
    ['1.0.10', '1.0.9', true],
    ['1.1', '1.0.9', true],
    ['1.0.2', '1.0.2', false],
    ['1.0.2', '1.0.2.0', false],
    ['1.0.2.1', '1.0.2', true],
    ['1.0.9', '1.0.10', false],
    ['2.0', 'x', false],
  ])('isNewerVersion(%j, %j) is %j', (a, b, expected) => expect(isNewerVersion(a, b)).toBe(expected));
});

function feed(answer: () => Promise<Partial<FetchResponse>>) {
  const requests: [string, unknown][] = [];
  const fetch = async (url: string, options?: unknown) => {
    requests.push([url, options]);
    return (await answer()) as FetchResponse;
  };
  return { fetch, requests };
}

const json = (doc: unknown, ok = true) => async () => ({ ok, json: async () => doc });

describe('fetchUpdateInfo', () => {
  test('a newer version comes back trimmed, with the notes cut to 200 characters; the request is never cached', async () => {
    const { fetch, requests } = feed(json({ version: ' v1.0.3', notes: 'é'.repeat(300) }));
    expect(await fetchUpdateInfo(fetch, '1.0.2')).toEqual({ version: '1.0.3', notes: 'é'.repeat(200) });
    expect(requests).toEqual([[updateFeedUrl, { method: 'GET', cache: 'no-store' }]]);
  });

  test.each([
    ['the same version', json({ version: '1.0.2' })],
    ['an error status', json({ version: '9.0' }, false)],
    ['a body that is not JSON', async () => ({ ok: true, json: async () => Promise.reject(new SyntaxError('Unexpected token')) })],
    ['no version', json({ notes: 'x' })],
    ['a version that is not text', json({ version: 2 })],
    ['a JSON null', json(null)],
    ['a refused request', async () => Promise.reject('The address is not allowed.')],
  ])('%s gives null', async (_name, answer) => {
    expect(await fetchUpdateInfo(feed(answer).fetch, '1.0.2')).toBeNull();
  });
});

describe('checkForUpdate', () => {
  let doc: { version: string; notes?: string };
  let requests: unknown[];
  let platform: Pick<Platform, 'kind' | 'db' | 'harvestFetch'>;

  beforeEach(async () => {
    const { db } = await openTestDb();
    doc = { version: '1.0.3', notes: 'Faster reports.' };
    requests = [];
    availableUpdate.value = null;
    platform = {
      kind: 'hosted',
      db,
      harvestFetch: async (url) => {
        requests.push(url);
        return { ok: true, json: async () => doc } as FetchResponse;
      },
    };
  });

  test('shows a newer version, and a later check that finds none hides the bar', async () => {
    expect(await checkForUpdate(platform)).toEqual({ version: '1.0.3', notes: 'Faster reports.' });
    expect(availableUpdate.value?.version).toBe('1.0.3');
    doc = { version: appVersion };
    expect(await checkForUpdate(platform)).toBeNull();
    expect(availableUpdate.value).toBeNull();
  });

  test('a dismissed version stays away until a newer one or a forced check; a forced check ignores updateCheck', async () => {
    await setSetting(platform.db, 'updateDismissed', '1.0.3');
    expect(await checkForUpdate(platform)).toBeNull();
    expect(availableUpdate.value).toBeNull();
    doc = { version: '1.0.4' };
    expect((await checkForUpdate(platform))?.version).toBe('1.0.4');
    doc = { version: '1.0.3' };
    await setSetting(platform.db, 'updateCheck', false);
    expect(await checkForUpdate(platform)).toBeNull();
    expect(requests).toHaveLength(2);
    expect((await checkForUpdate(platform, true))?.version).toBe('1.0.3');
  });

  test('the browser platform never asks the feed', async () => {
    const browser = { ...platform, kind: 'browser' as const };
    expect(await checkForUpdate(browser)).toBeNull();
    expect(await checkForUpdate(browser, true)).toBeNull();
    expect(requests).toEqual([]);
  });
});

describe('bugReportMailto', () => {
  test('the version goes into the subject and the body ends with the details', () => {
    const link = bugReportMailto('1.0.2', 'Mozilla/5.0');
    expect(link.startsWith(`mailto:${supportAddress}?subject=Tolvar%201.0.2%20bug%20report&body=`)).toBe(true);
    const body = link.slice(link.indexOf('&body=') + 6);
    expect(body.endsWith('---%0ATolvar%201.0.2%0AMozilla%2F5.0')).toBe(true);
    expect(decodeURIComponent(body)).toBe(
      'What happened:\n\n\nWhat you expected:\n\n\nSteps to make it happen again:\n\n\n---\nTolvar 1.0.2\nMozilla/5.0',
    );
  });

  test('details that look like link syntax stay inside the body', () => {
    const link = bugReportMailto('1.0.2', 'a&cc=evil@example.com?x=#y é');
    expect(link.split('&')).toHaveLength(2);
    expect(link).not.toContain('#');
    expect(decodeURIComponent(link.split('&body=')[1]!).endsWith('a&cc=evil@example.com?x=#y é')).toBe(true);
  });

  test('an empty details text leaves an empty last line', () => {
    expect(bugReportMailto('1.0.2', '').endsWith('Tolvar%201.0.2%0A')).toBe(true);
  });
});
