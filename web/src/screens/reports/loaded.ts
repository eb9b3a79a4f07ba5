// What the reports page loads for each tab, the CSV text of each, and the
// weekly average of the time tab.

import { daysBetween } from '../../lib/days';
import { secondsToInvoiceHours } from '../../lib/durations';
import { centsToDecimal } from '../../lib/money';
import { getCostRate, getWeekStartsOn } from '../../lib/settings';
import type { DbHandle } from '../../platform/types';
import { type AgingReport, budgetReport, type BudgetReportRow, chosenRange, type ChosenRange, detailedTimeReport, type DetailedTimeRow, type ExpenseReportRow, expensesReport, groupLabel, hoursText, hoursText2, listSavedReports, paymentsReport, type PaymentsReport, profitabilityReport, type ProfitReport, receivablesAging, type ReportParams, type SavedReport, timeReport, type TimeReport, toCsv, uninvoicedReport, type UninvoicedRow, type WeekHours, wholePercent } from '../../reports';
import type { DateRange } from '../../reports';

export type TabData =
  | { tab: 'time'; report: TimeReport; uninvoiced: UninvoicedRow[] }
  | { tab: 'detailed'; rows: DetailedTimeRow[] }
  | { tab: 'expenses'; rows: ExpenseReportRow[] }
  | { tab: 'uninvoiced'; rows: UninvoicedRow[] }
  | { tab: 'profit'; report: ProfitReport; costRateCents: number | null }
  | { tab: 'invoices'; report: AgingReport }
  | { tab: 'payments'; report: PaymentsReport }
  | { tab: 'budget'; rows: BudgetReportRow[] };

export interface LoadedReports {
  params: ReportParams;
  range: ChosenRange;
  today: string;
  saved: SavedReport[];
  data: TabData;
}

async function loadTab(db: DbHandle, params: ReportParams, range: DateRange, today: string): Promise<TabData> {
  switch (params.tab) {
    case 'time': {
      // Independent reads, asked together.
      const [report, uninvoiced] = await Promise.all([timeReport(db, range, params.groupBy), uninvoicedReport(db, range)]);
      return { tab: 'time', report, uninvoiced };
    }
    case 'detailed':
      return { tab: 'detailed', rows: await detailedTimeReport(db, range) };
    case 'expenses':
      return { tab: 'expenses', rows: await expensesReport(db, range, params.xGroup) };
    case 'uninvoiced':
      return { tab: 'uninvoiced', rows: await uninvoicedReport(db, range) };
    case 'profit':
      return {
        tab: 'profit',
        report: await profitabilityReport(db, range, params.pGroup, { includeFixed: params.withFixed }),
        costRateCents: await getCostRate(db),
      };
    case 'invoices':
      return { tab: 'invoices', report: await receivablesAging(db, today) };
    case 'payments':
      return { tab: 'payments', report: await paymentsReport(db, range) };
    case 'budget':
      return { tab: 'budget', rows: await budgetReport(db, today) };
  }
}

/** Everything the page shows for its choices; `fallback` stands in for unreadable custom days. */
export async function loadReports(db: DbHandle, params: ReportParams, today: string, fallback: DateRange): Promise<LoadedReports> {
  const range = chosenRange(today, await getWeekStartsOn(db), params, fallback);
  const [saved, data] = await Promise.all([listSavedReports(db), loadTab(db, params, range, today)]);
  return { params, range, today, saved, data };
}

/**
 * Hours a week: the total over the weeks from the later of the range's start
 * and the first week with time to the earlier of its end and today.
 */
export function weeklyAverage(totalSeconds: number, range: DateRange, byWeek: readonly WeekHours[], today: string): string {
  const firstWeek = byWeek.find((w) => w.seconds > 0)?.week ?? range.from;
  const start = firstWeek > range.from ? firstWeek : range.from;
  const end = range.to < today ? range.to : today;
  const weeks = Math.max(1, Math.ceil((daysBetween(start, end) + 1) / 7));
  return hoursText(totalSeconds / weeks);
}

