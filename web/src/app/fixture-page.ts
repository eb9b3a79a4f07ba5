// Set-up shared by the fixture pages that the end-to-end tests open: each load
// starts on an empty database, and window.fixture reaches that database.

import { startPlatform } from '../start';
import type { DbHandle, Platform, SqlParam } from '../platform/types';
import { bumpDataVersion } from './context';

// The browser platform keeps its database in this store between loads.
function forgetStoredDatabase(): Promise<void> {
  return new Promise((done) => {
    const request = indexedDB.deleteDatabase('tolvar-dev');
    request.onsuccess = request.onerror = request.onblocked = () => done();
  });
}

/** The platform over a database emptied first, so that every load starts alike. */
export async function startEmptyPlatform(): Promise<Platform> {
  await forgetStoredDatabase();
  return startPlatform();
}

/** Reads and writes for the tests; a write refreshes what the page shows. */
export function fixtureDb(db: DbHandle) {
  return {
    all: (sql: string, values: SqlParam[] = []) => db.all(sql, values),
    run: async (sql: string, values: SqlParam[] = []) => {
      const result = await db.run(sql, values);
      bumpDataVersion();
      return result;
    },
  };
}
