import { beforeAll, describe, expect, it } from 'vitest';
import { setSetting } from '../lib/settings-store';
import { defaultTestNow } from '../seed/testing';
import { makeStamp, fieldStamp } from './model';
import type { DbHandle } from '../platform/types';
import { mergeOps } from './merge';
import {
  addSyncNote,
  dismissSyncNote,
  fixDuplicateNumbers,
  listSyncNotes,
  noteUnreadableFile,
  pruneSyncNotes,
  repairAfterMerge,
  timerStartedOnOtherPc,
} from './repairs';
import type { SyncKeys } from './seal';
import { testKeys, testPc, type TestPc } from './testing';

const here = 'aaaaaaaaaa';
const other = 'bbbbbbbbbb';
const t1 = defaultTestNow + 60_000;

let keys: SyncKeys;
beforeAll(async () => {
  keys = await testKeys();
});

/** Two computers of one vault holding the same client, projects, task, category and people. */
async function pair(): Promise<[TestPc, TestPc]> {
  const one = await testPc(keys, here);
  const two = await testPc(keys, other);
  await one.db.runMany([
    ["insert into clients(id, name) values (1, 'Acme')", []],
    ["insert into projects(id, client_id, name) values (1, 1, 'Site')", []],
    ["insert into projects(id, client_id, name, project_type, fee_cents) values (2, 1, 'Launch', 'fixed', 100000)", []],
    ["insert into tasks(id, name) values (1, 'Design')", []],
    ["insert into expense_categories(id, name) values (1, 'Travel')", []],
    ["insert into people(id, email, name) values (1, 'ana@example.com', 'Ana'), (2, 'ben@example.com', 'Ben')", []],
  ]);
  await two.pass(await one.pass());
  one.clock.set(t1);
  two.clock.set(t1 + 10);
  return [one, two];
}

/** Passes back and forth until the repairs of each side have reached the other. */
async function settle(one: TestPc, two: TestPc): Promise<void> {
  let ops = await one.pass();
  for (const pc of [two, one, two, one]) ops = await pc.pass(ops);
}

async function idOf(pc: TestPc, sql: string, params: (string | number)[] = []): Promise<number> {
  const [row] = await pc.db.all<{ id: number }>(sql, params);
  return row!.id;
}

const site = (pc: TestPc) => idOf(pc, "select id from projects where name = 'Site'");
const launch = (pc: TestPc) => idOf(pc, "select id from projects where name = 'Launch'");

interface InvoiceOptions {
  sent?: boolean;
  cents?: number;
  harvest?: number;
  created?: number;
  fixedFee?: boolean;
}

/** An invoice of Acme with one line; sent ones are open. */
async function addInvoice(pc: TestPc, number: string, o: InvoiceOptions = {}): Promise<number> {
  const client = await idOf(pc, "select id from clients where name = 'Acme'");
  const created = o.created ?? pc.clock.now();
  const { lastId } = await pc.db.run(
    'insert into invoices(client_id, number, issue_date, due_date, currency, state, sent_at, harvest_id, imported_at, created_at, updated_at) ' +
      "values (?, ?, '2026-03-01', '2026-03-31', 'USD', ?, ?, ?, ?, ?, ?)",
    [client, number, o.sent ? 'open' : 'draft', o.sent ? created : null, o.harvest ?? null, o.harvest ? created : null, created, created],
  );
  const cents = o.cents ?? 1000;
  await pc.db.run('insert into invoice_lines(invoice_id, kind, quantity, unit_cents, amount_cents, project_id) values (?, ?, 1, ?, ?, ?)', [
    lastId,
    o.fixedFee ? 'Fixed fee' : 'Service',
    cents,
    cents,
    o.fixedFee ? await launch(pc) : await site(pc),
  ]);
  return lastId;
}

const invoiceId = (pc: TestPc, number: string) => idOf(pc, 'select id from invoices where number = ?', [number]);

async function addPayment(pc: TestPc, number: string, cents: number): Promise<void> {
  await pc.db.run("insert into payments(invoice_id, amount_cents, paid_date) values (?, ?, '2026-03-10')", [await invoiceId(pc, number), cents]);
}

