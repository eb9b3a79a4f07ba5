import { describe, expect, it } from 'vitest';
import { currencyCodes, spreadCents } from '../lib/money';
import { openTestDb } from '../seed/testing';
import { defaultParams } from './choices';
import { reportCsv } from '../screens/reports/loaded';
import { detailedTimeReport, timeReport } from './time';

describe('spreadCents', () => {
  it.each([
    ['thirds of a cent left over go to the largest remainders', 100, [1, 1, 1], 'USD', [34, 33, 33]],
    ['by weight', 1001, [3600, 1800, 1800], 'EUR', [501, 250, 250]],
    ['yen in whole units', 18500, [1, 1], 'JPY', [9300, 9200]],
    ['dinars keep hundredths', 7, [2, 1], 'KWD', [5, 2]],
    ['a negative total', -100, [1, 2], 'USD', [-33, -67]],
    ['no weight: the first takes all', 500, [0, 0], 'USD', [500, 0]],
    ['nothing to spread', 0, [5, 7], 'USD', [0, 0]],
    ['no parts', 300, [], 'USD', []],
  ] as const)('%s', (_name, total, weights, currency, parts) => {
    expect(spreadCents(total, weights, currency)).toEqual(parts);
  });
});

// A small deterministic generator, so that a failure can be replayed.
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

/** Column → per-currency sum of a CSV's amount column, read back as cents. */
function columnSums(csv: string, column: string): Record<string, number> {
  const [head, ...lines] = csv.replace('\uFEFF', '').trim().split('\r\n');
  const cols = head!.split(',');
  const at = cols.indexOf(column);
  const cur = cols.indexOf('Currency');
  const sums: Record<string, number> = {};
  for (const line of lines) {
    const cells = line.split(',');
    const cents = Math.round(Number(cells[at]) * 100);
    if (cents !== 0) sums[cells[cur]!] = (sums[cells[cur]!] ?? 0) + cents;
  }
  return sums;
}

const nonZero = (amounts: Record<string, number>) => Object.fromEntries(Object.entries(amounts).filter(([, cents]) => cents !== 0));

describe('rows add up to their total', () => {
  it('in Reports and both time CSVs, over random entries in every currency', async () => {
    const { db } = await openTestDb();
    const next = random(20261217);
    await db.run("insert into tasks(id, name) values (1, 'Design'), (2, 'Review')");
    let entries = 0;
    for (const currency of currencyCodes) {
      const client = (await db.run('insert into clients(name, currency) values (?, ?)', [`Client ${currency}`, currency])).lastId;
      for (let p = 0; p < 2; p++) {
        const project = (await db.run('insert into projects(client_id, name) values (?, ?)', [client, `Project ${p}`])).lastId;
        const count = 1 + Math.floor(next() * 6);
        for (let i = 0; i < count; i++) {
          const rate = [null, 9999, 12345, 7777, 150000][Math.floor(next() * 5)]!;
          await db.run(
            'insert into time_entries(project_id, task_id, spent_date, seconds, billable, rate_cents) values (?, ?, ?, ?, ?, ?)',
            [project, 1 + Math.floor(next() * 2), `2026-12-${String(1 + Math.floor(next() * 28)).padStart(2, '0')}`,
              1 + Math.floor(next() * 30000), next() < 0.85 ? 1 : 0, rate],
          );
          entries++;
        }
      }
    }
    const range = { from: '2026-12-01', to: '2026-12-31' };
    const params = { ...defaultParams('2026-12-16'), preset: 'custom' };
    const rows = await detailedTimeReport(db, range);
    expect(rows.filter((r) => !r.difference)).toHaveLength(entries);
    for (const grouping of ['client', 'project', 'task'] as const) {
      const report = await timeReport(db, range, grouping);
      const total = nonZero(report.totals.billableCents);
      expect(Object.keys(total).length).toBeGreaterThan(currencyCodes.length / 2);
      const rowSums: Record<string, number> = {};
      for (const row of report.rows) for (const [c, cents] of Object.entries(row.billableCents)) rowSums[c] = (rowSums[c] ?? 0) + cents;
      expect(nonZero(rowSums)).toEqual(total);
      expect(columnSums(reportCsv({ tab: 'time', report } as never, { ...params, groupBy: grouping }), 'Billable amount')).toEqual(total);
      expect(columnSums(reportCsv({ tab: 'detailed', rows } as never, params), 'Amount')).toEqual(total);
    }
  });
});
