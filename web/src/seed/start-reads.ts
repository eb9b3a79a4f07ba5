// The reads a start begins with, noted as they happen, so that the next start's reads can be
// given to the host ahead of the page (StartReadPlan): the host reads them while the web view
// starts and holds each answer for the page's first ask of that same statement.
import type { DbHandle, RawAll, RawAllMany, Row, SqlParam, StartRead, Statement } from '../platform/types';

/** More than a start reads before its first frame; a record that fills up simply stops. */
const recordLimit = 64;

/** The key of a statement with its parameters, as the host compares them: text and values alike. */
export function readKey(statement: Statement): string {
  return JSON.stringify(statement);
}

/**
 * Raw read functions that note each read and its rows, in the order asked, until `take`. Reads
 * after a write are noted too: the plan takes only their statements and what they lead to.
 */
export function recordReads(rawAll: RawAll, rawAllMany: RawAllMany) {
  let reads: StartRead[] | null = [];
  const note = (statement: Statement, rows: Row[]) => {
    if (reads !== null && reads.length < recordLimit) reads.push({ statement, rows });
  };
  return {
    all: (async (sql, params) => {
      const rows = await rawAll(sql, params);
      note([sql, params], rows);
      return rows;
    }) as RawAll,
    allMany: (async (list) => {
      const answers = await rawAllMany(list);
      list.forEach((statement, i) => note(statement, answers[i] ?? []));
      return answers;
    }) as RawAllMany,
    take: (): StartRead[] => {
      const taken = reads ?? [];
      reads = null;
      return taken;
    },
  };
}

/**
 * A handle that answers each read from `recorded` (rows of a statement that is not there: none)
 * and notes every statement asked, for working out what a start on another day will read without
 * reading it. Writes are refused: a loader replayed this way only reads.
 */
export function replayReads(recorded: readonly StartRead[]): { db: DbHandle; asked: Statement[]; missed: Statement[] } {
  const known = new Map(recorded.map((read) => [readKey(read.statement), read.rows]));
  const asked: Statement[] = [];
  const missed: Statement[] = [];
  const answer = (statement: Statement): Row[] => {
    asked.push(statement);
    const rows = known.get(readKey(statement));
    if (rows === undefined) missed.push(statement);
    return rows ?? [];
  };
  const refuse = () => Promise.reject(new Error('A replayed read does not write.'));
  const db: DbHandle = {
    all: async <T extends object = Row>(sql: string, params: readonly SqlParam[] = []) => answer([sql, params]) as unknown as T[],
    allMany: async <T extends readonly object[][] = Row[][]>(list: readonly Statement[]) => list.map(answer) as unknown as T,
    run: refuse,
    runMany: refuse,
    tx: refuse,
  };
  return { db, asked, missed };
}
