import { describe, expect, it } from 'vitest';
import type { Statement } from '../../platform/types';
import { openTestDb } from '../../seed/testing';
import { loadProjects } from './ProjectsPage';

describe('the Projects page over years of entries', () => {
  it("answers each project's hours and this month's task hours as the entries add up, after edits and deletes", async () => {
    const { db, clock } = await openTestDb({ seed: true });
    await db.run("insert into clients (id, name) values (1, 'Acme')");
    await db.runMany([1, 2, 3].map((id): Statement => ['insert into projects (id, client_id, name) values (?, 1, ?)', [id, `P${id}`]]));
    const [a, b] = await db.all<{ id: number }>('select id from tasks order by id limit 2');
    const today = clock.today();
    // Ten years of entries, then edits that move hours between projects, tasks and days, and deletes.
    let x = 7;
    const pick = (n: number) => Math.floor((x = (x * 1103515245 + 12345) % 2 ** 31) / 65536) % n;
    const entries: Statement[] = [];
    for (let i = 0; i < 600; i++) {
      const day = i % 10 === 0 ? today : `${2016 + pick(10)}-0${1 + pick(9)}-1${pick(10)}`;
      entries.push([
        'insert into time_entries (project_id, task_id, spent_date, seconds, created_at, updated_at) values (?, ?, ?, ?, 1, 1)',
        [1 + pick(3), pick(2) ? a!.id : b!.id, day, 60 * (1 + pick(300))],
      ]);
    }
    await db.runMany(entries);
    await db.run('update time_entries set project_id = 3 where id % 7 = 0');
    await db.run('update time_entries set task_id = ?, spent_date = ? where id % 11 = 0', [b!.id, today]);
    await db.run('update time_entries set seconds = seconds * 2 where id % 5 = 0');
    await db.run('delete from time_entries where id % 13 = 0');

    const data = await loadProjects({ db }, today);

    const plain = async (sql: string, params: (string | number)[] = []) =>
      new Map((await db.all<{ id: number; s: number }>(sql, params)).map((r) => [r.id, r.s]));
    expect(data.hours).toEqual(await plain('select project_id as id, sum(seconds) as s from time_entries group by project_id'));
    expect(data.taskHours).toEqual(
      await plain('select task_id as id, sum(seconds) as s from time_entries where spent_date >= ? group by task_id', [`${today.slice(0, 7)}-01`]),
    );
  });
});
