// Test support: a real SQLite database (sql.js) in Node, reached through the
// same database helper and migrations as the page. For tests only; the page
// never imports this module.
//
//   const { db, clock } = await openTestDb();            // current schema, empty
//   const { db } = await openTestDb({ seed: true });     // plus the default tasks and categories
//   const { db } = await openTestDb({ version: 6 });     // stopped after step 6
//   const copy = await openTestDb({ image: engine.export() }); // a copy of another database
//   clock.set(new Date(2026, 0, 31, 23, 30)); clock.advance(60_000);
//
// Foreign keys are on, as in both adapters.

import { createRequire } from 'node:module';
import initSqlJs, { type Database, type SqlJsStatic } from 'sql.js';
import type { Clock, DbHandle, RawAll, RawRun, Row, SqlParam } from '../platform/types';
import { localDay } from '../lib/days';
import { wrapDatabase } from './db';
import { migrate, migrations, stepFollowUps, stepStatements } from './migrations';
import { seedDefaults } from './seed';
import { rawFunctions } from './sqljs';

export { rawFunctions };

export interface TestClock extends Clock {
  /** Moves the clock to a moment (ms since the epoch or a Date). */
  set(moment: number | Date): void;
  /** Moves the clock forward by some milliseconds. */
  advance(ms: number): void;
}

export interface TestDbOptions {
  /** Stop after this migration step instead of migrating fully (0 leaves a new, empty file). */
  version?: number;
  /** Run the first-run seed after migrating (needs the full schema). Default false. */
  seed?: boolean;
  /** The clock's starting moment. Default 16 March 2026, 09:30 local time. */
  now?: number | Date;
  /** Opens this database image (a copy of another test database) as it is, without migrating. */
  image?: Uint8Array;
}

export interface TestDb {
  /** The queued database handle, as `platform.db`. */
  db: DbHandle;
  clock: TestClock;
  /** The engine itself, for what the page never does (temporary triggers, raw inspection). */
  engine: Database;
  close(): void;
}

export const defaultTestNow = new Date(2026, 2, 16, 9, 30).getTime();

/** A clock that stands still until told to move; `today` is the local day of `now`. */
export function fixedClock(moment: number | Date = defaultTestNow): TestClock {
  let now = typeof moment === 'number' ? moment : moment.getTime();
  return {
    now: () => now,
    today: () => localDay(now),
    set: (next) => {
      now = typeof next === 'number' ? next : next.getTime();
    },
    advance: (ms) => {
      now += ms;
    },
  };
}

let engineLoading: Promise<SqlJsStatic> | undefined;

function loadEngine(): Promise<SqlJsStatic> {
  const require = createRequire(import.meta.url);
  engineLoading ??= initSqlJs({ locateFile: (file: string) => require.resolve(`sql.js/dist/${file}`) });
  return engineLoading;
}


/** Runs the real migration steps up to `version`, one transaction each, as `migrate` does. */
export async function migrateTo(db: DbHandle, version: number): Promise<void> {
  for (;;) {
    const current = (await db.all<{ user_version: number }>('PRAGMA user_version'))[0]?.user_version ?? 0;
    if (current >= version) return;
    const step = migrations[current];
    if (step === undefined) throw new Error(`There is no migration step after version ${current}.`);
    await db.tx(async (tx) => {
      for (const sql of stepStatements(step)) await tx.run(sql);
      await stepFollowUps.get(step)?.(tx);
      await tx.run(`PRAGMA user_version = ${current + 1}`);
    });
  }
}

/** A new in-memory database, migrated (fully unless told otherwise) by the real migrations. */
export async function openTestDb(options: TestDbOptions = {}): Promise<TestDb> {
  const SQL = await loadEngine();
  const engine = new SQL.Database(options.image);
  engine.run('PRAGMA foreign_keys = ON');
  const { rawRun, rawAll } = rawFunctions(engine);
  const db = wrapDatabase(rawRun, rawAll);
  if (!options.image) {
    if (options.version === undefined) await migrate(db);
    else await migrateTo(db, options.version);
  }
  if (options.seed) await seedDefaults(db);
  return { db, clock: fixedClock(options.now), engine, close: () => engine.close() };
}
