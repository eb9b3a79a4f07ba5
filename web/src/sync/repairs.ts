// What a merge can leave that no single computer would have made: two running
// timers, two documents with one number, a paid state that no longer matches
// the payments, a fixed fee invoiced twice. Right after the merge, in the same
// transaction, the repairs correct what needs no decision and leave a sync
// note for the rest. Repairs are ordinary local writes (capture is on), and
// each one's mark is set back to time 0, so its stamp sits just above the
// value it corrects and any real edit made elsewhere wins over it.

import { nextInvoiceNumber } from '../invoicing/numbers';
import { takeEstimateNumber } from '../invoicing/estimates';
import { getInvoiceAmounts } from '../invoicing/invoices';
import { lineKinds } from '../invoicing/lines';
import { baseName } from '../lib/paths';
import { setSetting } from '../lib/settings-store';
import type { Clock, DbHandle } from '../platform/types';
import { getMyPersonId, minePersonSql } from '../people/identity';
import type { Clash, DoubleBilling, MergedRecord, MergeResult, UnheldValue } from './merge';
import { fieldStamp, hasOwn, inBatches, sqlPlaceholders, stampTime, type StampedState } from './model';
import { isPlainObject } from './rowstates';

/** A note as the page shows it. */
export interface SyncNote {
  key: string;
  text: string;
  tbl: string | null;
  rowId: number | null;
  /** The invoice the note is about, directly or through an attachment. */
  invoiceId: number | null;
}

/** Documents that are numbered, and so can end up with one number on two computers. */
export type NumberedTable = 'invoices' | 'estimates';

const numberedTables: readonly string[] = ['invoices', 'estimates'];

/** Writes a note unless its key is there already, dismissed or not. */
export async function addSyncNote(
  db: DbHandle,
  clock: Clock,
  key: string,
  text: string,
  tbl: string | null,
  rowId: number | null,
): Promise<void> {
  await db.run('insert or ignore into sync_notes(key, text, tbl, row_id, at) values (?, ?, ?, ?, ?)', [key, text, tbl, rowId, clock.now()]);
}

/** Sets a repaired row's mark to time 0, after the repair's own write has made it. */
export async function markRepaired(db: DbHandle, tbl: string, rowId: number): Promise<void> {
  await db.run('update sync_dirty set at = 0 where tbl = ? and row_id = ?', [tbl, rowId]);
}

/** The notes not marked done, oldest first. */
export async function listSyncNotes(db: DbHandle): Promise<SyncNote[]> {
  const rows = await db.all<{ key: string; text: string; tbl: string | null; row_id: number | null; invoice_id: number | null }>(
    'select key, text, tbl, row_id, case tbl ' +
      "when 'invoices' then row_id " +
      "when 'invoice_attachments' then (select invoice_id from invoice_attachments where id = sync_notes.row_id) " +
      'end as invoice_id from sync_notes where dismissed = 0 order by at, key',
  );
  return rows.map((row) => ({ key: row.key, text: row.text, tbl: row.tbl, rowId: row.row_id, invoiceId: row.invoice_id }));
}

export async function dismissSyncNote(db: DbHandle, key: string): Promise<void> {
  await db.run('update sync_notes set dismissed = 1 where key = ?', [key]);
}

/** The note for a file of a changed row that could not be read for upload; the logo's row is none. */
export async function noteUnreadableFile(db: DbHandle, clock: Clock, path: string, tbl: string, rowId: number | null): Promise<void> {
  const text = `"${baseName(path)}" couldn't be read, so your other PCs don't have it. Add the file again, or remove it.`;
  await addSyncNote(db, clock, `file:${path}`, text, tbl, rowId);
}

// ---- one running timer -------------------------------------------------------

/**
 * Of this computer's user's running timers, the one started last keeps
 * running; every other one stops as of that start. Another team member's timer
 * is left alone.
 */
