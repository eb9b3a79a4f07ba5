// What the other areas' screens take from reports: the payroll card, the
// Integrations section, the file refusal for members, the spreadsheet
// import card, a project's hours chart and the accounting export. The shell never imports this module at start.

export { PayrollCard } from './GustoDialog';
export { IntegrationsSettings } from './IntegrationsSettings';
export { teamExportRefusal } from '../../reports';
export { CsvImportCard } from './CsvImportCard';
export { HoursChart } from './HoursChart';
export { AccountingExportDialog } from './AccountingExportDialog';
