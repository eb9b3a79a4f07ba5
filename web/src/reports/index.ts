// What the screens use of this area's rules.
export { teamExportRefusal } from './access';
export { accountingFiles, onlyClientsHaveRows } from './accounting';
export type { AccountingFormat } from './accounting';
export { autoExportFiles, formatLastRun, getAutoExport, runAutoExport, saveAutoExport, startAutoExport } from './autoExport';
export type { AutoExport } from './autoExport';
export {
  applySavedReport,
  asOfToday,
  chosenPreset,
  chosenRange,
  defaultParams,
  deleteSavedReport,
  groupLabel,
  listSavedReports,
  reportFileName,
  reportTabs,
  savedReportName,
  saveReport,
  tabLabel,
} from './choices';
export type { ChosenRange, ReportParams, SavedReport } from './choices';
export { CsvWriter, toCsv } from './csv';
export { importCsv, listCsvImports, undoCsvImport } from './csv-import';
export { previewCsvImport } from './csv-match';
export type { CsvImportPreview } from './csv-match';
export { decodeCsvBytes, guessCsvKind } from './csv-read';
export type { CsvImportKind } from './csv-read';
export { formatByCurrency, hoursText, hoursText2, wholePercent } from './format';
export { gustoFileName, gustoHours } from './gusto';
export { budgetReport, expensesReport, paymentsReport, profitabilityReport, receivablesAging } from './money';
export type { AgingReport, BudgetReportRow, ExpenseReportRow, PaymentsReport, ProfitReport } from './money';
export { addAmount, dateRanges } from './ranges';
export type { CurrencyAmounts, DatePreset, DatePresetKey, DateRange } from './ranges';
export { detailedTimeReport, timeReport, uninvoicedReport } from './time';
export type { DayHours, DetailedTimeRow, MonthHours, TimeReport, UninvoicedRow, WeekHours } from './time';