/** The CSV text of the loaded tab. */
export function reportCsv(data: TabData, params: ReportParams): string {
  switch (data.tab) {
    case 'time': {
      const group = groupLabel(params.groupBy);
      const lines: Record<string, string>[] = [];
      for (const row of data.report.rows) {
        const amounts = Object.entries(row.billableCents);
        if (amounts.length === 0) amounts.push(['', 0]);
        amounts.forEach(([currency, cents], i) =>
          lines.push({
            [group]: row.label,
            Hours: i === 0 ? hoursText2(row.seconds) : '',
            'Billable hours': i === 0 ? hoursText2(row.billableSeconds) : '',
            'Billable amount': centsToDecimal(cents),
            Currency: currency,
          }),
        );
      }
      return toCsv(lines, [group, 'Hours', 'Billable hours', 'Billable amount', 'Currency']);
    }
    case 'detailed':
      return toCsv(
        data.rows.map((r) => ({
          Date: r.date,
          Client: r.client,
          Project: r.project,
          Task: r.task,
          Notes: r.notes,
          Hours: r.difference ? '' : r.hours,
          Billable: r.billable ? 'Yes' : 'No',
          Rate: r.rateCents === null ? '' : centsToDecimal(r.rateCents),
          Amount: centsToDecimal(r.amountCents),
          Currency: r.currency,
          Invoice: r.invoice,
          // Last, so the columns before it keep their places for files and sheets that read them.
          'Counted hours': r.countedSeconds === null ? '' : secondsToInvoiceHours(r.countedSeconds),
        })),
      );
    case 'expenses': {
      const group = groupLabel(params.xGroup);
      return toCsv(
        data.rows.flatMap((r) =>
          Object.entries(r.amountCents).map(([currency, cents]) => ({
            [group]: r.label,
            Amount: centsToDecimal(cents),
            Billable: centsToDecimal(r.billableCents[currency] ?? 0),
            Currency: currency,
          })),
        ),
      );
    }
    case 'uninvoiced':
      return toCsv(
        data.rows.map((r) => ({
          Client: r.client,
          Project: r.project,
          Hours: hoursText2(r.seconds),
          'Time amount': centsToDecimal(r.amountCents),
          Expenses: centsToDecimal(r.expensesCents),
          Currency: r.currency,
        })),
      );
    case 'invoices':
      return toCsv(
        data.report.rows.map((r) => ({
          Invoice: r.number,
          Client: r.client,
          Due: r.dueDate,
          'Days overdue': r.daysOverdue,
          Balance: centsToDecimal(r.balanceCents),
          Currency: r.currency,
          Bucket: r.bucket,
        })),
      );
    case 'payments':
      return toCsv(
        data.report.rows.map((r) => ({
          Date: r.paidDate,
          Invoice: r.number,
          Client: r.client,
          Method: r.method,
          Amount: centsToDecimal(r.amountCents),
          Currency: r.currency,
          Notes: r.notes,
        })),
      );
    case 'profit': {
      const group = groupLabel(params.pGroup);
      return toCsv(
        data.report.rows.map((r) => ({
          [group]: r.label,
          Revenue: centsToDecimal(r.revenueCents),
          Costs: centsToDecimal(r.costCents),
          Profit: centsToDecimal(r.profitCents),
          'Return on cost %': r.returnOnCost === null ? '' : wholePercent(r.returnOnCost),
          Currency: r.currency,
        })),
      );
    }
    case 'budget':
      return toCsv(
        data.rows.map((r) => {
          const amount = (n: number) => (r.by === 'fees' ? centsToDecimal(n) : hoursText2(n));
          return {
            Client: r.client,
            Project: r.project,
            'Budget by': r.by,
            Used: amount(r.used),
            Budget: amount(r.budget),
            Percent: Number.isFinite(r.ratio) ? wholePercent(r.ratio) : '',
          };
        }),
      );
  }
}