const notes = async (pc: TestPc) => (await listSyncNotes(pc.db)).map((note) => note.text);

describe('one running timer', () => {
  async function run(pc: TestPc, notes: string, startedAt: number, person: number | null = null): Promise<void> {
    await pc.db.run(
      "insert into time_entries(project_id, task_id, spent_date, seconds, notes, timer_started_at, person_id) values (?, ?, '2026-03-16', 60, ?, ?, ?)",
      [await site(pc), await idOf(pc, 'select id from tasks'), notes, startedAt, person],
    );
  }
  const running = (pc: TestPc) => pc.db.all('select notes, seconds from time_entries where timer_started_at is not null order by notes');

  it('keeps the timer started later running and stops the other at that start', async () => {
    const [one, two] = await pair();
    await run(one, 'first', t1);
    await run(two, 'second', t1 + 30_000);
    await settle(one, two);
    for (const pc of [one, two]) {
      expect(await running(pc)).toEqual([{ notes: 'second', seconds: 60 }]);
      expect(await pc.db.all("select seconds from time_entries where notes = 'first'")).toEqual([{ seconds: 90 }]);
    }
    // The stop sits just above the start it ends, so a real edit anywhere wins over it.
    const [state] = await one.db.all<{ data: string; ts: string }>(
      "select data, ts from sync_rows where tbl = 'time_entries' and row_id = (select id from time_entries where notes = 'first')",
    );
    expect(fieldStamp({ data: JSON.parse(state!.data), ts: JSON.parse(state!.ts) }, 'timer_started_at')).toBe(makeStamp(t1 + 1, other));
  });

  it('keeps the entry with the greater uid running when both started in the same millisecond', async () => {
    const [one, two] = await pair();
    await run(one, 'first', t1);
    await run(two, 'second', t1);
    await settle(one, two);
    const uids = await one.db.all<{ notes: string }>(
      "select e.notes from time_entries e join sync_rows r on r.tbl = 'time_entries' and r.row_id = e.id order by r.uid desc",
    );
    expect(await running(one)).toEqual([{ notes: uids[0]!.notes, seconds: 60 }]);
    expect(await running(two)).toEqual(await running(one));
  });

  it("leaves another team member's timer running", async () => {
    const [one, two] = await pair();
    const ana = await idOf(one, "select id from people where email = 'ana@example.com'");
    const ben = await idOf(two, "select id from people where email = 'ben@example.com'");
    await setSetting(one.db, 'myPersonId', ana);
    await setSetting(two.db, 'myPersonId', ben);
    await run(one, 'ana', t1, ana);
    await run(two, 'ben', t1 + 30_000, ben);
    await settle(one, two);
    for (const pc of [one, two]) expect((await running(pc)).map((row) => (row as { notes: string }).notes)).toEqual(['ana', 'ben']);
  });
});

