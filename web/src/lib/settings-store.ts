import type { DbHandle, Statement } from '../platform/types';

// Keys whose SQL readers take a missing row as "not set": a stored JSON null
// would be read there as 0, so setting one of them to null removes its row.
const clearedByRemoval: ReadonlySet<string> = new Set(['myPersonId']);

/**
 * The stored value of a settings key, or the fallback when the row is
 * missing, holds NULL or is not valid JSON. The value is not checked against
 * `T`: typed readers check the fields they use.
 */
export async function getSetting<T>(db: DbHandle, key: string, fallback: T): Promise<T> {
  const rows = await db.all<{ value: unknown }>('select value from settings where key = ?', [key]);
  const value = rows[0]?.value;
  if (typeof value !== 'string') return fallback;
  try {
    return JSON.parse(value) as T;
  } catch {
    return fallback;
  }
}

/**
 * Several settings in one statement: each key's parsed value, by the rules of
 * `getSetting`; a key whose row is missing, NULL or not valid JSON is absent
 * from the map.
 */
export async function getSettings(db: DbHandle, keys: readonly string[]): Promise<Map<string, unknown>> {
  const found = new Map<string, unknown>();
  if (keys.length === 0) return found;
  const rows = await db.all<{ key: string; value: unknown }>(
    `select key, value from settings where key in (${keys.map(() => '?').join(', ')})`,
    keys,
  );
  for (const { key, value } of rows) {
    if (typeof value !== 'string') continue;
    try {
      found.set(key, JSON.parse(value));
    } catch {
      // unreadable: as if not set
    }
  }
  return found;
}

/** Replaces the key's value as a whole with the value's JSON text. */
export async function setSetting(db: DbHandle, key: string, value: unknown): Promise<void> {
  await db.run(...settingStatement(key, value));
}

/** The statement `setSetting` runs, for a list sent as one batch. */
export function settingStatement(key: string, value: unknown): Statement {
  if (value === null && clearedByRemoval.has(key)) return ['delete from settings where key = ?', [key]];
  const text = JSON.stringify(value) as string | undefined;
  if (text === undefined) throw new Error(`The setting ${key} needs a value that can be saved.`);
  return ['insert into settings(key, value) values (?, ?) on conflict(key) do update set value = excluded.value', [key, text]];
}