export async function keepNewestTimer(db: DbHandle, entryIds?: readonly number[]): Promise<void> {
  // A second timer runs only once a merge has written a running one.
  if (entryIds !== undefined && !(await anyRunning(db, entryIds))) return;
  const running = await db.all<{ id: number; timer_started_at: number }>(
    'select e.id, e.timer_started_at from time_entries e ' +
      "left join sync_rows r on r.tbl = 'time_entries' and r.row_id = e.id " +
      `where e.timer_started_at is not null and ${minePersonSql('e')} ` +
      'order by e.timer_started_at desc, r.uid is null, r.uid desc',
  );
  const [newest, ...others] = running;
  if (newest === undefined) return;
  for (const entry of others) {
    const seconds = Math.max(0, Math.round((newest.timer_started_at - entry.timer_started_at) / 1000));
    await db.run('update time_entries set seconds = seconds + ?, timer_started_at = null where id = ?', [seconds, entry.id]);
    await markRepaired(db, 'time_entries', entry.id);
  }
}

async function anyRunning(db: DbHandle, entryIds: readonly number[]): Promise<boolean> {
  let found = false;
  await inBatches(entryIds, async (slice) => {
    if (found) return;
    const rows = await db.all(`select 1 from time_entries where timer_started_at is not null and id in (${sqlPlaceholders(slice.length)}) limit 1`, slice);
    found = rows.length > 0;
  });
  return found;
}

/** Whether the entry's current run was started on another computer of the vault. */
export async function timerStartedOnOtherPc(db: DbHandle, entryId: number, startedAt: number | null): Promise<boolean> {
  if (startedAt === null || startedAt === undefined) return false;
  const [row] = await db.all<{ device: string; data: string; ts: string }>(
    'select s.device, r.data, r.ts from sync_state s ' +
      "join sync_rows r on r.tbl = 'time_entries' and r.row_id = ? where s.id = 1 and s.capture = 1 and s.device is not null",
    [entryId],
  );
  if (row === undefined) return false;
  const data: unknown = JSON.parse(row.data);
  const ts: unknown = JSON.parse(row.ts);
  if (!isPlainObject(data) || !isPlainObject(ts)) return false;
  // A start made here and not captured yet is not the one the state holds.
  if (!hasOwn(data, 'timer_started_at') || data.timer_started_at !== startedAt) return false;
  const stamp = fieldStamp({ data, ts } as StampedState, 'timer_started_at');
  return stampTime(stamp) >= 0 && stamp.slice(10) !== row.device;
}

// ---- duplicate numbers ---------------------------------------------------------

interface NumberedRow {
  id: number;
  state: string;
  sent_at: number | null;
  harvest_id: number | null;
  created_at: number;
  uid: string | null;
}

const unsentDraft = (row: NumberedRow) => row.state === 'draft' && row.sent_at === null;

function byKeeping(a: NumberedRow, b: NumberedRow): number {
  const rank = (row: NumberedRow) => [unsentDraft(row) ? 1 : 0, row.harvest_id !== null ? 0 : 1, row.created_at] as const;
  const [ra, rb] = [rank(a), rank(b)];
  for (let i = 0; i < ra.length; i += 1) if (ra[i] !== rb[i]) return ra[i]! - rb[i]!;
  // Without a sync state first, then by uid.
  if (a.uid === b.uid) return 0;
  if (a.uid === null) return -1;
  if (b.uid === null) return 1;
  return a.uid < b.uid ? -1 : 1;
}

/**
 * Numbers held by more than one invoice (or estimate): drafts that never left
 * this computer take a new number; sent documents are never renumbered, a
 * note asks the user to look at them instead. With `rowIds`, only the numbers
 * those rows hold: a number comes to be held twice only when a row takes it,
 * and two sent documents left with one number would otherwise cost every
 * later pass again.
 */