describe('one number per document', () => {
  const numbers = (pc: TestPc) => pc.db.all('select number, state from invoices order by number');

  it.each<[string, InvoiceOptions, InvoiceOptions, { number: string; state: string }[], string[]]>([
    [
      'two drafts: the one made first keeps the number, the other takes the next free one',
      { created: t1 },
      { created: t1 + 10 },
      [
        { number: 'INV-0001', state: 'draft' },
        { number: 'INV-0007', state: 'draft' },
      ],
      [],
    ],
    [
      'a sent invoice and a draft: the draft gives way',
      { created: t1 + 50 },
      { sent: true, created: t1 + 10 },
      [
        { number: 'INV-0001', state: 'draft' },
        { number: 'INV-0007', state: 'open' },
      ],
      [],
    ],
    [
      'two sent invoices: neither is renumbered, a note asks to look',
      { sent: true },
      { sent: true },
      [
        { number: 'INV-0007', state: 'open' },
        { number: 'INV-0007', state: 'open' },
      ],
      ['Two invoices that were already sent have the number INV-0007. Change one of them if your records need different numbers.'],
    ],
    [
      'two sent invoices both imported from Harvest: no note',
      { sent: true, harvest: 1 },
      { sent: true, harvest: 2 },
      [
        { number: 'INV-0007', state: 'open' },
        { number: 'INV-0007', state: 'open' },
      ],
      [],
    ],
  ])('%s', async (_name, onOne, onTwo, after, texts) => {
    const [one, two] = await pair();
    await addInvoice(one, 'INV-0007', onOne);
    await addInvoice(two, 'INV-0007', onTwo);
    await settle(one, two);
    for (const pc of [one, two]) {
      expect(await numbers(pc)).toEqual(after);
      expect(await notes(pc)).toEqual(texts);
    }
  });

  it('points the note at the second sent invoice and drops it once one is renumbered by hand', async () => {
    const [one, two] = await pair();
    await addInvoice(one, 'INV-0007', { sent: true, created: t1 });
    await addInvoice(two, 'INV-0007', { sent: true, created: t1 + 10 });
    await settle(one, two);
    const second = await idOf(one, 'select id from invoices where created_at = ?', [t1 + 10]);
    expect((await listSyncNotes(one.db)).map((note) => [note.key, note.tbl, note.rowId, note.invoiceId])).toEqual([
      ['number:invoices:INV-0007', 'invoices', second, second],
    ]);
    await one.db.run("update invoices set number = 'INV-0008' where id = ?", [second]);
    await settle(one, two);
    expect([await notes(one), await notes(two)]).toEqual([[], []]);
  });

  it('looks at the numbers the merge wrote, not at every number held twice', async () => {
    const statementsOfRepairs = async (pairs: number) => {
      const [one, two] = await pair();
      for (let i = 0; i < pairs; i++) {
        for (let side = 0; side < 2; side++) await addInvoice(one, `OLD:${i}`, { sent: true, created: t1 + side });
      }
      // Already open, as an earlier merge left them.
      await fixDuplicateNumbers(one.db, one.clock, 'invoices');
      await one.pass();
      await addInvoice(two, 'INV-0007', { created: t1 + 20 });
      await addInvoice(one, 'INV-0007', { created: t1 + 30 });
      const incoming = await two.pass();
      let statements = 0;
      await one.db.tx(async (tx) => {
        const counted: DbHandle = { ...tx, all: (...a) => (statements++, tx.all(...a)), run: (...a) => (statements++, tx.run(...a)), runMany: (list) => ((statements += list.length), tx.runMany(list)) };
        const merged = await mergeOps(tx, incoming);
        await repairAfterMerge(counted, one.clock, merged);
      });
      // The draft made later gave way; the old notes stand while their numbers are held twice.
      expect(await one.db.all("select number from invoices where number not like 'OLD:%' order by number")).toEqual([{ number: 'INV-0001' }, { number: 'INV-0007' }]);
      expect((await listSyncNotes(one.db)).length).toBe(pairs);
      return statements;
    };
    expect(await statementsOfRepairs(40)).toBe(await statementsOfRepairs(1));
  });

  it.each<[string, string, number, boolean]>([
    ['an invoice number held twice', 'number:invoices:A:1', 2, true],
    ['an invoice number held once', 'number:invoices:A:1', 1, false],
    ['an estimate number held twice', 'number:estimates:A:1', 2, true],
    ['an estimate number held once', 'number:estimates:A:1', 1, false],
  ])('keeps the note for %s only while the number is', async (_name, key, holders, stays) => {
    const [one] = await pair();
    const table = key.split(':')[1]!;
    for (let i = 0; i < holders; i++) {
      await one.db.run(
        table === 'invoices'
          ? "insert into invoices(client_id, number, issue_date, due_date, currency, state, sent_at) select id, 'A:1', '2026-03-01', '2026-03-31', 'USD', 'open', 1 from clients"
          : "insert into estimates(client_id, number, issue_date, currency, state) select id, 'A:1', '2026-03-01', 'USD', 'sent' from clients",
      );
    }
    await addSyncNote(one.db, one.clock, key, 'text', table, 1);
    await dismissSyncNote(one.db, key);
    await pruneSyncNotes(one.db);
    expect(await one.db.all('select key, dismissed from sync_notes')).toEqual(stays ? [{ key, dismissed: 1 }] : []);
  });

  it('gives each of several drafts a number of its own', async () => {
    const [one, two] = await pair();
    await addInvoice(one, 'INV-0007', { created: t1 });
    await addInvoice(one, 'INV-0007', { created: t1 + 1 });
    await addInvoice(two, 'INV-0007', { created: t1 + 2 });
    await settle(one, two);
    for (const pc of [one, two]) {
      expect((await numbers(pc)).map((row) => (row as { number: string }).number)).toEqual(['INV-0001', 'INV-0002', 'INV-0007']);
    }
  });

  it('gives two estimate drafts their own numbers from the estimate counter', async () => {
    const [one, two] = await pair();
    const estimate = "insert into estimates(client_id, number, issue_date, currency, created_at) select id, 'EST-0001', '2026-03-01', 'USD', ? from clients";
    await one.db.run(estimate, [t1]);
    await two.db.run(estimate, [t1 + 10]);
    await settle(one, two);
    for (const pc of [one, two]) {
      expect(await pc.db.all('select number from estimates order by number')).toEqual([{ number: 'EST-0001' }, { number: 'EST-0002' }]);
    }
    expect(await one.db.all("select value from settings where key = 'nextEstimateNumber'")).toEqual([{ value: '3' }]);
  });
});

