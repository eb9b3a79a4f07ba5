// At every start, before anything can give a number: what the record beside
// the database knows and the database does not (the data was restored, or
// started anew over an emptied or damaged file) is taken into the database,
// and the counters move past it.

import { keepEstimateCounterPast } from '../invoicing/estimates';
import { keepInvoiceCounterPast } from '../invoicing/numbers';
import { learnStatements, readNumbersRecord, recordOf, recordText, type RecordFiles } from '../backups/numbers-record';
import type { DbHandle } from '../platform/types';

/** Answers the text the record file holds now (null when there is none), for the keeper that follows. */
export async function takeRecordedNumbers(db: DbHandle, files: RecordFiles): Promise<string | null> {
  const [record, held] = await Promise.all([readNumbersRecord(files), recordOf(db)]);
  if (record === null) return null;
  const adds = learnStatements(held, record);
  if (adds.length === 0) return recordText(held) === recordText(record) ? recordText(record) : null;
  await db.tx(async (tx) => {
    await tx.runMany(adds);
    await keepInvoiceCounterPast(tx, [...record.invoices, ...record.sent]);
    await keepEstimateCounterPast(tx, record.estimates);
  });
  return null;
}