export async function fixDuplicateNumbers(db: DbHandle, clock: Clock, table: NumberedTable, rowIds?: readonly number[]): Promise<void> {
  // Only these two names are ever spliced into the statements.
  if (!numberedTables.includes(table)) return;
  const name = table;
  const numbers: { number: string }[] = [];
  if (rowIds === undefined) {
    numbers.push(...(await db.all<{ number: string }>(`select number from ${name} group by number having count(*) > 1 order by number`)));
  } else {
    await inBatches(rowIds, async (slice) => {
      numbers.push(
        ...(await db.all<{ number: string }>(
          `select number from ${name} where number in (select number from ${name} where id in (${sqlPlaceholders(slice.length)})) ` +
            'group by number having count(*) > 1',
          slice,
        )),
      );
    });
    numbers.sort((a, b) => (a.number < b.number ? -1 : a.number > b.number ? 1 : 0));
  }
  for (const { number } of numbers) {
    const rows = await db.all<NumberedRow>(
      `select d.id, d.state, d.sent_at, d.harvest_id, d.created_at, r.uid from ${name} d ` +
        'left join sync_rows r on r.tbl = ? and r.row_id = d.id where d.number = ?',
      [name, number],
    );
    rows.sort(byKeeping);
    for (const row of rows.slice(1)) {
      if (!unsentDraft(row) || row.harvest_id !== null) continue;
      // Each new number is written before the next is asked for, or two drafts would get the same one.
      const next = table === 'invoices' ? await nextInvoiceNumber(db) : await takeEstimateNumber(db);
      await db.run(`update ${name} set number = ? where id = ?`, [next, row.id]);
      await markRepaired(db, name, row.id);
    }
    const sent = rows.filter((row) => !unsentDraft(row));
    if (sent.length > 1 && sent.some((row) => row.harvest_id === null)) {
      await addSyncNote(
        db,
        clock,
        `number:${name}:${number}`,
        `Two ${name} that were already sent have the number ${number}. Change one of them if your records need different numbers.`,
        name,
        sent[1]!.id,
      );
    }
  }
}

// ---- paid state ---------------------------------------------------------------

/** Invoice uids -> their local ids, in slices. */
async function localInvoiceIds(db: DbHandle, uids: readonly string[]): Promise<number[]> {
  const ids: number[] = [];
  await inBatches(uids, async (slice) => {
    const rows = await db.all<{ id: number }>(
      `select i.id from sync_rows r join invoices i on i.id = r.row_id where r.tbl = 'invoices' and r.uid in (${sqlPlaceholders(slice.length)})`,
      slice,
    );
    ids.push(...rows.map((row) => row.id));
  });
  return ids;
}

function overpaidText(number: string): string {
  return `${number} has more in payments than its total. If the same payment was recorded on two PCs, delete one.`;
}

/** Sent invoices whose payments now reach their total become paid, and paid ones that owe again open. */
export async function fixPaidState(db: DbHandle, clock: Clock, invoiceUids: readonly string[]): Promise<void> {
  await inBatches(invoiceUids, async (slice) => {
    const rows = await db.all<{ id: number; number: string; state: string; harvest_id: number | null; entered_here: number }>(
      'select i.id, i.number, i.state, i.harvest_id, ' +
        '(select count(*) from payments p where p.invoice_id = i.id and p.harvest_id is null) as entered_here ' +
        "from sync_rows r join invoices i on i.id = r.row_id where r.tbl = 'invoices' " +
        `and r.uid in (${sqlPlaceholders(slice.length)}) and i.state in ('open', 'paid') ` +
        "and (i.state = 'paid' or exists (select 1 from payments p where p.invoice_id = i.id)) order by i.id",
      slice,
    );
    for (const invoice of rows) {
      // Harvest's own record of an imported invoice's payments stands.
      if (invoice.harvest_id !== null && invoice.entered_here === 0) continue;
      const { total, paid } = await getInvoiceAmounts(db, invoice.id);
      const state = paid > 0 && paid >= total ? 'paid' : total > paid ? 'open' : invoice.state;
      if (state !== invoice.state) {
        await db.run('update invoices set state = ? where id = ?', [state, invoice.id]);
        await markRepaired(db, 'invoices', invoice.id);
      }
      if (paid > total) await addSyncNote(db, clock, `paid:${invoice.id}`, overpaidText(invoice.number), 'invoices', invoice.id);
    }
  });
}

// ---- fixed fees ----------------------------------------------------------------