describe('paid state after merging payments', () => {
  const state = (pc: TestPc) => pc.db.all<{ state: string }>("select state from invoices where number = 'INV-0001'");

  it('pays an invoice whose payments from two computers reach its total, and opens it when one goes', async () => {
    const [one, two] = await pair();
    await addInvoice(one, 'INV-0001', { sent: true, cents: 1000 });
    await settle(one, two);
    await addPayment(one, 'INV-0001', 600);
    await addPayment(two, 'INV-0001', 400);
    await settle(one, two);
    expect([await state(one), await state(two)]).toEqual([[{ state: 'paid' }], [{ state: 'paid' }]]);

    await two.db.run('delete from payments where amount_cents = 400');
    await settle(one, two);
    expect([await state(one), await state(two)]).toEqual([[{ state: 'open' }], [{ state: 'open' }]]);
  });

  it('notes payments above the total until one goes, and shows a dismissed note again when it comes back', async () => {
    const [one, two] = await pair();
    await addInvoice(one, 'INV-0001', { sent: true, cents: 1000 });
    await settle(one, two);
    await addPayment(one, 'INV-0001', 1000);
    await addPayment(two, 'INV-0001', 1000);
    await settle(one, two);
    const text = 'INV-0001 has more in payments than its total. If the same payment was recorded on two PCs, delete one.';
    expect([await notes(one), await notes(two), await state(one)]).toEqual([[text], [text], [{ state: 'paid' }]]);

    await dismissSyncNote(one.db, `paid:${await invoiceId(one, 'INV-0001')}`);
    expect(await notes(one)).toEqual([]);
    await one.db.run('delete from payments where id = (select max(id) from payments)');
    await settle(one, two);
    expect([await notes(one), await notes(two)]).toEqual([[], []]);

    // Merged in from the other computer: the condition is back, and so is the note.
    await addPayment(two, 'INV-0001', 5);
    await settle(one, two);
    expect(await notes(one)).toEqual([text]);
  });

  it('leaves an invoice imported from Harvest with only imported payments alone', async () => {
    const [one, two] = await pair();
    await addInvoice(one, 'INV-0001', { sent: true, cents: 1000, harvest: 5 });
    await one.db.run("insert into payments(invoice_id, amount_cents, paid_date, harvest_id) select id, 400, '2026-03-10', 9 from invoices");
    await one.db.run("update invoices set state = 'paid'");
    await settle(one, two);
    expect([await state(one), await state(two)]).toEqual([[{ state: 'paid' }], [{ state: 'paid' }]]);
  });
});

