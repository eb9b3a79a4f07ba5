import { describe, expect, it } from 'vitest';
import type { RawAll, RawAllMany, RawBatch, RawRun, SqlParam, Statement } from '../platform/types';
import { gatherReads, wrapDatabase } from './db';
import { openTestDb } from './testing';

// Raw functions that log every statement and fail the ones listed, with a host-style plain string.
function recorder(failing: string[] = []) {
  const log: string[] = [];
  const params: (readonly SqlParam[])[] = [];
  const rawRun: RawRun = async (sql, p) => {
    log.push(sql);
    params.push(p);
    await Promise.resolve();
    if (failing.includes(sql)) throw `failed: ${sql}`;
    return { changes: 1, lastId: log.length };
  };
  const rawAll: RawAll = async (sql, p) => {
    log.push(sql);
    params.push(p);
    if (failing.includes(sql)) throw `failed: ${sql}`;
    return [{ sql }];
  };
  return { log, params, rawRun, rawAll };
}

describe('wrapDatabase', () => {
  it('runs calls one at a time in order, and a failure stops only its own caller', async () => {
    let running = 0;
    let overlapped = false;
    const order: string[] = [];
    const rawRun: RawRun = async (sql) => {
      running += 1;
      overlapped ||= running > 1;
      await new Promise((resolve) => setTimeout(resolve, sql === 'slow' ? 20 : 1));
      running -= 1;
      order.push(sql);
      if (sql === 'bad') throw 'no such table: x';
      return { changes: 0, lastId: 0 };
    };
    const db = wrapDatabase(rawRun, async (sql) => [{ sql }]);
    const slow = db.run('slow');
    const bad = db.run('bad');
    const after = db.all('after');
    await expect(bad).rejects.toBe('no such table: x');
    await expect(after).resolves.toEqual([{ sql: 'after' }]);
    await slow;
    expect(order).toEqual(['slow', 'bad']);
    expect(overlapped).toBe(false);
  });

  it('passes an empty parameter list when none is given', async () => {
    const r = recorder();
    const db = wrapDatabase(r.rawRun, r.rawAll);
    await db.run('a');
    await db.all('b');
    await db.tx(async (tx) => {
      await tx.run('c');
      await tx.all('d');
    });
    expect(r.params.every((p) => Array.isArray(p) && p.length === 0)).toBe(true);
  });

  it.each([
    {
      name: 'commits the work',
      failing: [],
      work: 'ok',
      log: ['BEGIN IMMEDIATE', 'insert', 'COMMIT'],
      outcome: { resolves: 'done' },
    },
    {
      name: 'rolls back work that throws, even when ROLLBACK fails too',
      failing: ['ROLLBACK'],
      work: 'throws',
      log: ['BEGIN IMMEDIATE', 'insert', 'ROLLBACK'],
      outcome: { rejects: 'work failed' },
    },
    {
      name: 'rolls back when COMMIT fails',
      failing: ['COMMIT'],
      work: 'ok',
      log: ['BEGIN IMMEDIATE', 'insert', 'COMMIT', 'ROLLBACK'],
      outcome: { rejects: 'failed: COMMIT' },
    },
    {
      name: 'never starts the work when BEGIN fails',
      failing: ['BEGIN IMMEDIATE'],
      work: 'ok',
      log: ['BEGIN IMMEDIATE'],
      outcome: { rejects: 'failed: BEGIN IMMEDIATE' },
    },
  ])('tx $name', async ({ failing, work, log, outcome }) => {
    const r = recorder(failing);
    const db = wrapDatabase(r.rawRun, r.rawAll);
    const result = db.tx(async (tx) => {
      await tx.run('insert');
      if (work === 'throws') throw 'work failed';
      return 'done';
    });
    if ('resolves' in outcome) await expect(result).resolves.toBe(outcome.resolves);
    else await expect(result).rejects.toBe(outcome.rejects);
    expect(r.log).toEqual(log);
    // The queue goes on after any of these.
    await expect(db.all('next')).resolves.toEqual([{ sql: 'next' }]);
  });

  it('keeps queued calls out of a running transaction', async () => {
    const r = recorder();
    const db = wrapDatabase(r.rawRun, r.rawAll);
    let outside: Promise<unknown> | undefined;
    await db.tx(async (tx) => {
      await tx.run('first');
      outside = db.run('outside');
      await new Promise((resolve) => setTimeout(resolve, 5));
      await tx.run('second');
    });
    await outside;
    expect(r.log).toEqual(['BEGIN IMMEDIATE', 'first', 'second', 'COMMIT', 'outside']);
  });

  it('runs a nested tx inside the outer one, and its failure rolls back everything', async () => {
    const r = recorder();
    const db = wrapDatabase(r.rawRun, r.rawAll);
    const result = db.tx(async (tx) => {
      await tx.run('outer');
      await tx.tx(async (inner) => {
        await inner.run('inner');
        throw new Error('inner failed');
      });
    });
    await expect(result).rejects.toThrow('inner failed');
    expect(r.log).toEqual(['BEGIN IMMEDIATE', 'outer', 'inner', 'ROLLBACK']);
  });

  it('runs a default batch statement by statement, stopping at the first failure', async () => {
    const r = recorder(['two']);
    const db = wrapDatabase(r.rawRun, r.rawAll);
    await expect(
      db.runMany([
        ['one', [1]],
        ['two', [2]],
        ['three', [3]],
      ]),
    ).rejects.toBe('failed: two');
    expect(r.log).toEqual(['one', 'two']);
    expect(r.params).toEqual([[1], [2]]);
  });

  it('hands a batch to the raw batch when there is one, queued like any call', async () => {
    const r = recorder();
    const batches: unknown[] = [];
    const rawBatch: RawBatch = async (list) => {
      batches.push(list);
    };
    const db = wrapDatabase(r.rawRun, r.rawAll, rawBatch);
    await db.runMany([['one', []]]);
    await db.tx((tx) => tx.runMany([['two', []]]));
    expect(batches).toEqual([[['one', []]], [['two', []]]]);
    expect(r.log).toEqual(['BEGIN IMMEDIATE', 'COMMIT']);
  });

  it('reads a list in one turn of the queue: through the raw list read when there is one, else statement by statement', async () => {
    const list: Statement[] = [
      ['one', [1]],
      ['two', [2]],
    ];
    const lists: unknown[] = [];
    const rawAllMany: RawAllMany = async (sent) => {
      lists.push(sent);
      return sent.map(([sql]) => [{ sql }]);
    };
    const withList = recorder();
    const hosted = wrapDatabase(withList.rawRun, withList.rawAll, undefined, undefined, rawAllMany);
    const without = recorder(['two']);
    const plain = wrapDatabase(without.rawRun, without.rawAll);

    // Queued behind a call before it, with nothing of a later call between its statements.
    const before = plain.run('before');
    const read = plain.allMany([['one', [1]], ['three', [3]]]);
    const after = plain.all('after');
    await Promise.all([before, read, after]);
    expect(without.log).toEqual(['before', 'one', 'three', 'after']);
    await expect(read).resolves.toEqual([[{ sql: 'one' }], [{ sql: 'three' }]]);
    await expect(plain.allMany(list)).rejects.toBe('failed: two');

    await expect(hosted.allMany(list)).resolves.toEqual([[{ sql: 'one' }], [{ sql: 'two' }]]);
    await hosted.tx((tx) => tx.allMany([['in', []]]));
    expect(lists).toEqual([list, [['in', []]]]);
    expect(withList.log).toEqual(['BEGIN IMMEDIATE', 'COMMIT']);
  });

  it('runs a statement picked to go aside at once: it neither waits for the queue nor holds it', async () => {
    // Each raw statement stays open until the test lets it finish.
    const open = new Map<string, () => void>();
    const rawRun: RawRun = (sql) =>
      new Promise((resolve) => open.set(sql, () => resolve({ changes: 0, lastId: 0 })));
    const db = wrapDatabase(rawRun, async () => [], undefined, (sql) => sql === 'VACUUM INTO ?');
    const settled: string[] = [];
    const track = (name: string, p: Promise<unknown>) => p.then(() => settled.push(name));

    const first = track('first', db.run('first'));
    const backup = track('backup', db.run('VACUUM INTO ?', ['/b.db']));
    const after = track('after', db.run('after'));
    await expect.poll(() => [...open.keys()]).toEqual(['first', 'VACUUM INTO ?']);
    // The queued statement after the backup runs as soon as the one before it is done.
    open.get('first')!();
    await expect.poll(() => open.has('after')).toBe(true);
    open.get('after')!();
    await after;
    expect(settled).toEqual(['first', 'after']);
    open.get('VACUUM INTO ?')!();
    await Promise.all([first, backup]);
    expect(settled).toEqual(['first', 'after', 'backup']);
  });

  it('turns a raw function that throws outright into a rejection', async () => {
    const db = wrapDatabase(
      () => {
        throw new Error('engine gone');
      },
      async () => [],
    );
    await expect(db.run('x')).rejects.toThrow('engine gone');
    await expect(db.tx(async () => 1)).rejects.toThrow('engine gone');
  });

  it('commits and rolls back real work on SQLite', async () => {
    const { db } = await openTestDb();
    await db.tx(async (tx) => {
      await tx.run("insert into tasks(name) values ('Kept')");
    });
    await expect(
      db.tx(async (tx) => {
        await tx.run("insert into tasks(name) values ('Dropped')");
        await tx.run('insert into tasks(name) values (null)');
      }),
    ).rejects.toThrow(/NOT NULL constraint failed: tasks.name/);
    expect(await db.all('select name from tasks')).toEqual([{ name: 'Kept' }]);
    const result = await db.run("insert into tasks(name) values ('Next')");
    expect(result).toEqual({ changes: 1, lastId: 2 });
  });
});