/** A fixed-fee project invoiced above its fee. */
export interface OverInvoicedFee {
  projectId: number;
  name: string;
  /** The highest invoice id among its fixed-fee lines. */
  invoiceId: number;
}

/**
 * Of the given projects, the fixed-fee ones whose "Fixed fee" lines together
 * exceed the fee, spread over more than one invoice, at least one of them made
 * here rather than imported.
 */
export async function overInvoicedFees(db: DbHandle, projectIds: readonly number[]): Promise<OverInvoicedFee[]> {
  const found: OverInvoicedFee[] = [];
  await inBatches(projectIds, async (slice) => {
    const rows = await db.all<{ id: number; name: string; invoice_id: number }>(
      'select p.id, p.name, max(l.invoice_id) as invoice_id from projects p ' +
        'join invoice_lines l on l.project_id = p.id and l.kind = ? join invoices i on i.id = l.invoice_id ' +
        `where p.id in (${sqlPlaceholders(slice.length)}) and p.project_type = 'fixed' and p.fee_cents > 0 ` +
        'group by p.id having sum(l.amount_cents) > p.fee_cents and count(distinct l.invoice_id) > 1 ' +
        'and max(i.harvest_id is null) = 1 order by p.id',
      [lineKinds.fixedFee, ...slice],
    );
    found.push(...rows.map((row) => ({ projectId: row.id, name: row.name, invoiceId: row.invoice_id })));
  });
  return found;
}

/** Notes for the fixed fees that the merged invoices take above their fee. */
export async function noteOverInvoicedFees(db: DbHandle, clock: Clock, invoiceUids: readonly string[]): Promise<void> {
  const invoiceIds = await localInvoiceIds(db, invoiceUids);
  const projects = new Set<number>();
  await inBatches(invoiceIds, async (slice) => {
    const rows = await db.all<{ project_id: number }>(
      'select distinct project_id from invoice_lines ' +
        `where kind = ? and project_id is not null and invoice_id in (${sqlPlaceholders(slice.length)})`,
      [lineKinds.fixedFee, ...slice],
    );
    for (const row of rows) projects.add(row.project_id);
  });
  for (const fee of await overInvoicedFees(db, [...projects])) {
    await addSyncNote(
      db,
      clock,
      `fee:${fee.projectId}`,
      `More than the fixed fee of "${fee.name}" has been invoiced. If the same fee was invoiced on two PCs, delete one of the invoices.`,
      'invoices',
      fee.invoiceId,
    );
  }
}

// ---- clashes and double billing ------------------------------------------------

interface StateRow {
  tbl: string;
  row_id: number | string | null;
  data: string;
}

async function readState(db: DbHandle, uid: unknown): Promise<{ rowId: number | null; data: Record<string, unknown> } | null> {
  if (typeof uid !== 'string') return null;
  const [row] = await db.all<StateRow>('select tbl, row_id, data from sync_rows where uid = ?', [uid]);
  if (row === undefined) return null;
  const data: unknown = JSON.parse(row.data);
  return { rowId: typeof row.row_id === 'number' ? row.row_id : null, data: isPlainObject(data) ? data : {} };
}

/** The note for a send clash; a new clash shows again even after an earlier one was marked done. */
export async function noteClash(db: DbHandle, clock: Clock, clash: Clash): Promise<void> {
  if (!numberedTables.includes(clash.tbl)) return;
  const state = await readState(db, clash.uid);
  const number = state?.data.number;
  if (state === null || typeof number !== 'string') return;
  const invoice = clash.tbl === 'invoices';
  let text: string;
  if (clash.how === 'changed') {
    text = `${number} was changed on one PC while it was being sent from another. Check it against the copy your client has.`;
  } else if (state.rowId === null) {
    text =
      `${number} was sent from one PC and deleted on another, so it is no longer in Tolvar.` +
      (invoice ? ' Its time and expenses can be invoiced again.' : '');
  } else {
    text =
      `${number} was sent from one PC and deleted on another. It is still in Tolvar.` +
      (invoice ? ' Check that its time and expenses are not on another invoice too.' : '');
  }
  const key = `crossed:${clash.uid}`;
  await db.run('delete from sync_notes where key = ?', [key]);
  await addSyncNote(db, clock, key, text, clash.tbl, state.rowId);
}