describe('notes to check', () => {
  const fee =
    'More than the fixed fee of "Launch" has been invoiced. If the same fee was invoiced on two PCs, delete one of the invoices.';

  it('notes a fixed fee invoiced on both computers, at the highest invoice', async () => {
    const [one, two] = await pair();
    await addInvoice(one, 'INV-0001', { fixedFee: true, cents: 100000 });
    await addInvoice(two, 'INV-0002', { fixedFee: true, cents: 60000 });
    await settle(one, two);
    for (const pc of [one, two]) {
      const highest = await idOf(pc, 'select max(id) as id from invoices');
      expect((await listSyncNotes(pc.db)).map((note) => [note.text, note.rowId])).toEqual([[fee, highest]]);
    }
    await two.db.run("delete from invoices where number = 'INV-0002'");
    await settle(one, two);
    expect([await notes(one), await notes(two)]).toEqual([[], []]);
  });

  // What each computer does after the shared invoice, estimate, entry and expense reached both.
  type Act = (pc: TestPc) => Promise<unknown>;
  const sendIt: Act = (pc) => pc.db.run("update invoices set state = 'open', sent_at = ? where number = 'INV-0001'", [pc.clock.now()]);
  const putOn =
    (table: string, number: string): Act =>
    async (pc) => {
      await addInvoice(pc, number);
      await pc.db.run(`update ${table} set invoice_id = (select id from invoices where number = ?)`, [number]);
    };

  it.each<[string, Act, Act, string[], string[]]>([
    [
      'an invoice changed while it was being sent',
      sendIt,
      (pc) => pc.db.run("update invoices set discount_rate = 10 where number = 'INV-0001'"),
      ['INV-0001 was changed on one PC while it was being sent from another. Check it against the copy your client has.'],
      ['INV-0001 was changed on one PC while it was being sent from another. Check it against the copy your client has.'],
    ],
    [
      'an invoice sent on one and deleted later on the other',
      sendIt,
      (pc) => pc.db.run("delete from invoices where number = 'INV-0001'"),
      ['INV-0001 was sent from one PC and deleted on another, so it is no longer in Tolvar. Its time and expenses can be invoiced again.'],
      ['INV-0001 was sent from one PC and deleted on another, so it is no longer in Tolvar. Its time and expenses can be invoiced again.'],
    ],
    [
      'an invoice deleted on one and sent later on the other',
      (pc) => pc.db.run("delete from invoices where number = 'INV-0001'"),
      async (pc) => {
        pc.clock.set(t1 + 60_000);
        await sendIt(pc);
      },
      ['INV-0001 was sent from one PC and deleted on another. It is still in Tolvar. Check that its time and expenses are not on another invoice too.'],
      ['INV-0001 was sent from one PC and deleted on another. It is still in Tolvar. Check that its time and expenses are not on another invoice too.'],
    ],
    [
      'an estimate turned into an invoice on each computer',
      putOn('estimates', 'INV-0010'),
      putOn('estimates', 'INV-0020'),
      [
        "The estimate EST-0001 was turned into two invoices: INV-0010 and INV-0020. It now belongs to INV-0020. Delete INV-0010 if you don't need both.",
      ],
      [
        "The estimate EST-0001 was turned into two invoices: INV-0010 and INV-0020. It now belongs to INV-0020. Delete INV-0010 if you don't need both.",
      ],
    ],
    [
      'time put on an invoice on each computer',
      putOn('time_entries', 'INV-0010'),
      putOn('time_entries', 'INV-0020'),
      [
        'The time "Kick-off" from 2026-03-02 was put on two invoices: INV-0010 and INV-0020. It now belongs to INV-0020. Check INV-0010 before the client pays for it twice.',
      ],
      [
        'The time "Kick-off" from 2026-03-02 was put on two invoices: INV-0010 and INV-0020. It now belongs to INV-0020. Check INV-0010 before the client pays for it twice.',
      ],
    ],
    [
      'an expense without notes put on an invoice on each computer',
      putOn('expenses', 'INV-0010'),
      putOn('expenses', 'INV-0020'),
      [
        'The expense "Travel" from 2026-03-03 was put on two invoices: INV-0010 and INV-0020. It now belongs to INV-0020. Check INV-0010 before the client pays for it twice.',
      ],
      [
        'The expense "Travel" from 2026-03-03 was put on two invoices: INV-0010 and INV-0020. It now belongs to INV-0020. Check INV-0010 before the client pays for it twice.',
      ],
    ],
  ])('%s', async (_name, onOne, onTwo, onOneTexts, onTwoTexts) => {
    const [one, two] = await pair();
    await addInvoice(one, 'INV-0001');
    await one.db.run("insert into estimates(client_id, number, issue_date, currency) select id, 'EST-0001', '2026-03-01', 'USD' from clients");
    await one.db.run(
      "insert into time_entries(project_id, task_id, spent_date, notes) select p.id, t.id, '2026-03-02', 'Kick-off\nand more' from projects p, tasks t where p.name = 'Site'",
    );
    await one.db.run("insert into expenses(project_id, category_id, spent_date, amount_cents) select p.id, c.id, '2026-03-03', 900 from projects p, expense_categories c where p.name = 'Site'");
    await settle(one, two);
    await onOne(one);
    await onTwo(two);
    await settle(one, two);
    expect([await notes(one), await notes(two)]).toEqual([onOneTexts, onTwoTexts]);
  });

  it('names an unreadable file by its last segment and points a note about an attachment at its invoice', async () => {
    const [one] = await pair();
    const invoice = await addInvoice(one, 'INV-0001');
    const path = '/home/me/Tolvar/Attachments/Q1\\scope.pdf';
    const { lastId } = await one.db.run("insert into invoice_attachments(invoice_id, path, name) values (?, ?, 'scope.pdf')", [invoice, path]);
    await noteUnreadableFile(one.db, one.clock, path, 'invoice_attachments', lastId);
    await noteUnreadableFile(one.db, one.clock, '/home/me/logo.png', 'settings', null);
    expect(await listSyncNotes(one.db)).toEqual([
      {
        key: `file:${path}`,
        text: '"Q1\\scope.pdf" couldn\'t be read, so your other PCs don\'t have it. Add the file again, or remove it.',
        tbl: 'invoice_attachments',
        rowId: lastId,
        invoiceId: invoice,
      },
      {
        key: 'file:/home/me/logo.png',
        text: '"logo.png" couldn\'t be read, so your other PCs don\'t have it. Add the file again, or remove it.',
        tbl: 'settings',
        rowId: null,
        invoiceId: null,
      },
    ]);
  });
});

