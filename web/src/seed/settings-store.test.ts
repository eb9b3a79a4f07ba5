import { beforeEach, describe, expect, it } from 'vitest';
import { getSetting, getSettings, setSetting } from '../lib/settings-store';
import type { DbHandle } from '../platform/types';
import { openTestDb } from './testing';

let db: DbHandle;

beforeEach(async () => {
  ({ db } = await openTestDb());
});

describe('settings store', () => {
  it.each([
    { name: 'a missing row', stored: undefined },
    { name: 'NULL', stored: null },
    { name: 'text that is not JSON', stored: 'not json' },
  ])('reads $name as the fallback', async ({ stored }) => {
    if (stored !== undefined) await db.run("insert into settings(key, value) values ('prefs', ?)", [stored]);
    await expect(getSetting(db, 'prefs', { roundTo: 0 })).resolves.toEqual({ roundTo: 0 });
  });

  it('writes JSON text and replaces the key whole', async () => {
    await setSetting(db, 'prefs', { roundTo: 15, timeDisplay: 'decimal' });
    await setSetting(db, 'prefs', { roundTo: 30 });
    await setSetting(db, 'weekStartsOn', 0);
    await setSetting(db, 'costRateCents', null);
    expect(await db.all('select key, value from settings order by key')).toEqual([
      { key: 'costRateCents', value: 'null' },
      { key: 'prefs', value: '{"roundTo":30}' },
      { key: 'weekStartsOn', value: '0' },
    ]);
    await expect(getSetting(db, 'prefs', {})).resolves.toEqual({ roundTo: 30 });
    await expect(getSetting(db, 'weekStartsOn', 1)).resolves.toBe(0);
    // A stored null is a value: only a missing row falls back.
    await expect(getSetting(db, 'costRateCents', 4000)).resolves.toBeNull();
  });

  it('clears myPersonId by removing its row', async () => {
    await setSetting(db, 'myPersonId', 7);
    await expect(getSetting(db, 'myPersonId', null)).resolves.toBe(7);
    await setSetting(db, 'myPersonId', null);
    expect(await db.all("select key from settings where key = 'myPersonId'")).toEqual([]);
    await expect(getSetting(db, 'myPersonId', null)).resolves.toBeNull();
  });

  it('refuses a value JSON cannot hold and writes nothing', async () => {
    await expect(setSetting(db, 'prefs', undefined)).rejects.toThrow('The setting prefs needs a value that can be saved.');
    await expect(setSetting(db, 'prefs', () => 1)).rejects.toThrow('The setting prefs needs a value that can be saved.');
    expect(await db.all('select key from settings')).toEqual([]);
  });

  it('works on a transaction handle', async () => {
    await db.tx(async (tx) => {
      await setSetting(tx, 'theme', 'dark');
      expect(await getSetting(tx, 'theme', 'system')).toBe('dark');
    });
    await expect(getSetting(db, 'theme', 'system')).resolves.toBe('dark');
  });

  it('getSettings reads several keys in one statement, by the same rules as getSetting', async () => {
    await db.run("insert into settings(key, value) values ('theme', '\"dark\"'), ('backdrop', NULL), ('prefs', 'not json'), ('welcomeDone', 'true'), ('other', '1')");
    const calls: string[] = [];
    const counted: DbHandle = { ...db, all: (sql, params) => (calls.push(sql), db.all(sql, params)) };
    const found = await getSettings(counted, ['theme', 'backdrop', 'prefs', 'welcomeDone', 'missing']);
    expect(calls).toHaveLength(1);
    // NULL, unreadable and missing rows are absent, as getSetting would give their fallback.
    expect([...found.entries()].sort()).toEqual([
      ['theme', 'dark'],
      ['welcomeDone', true],
    ]);
    await expect(getSettings(counted, [])).resolves.toEqual(new Map());
    expect(calls).toHaveLength(1);
  });
});