function firstLine(text: unknown): string {
  return typeof text === 'string' ? (text.split(/\r?\n/)[0] ?? '') : '';
}

/** The note for an entry, expense or estimate that ended up on two invoices. */
export async function noteDoubleBilling(db: DbHandle, clock: Clock, billed: DoubleBilling): Promise<void> {
  const [held, incoming] = billed.invoices;
  if (typeof held !== 'string' || typeof incoming !== 'string') return;
  const invoices = await db.all<{ uid: string; id: number; number: string }>(
    "select r.uid, i.id, i.number from sync_rows r join invoices i on i.id = r.row_id where r.tbl = 'invoices' and r.uid in (?, ?)",
    [held, incoming],
  );
  const first = invoices.find((invoice) => invoice.uid === held);
  const second = invoices.find((invoice) => invoice.uid === incoming);
  if (first === undefined || second === undefined) return;
  const record = await readState(db, billed.uid);
  if (record === null || record.rowId === null) return;

  let invoiceId: number | null;
  let text: (a: string, b: string) => string;
  if (billed.tbl === 'estimates') {
    const [estimate] = await db.all<{ number: string; invoice_id: number | null }>('select number, invoice_id from estimates where id = ?', [record.rowId]);
    if (estimate === undefined) return;
    invoiceId = estimate.invoice_id;
    text = (a, b) => `The estimate ${estimate.number} was turned into two invoices: ${a} and ${b}. It now belongs to ${b}. Delete ${a} if you don't need both.`;
  } else if (billed.tbl === 'time_entries' || billed.tbl === 'expenses') {
    const time = billed.tbl === 'time_entries';
    const [row] = await db.all<{ notes: string; spent_date: string; invoice_id: number | null; fallback: string | null }>(
      time
        ? 'select e.notes, e.spent_date, e.invoice_id, t.name as fallback from time_entries e left join tasks t on t.id = e.task_id where e.id = ?'
        : 'select x.notes, x.spent_date, x.invoice_id, c.name as fallback from expenses x left join expense_categories c on c.id = x.category_id where x.id = ?',
      [record.rowId],
    );
    if (row === undefined) return;
    invoiceId = row.invoice_id;
    const label = firstLine(row.notes) || (row.fallback ?? '');
    const what = time ? 'The time' : 'The expense';
    text = (a, b) =>
      `${what} "${label}" from ${row.spent_date} was put on two invoices: ${a} and ${b}. It now belongs to ${b}. Check ${a} before the client pays for it twice.`;
  } else {
    return;
  }
  // B is where the record ended up; when it is on neither, the incoming one.
  const [a, b] = invoiceId === first.id ? [second, first] : [first, second];
  const pair = [held, incoming].sort();
  await addSyncNote(db, clock, `billed:${billed.uid}:${pair[0]}:${pair[1]}`, text(a.number, b.number), 'invoices', a.id);
}

// ---- one record per unique key --------------------------------------------------

/**
 * Makes a merge of two records of one unique key (two people of one e-mail)
 * part of the data: what pointed at the merged record is written again, so it
 * travels pointing at the record that stands for it, and the merged record is
 * deleted. Every computer that meets the two does the same, so their changes
 * agree. When this computer's user was the merged person, it is now the other.
 */
export async function takeOverMergedRecords(db: DbHandle, merged: readonly MergedRecord[]): Promise<void> {
  await inBatches(
    merged.map((record) => record.uid),
    (slice) =>
      db.run(
        'insert or ignore into sync_dirty(tbl, row_id, at) select s.tbl, s.row_id, 0 from sync_refs r ' +
          `join sync_rows s on s.uid = r.uid where r.target in (${sqlPlaceholders(slice.length)}) and s.row_id is not null`,
        slice,
      ),
  );
  for (const record of merged) {
    if (record.live) await db.run('insert or ignore into sync_gone(uid, at) values (?, 0)', [record.uid]);
  }
  const me = await getMyPersonId(db);
  const mine = merged.find((record) => record.tbl === 'people' && me !== null && record.rowId === me);
  if (mine === undefined) return;
  const [keeper] = await db.all<{ row_id: unknown }>('select row_id from sync_rows where uid = ?', [mine.into]);
  if (typeof keeper?.row_id === 'number') await setSetting(db, 'myPersonId', keeper.row_id);
}