describe('a timer started on another computer', () => {
  it.each<[string, (one: TestPc, two: TestPc) => Promise<unknown>, boolean]>([
    ['sync is off', async (one) => one.db.run('update sync_state set capture = 0'), false],
    ['the entry was never synced', async () => undefined, false],
    ['it was started here and not captured', async (one) => one.db.run('update time_entries set timer_started_at = ?', [t1]), false],
    [
      'it was started here and captured',
      async (one) => {
        await one.db.run('update time_entries set timer_started_at = ?', [t1]);
        await one.pass();
      },
      false,
    ],
    [
      'its start came from the other computer',
      async (one, two) => {
        await two.db.run('update time_entries set timer_started_at = ?', [t1]);
        await one.pass(await two.pass());
      },
      true,
    ],
    [
      'its start came from the other computer and was restarted here since',
      async (one, two) => {
        await two.db.run('update time_entries set timer_started_at = ?', [t1]);
        await one.pass(await two.pass());
        await one.db.run('update time_entries set timer_started_at = ?', [t1 + 5]);
      },
      false,
    ],
  ])('%s', async (name, act, expected) => {
    const [one, two] = await pair();
    const insert = "insert into time_entries(project_id, task_id, spent_date) select p.id, t.id, '2026-03-16' from projects p, tasks t where p.name = 'Site'";
    await one.db.run(insert);
    if (name !== 'the entry was never synced') await settle(one, two);
    await act(one, two);
    const [entry] = await one.db.all<{ id: number; timer_started_at: number | null }>('select id, timer_started_at from time_entries');
    const startedAt = entry!.timer_started_at ?? t1;
    expect(await timerStartedOnOtherPc(one.db, entry!.id, startedAt)).toBe(expected);
    expect(await timerStartedOnOtherPc(one.db, entry!.id, null)).toBe(false);
  });
});
