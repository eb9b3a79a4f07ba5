// The host runs the same migrations on the system's SQLite (3.40 on Debian 12),
// which is older than the engine built into sql.js. This runs the migration SQL
// through the sqlite3 command-line shell to show that it is accepted there too.

import { spawnSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { migrations, stepStatements } from './migrations';

const probe = spawnSync('sqlite3', ['-version'], { encoding: 'utf8' });
const cliVersion = probe.status === 0 ? probe.stdout.trim().split(' ')[0] : undefined;
if (!cliVersion) console.warn('sqlite3 command-line shell not found: skipping the check on the system SQLite.');

/** Every step in its own transaction with its version, as `migrate` runs them. */
function migrationScript(): string {
  return migrations
    .map((step, index) =>
      ['BEGIN IMMEDIATE;', ...stepStatements(step).map((sql) => `${sql};`), `PRAGMA user_version = ${index + 1};`, 'COMMIT;'].join('\n'),
    )
    .join('\n');
}

function runCli(script: string): string[] {
  const result = spawnSync('sqlite3', ['-bail', '-batch', ':memory:'], { input: script, encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`sqlite3 failed: ${result.stderr}`);
  return result.stdout.trim().split('\n');
}

describe.skipIf(!cliVersion)(`migrations on the system SQLite ${cliVersion ?? ''}`, () => {
  it('build the same schema, with triggers that work there', () => {
    const output = runCli(
      [
        'PRAGMA foreign_keys = ON;',
        migrationScript(),
        'PRAGMA user_version;',
        "SELECT type || '=' || count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND (type <> 'index' OR sql IS NOT NULL) GROUP BY type ORDER BY type;",
        'PRAGMA integrity_check;',
        // Capture, unlinking and the repeated deletion of a uid already listed as gone.
        "INSERT INTO people(id, email) VALUES (7, 'me@example.com');",
        "INSERT INTO settings(key, value) VALUES ('myPersonId', '7');",
        "UPDATE sync_state SET capture = 1, vault = 'v';",
        "INSERT INTO clients(id, name, harvest_id) VALUES (5, 'Beta', 42);",
        "INSERT INTO sync_rows(uid, tbl, row_id, data, ts) VALUES ('u5', 'clients', 5, '{\"harvest_id\":42}', '{}');",
        'DELETE FROM clients WHERE id = 5;',
        "INSERT INTO clients(id, name) VALUES (6, 'Beta');",
        "UPDATE sync_rows SET row_id = 6 WHERE uid = 'u5';",
        'DELETE FROM clients WHERE id = 6;',
        "SELECT 'gone=' || group_concat(uid) FROM sync_gone;",
        "SELECT 'dirty=' || group_concat(tbl || ':' || row_id, ',') FROM sync_dirty;",
        "INSERT INTO clients(id, name) VALUES (1, 'Acme');",
        "INSERT INTO projects(id, client_id, name) VALUES (1, 1, 'Site');",
        "INSERT INTO tasks(id, name) VALUES (1, 'Design');",
        "INSERT INTO time_entries(id, project_id, task_id, spent_date) VALUES (1, 1, 1, '2026-03-16');",
        "SELECT 'person=' || person_id FROM time_entries;",
        "SELECT 'harvest=' || count(*) FROM sync_rows WHERE tbl = 'clients' AND json_extract(data, '$.harvest_id') = 42;",
      ].join('\n'),
    );
    expect(output).toEqual([
      '16',
      'index=20',
      'table=38',
      'trigger=102',
      'ok',
      'gone=u5',
      'dirty=harvest_deleted:clients:42',
      'person=7',
      'harvest=1',
    ]);
  });
});