/** One note per table, field and computer whose records lost a value another record here holds. */
export async function noteUnheldValues(db: DbHandle, clock: Clock, unheld: readonly UnheldValue[]): Promise<void> {
  for (const value of unheld) {
    const [row] = await db.all<{ row_id: unknown }>('select row_id from sync_rows where uid = ?', [value.uid]);
    const text =
      `A record in ${value.tbl} from the PC ${value.device} has the same "${value.field}" as another record here, ` +
      'which only one may have, so this PC left it out of that record.';
    await addSyncNote(db, clock, `skipped:${value.tbl}:${value.field}:${value.device}`, text, value.tbl, typeof row?.row_id === 'number' ? row.row_id : null);
  }
}

// ---- pruning -------------------------------------------------------------------

/** Whether the condition of a "paid:" or "fee:" note still holds. */
async function noteStillHolds(db: DbHandle, key: string): Promise<boolean> {
  if (key.startsWith('paid:')) {
    const id = Number(key.slice('paid:'.length));
    if (!Number.isSafeInteger(id)) return false;
    const [row] = await db.all('select 1 from invoices where id = ?', [id]);
    if (row === undefined) return false;
    const { total, paid } = await getInvoiceAmounts(db, id);
    return paid > total;
  }
  const id = Number(key.slice('fee:'.length));
  return Number.isSafeInteger(id) && (await overInvoicedFees(db, [id])).length > 0;
}

/** Deletes the notes whose condition no longer holds, dismissed or not, so a condition that returns shows again. */
export async function pruneSyncNotes(db: DbHandle): Promise<void> {
  // The number notes in one statement a table: they pile up, one for each pair of sent documents.
  for (const table of numberedTables) {
    const prefix = `number:${table}:`;
    await db.run(
      `delete from sync_notes where substr(key, 1, ${prefix.length}) = ? and substr(key, ${prefix.length + 1}) not in ` +
        `(select number from ${table} group by number having count(*) > 1)`,
      [prefix],
    );
  }
  const notes = await db.all<{ key: string }>("select key from sync_notes where substr(key, 1, 5) = 'paid:' or substr(key, 1, 4) = 'fee:'");
  for (const { key } of notes) {
    if (!(await noteStillHolds(db, key))) await db.run('delete from sync_notes where key = ?', [key]);
  }
}

/** The rows of one table a merge wrote, each once. */
function touchedRows(result: MergeResult, tbl: string): number[] {
  return [...new Set(result.touched[tbl] ?? [])];
}

/** Runs the repairs after a merge, inside the sync pass's transaction. */
export async function repairAfterMerge(db: DbHandle, clock: Clock, result: MergeResult): Promise<void> {
  await takeOverMergedRecords(db, result.merged);
  await noteUnheldValues(db, clock, result.unheld);
  if (result.rows > 0) {
    // A person merged into another can make that one's running timer this user's too.
    const people = result.merged.some((record) => record.tbl === 'people');
    await keepNewestTimer(db, people ? undefined : touchedRows(result, 'time_entries'));
    await fixDuplicateNumbers(db, clock, 'invoices', touchedRows(result, 'invoices'));
    await fixDuplicateNumbers(db, clock, 'estimates', touchedRows(result, 'estimates'));
    await fixPaidState(db, clock, result.invoices);
    await noteOverInvoicedFees(db, clock, result.invoices);
    for (const billed of result.billed) await noteDoubleBilling(db, clock, billed);
    for (const clash of result.clashes) await noteClash(db, clock, clash);
  }
  await pruneSyncNotes(db);
}