describe('gatherReads', () => {
  it('sends the reads of one turn as one list, later ones in the next, and a failed list read by read', async () => {
    const { db, close } = await openTestDb();
    const lists: string[][] = [];
    const counted = { ...db, allMany: <T extends readonly object[][]>(list: readonly Statement[]) => {
      lists.push(list.map(([sql]) => sql));
      return db.allMany<T>(list);
    } };
    const gathered = gatherReads(counted);
    const one = "select 1 as n";
    const chained = async () => {
      // A read that waits for nothing but a settled promise still joins the turn's list.
      await Promise.resolve();
      const first = await gathered.all<{ n: number }>(one);
      return gathered.all<{ n: number }>('select ? + 1 as n', [first[0]!.n]);
    };
    const [a, b, c] = await Promise.all([gathered.all(one), gathered.all('select 2 as n'), chained()]);
    expect([a, b, c]).toEqual([[{ n: 1 }], [{ n: 2 }], [{ n: 2 }]]);
    expect(lists).toEqual([[one, 'select 2 as n', one], ['select ? + 1 as n']]);

    const good = gathered.all(one);
    const bad = gathered.all('select nope from tasks');
    await expect(good).resolves.toEqual([{ n: 1 }]);
    await expect(bad).rejects.toThrow('no such column: nope');
    close();
  });
});
