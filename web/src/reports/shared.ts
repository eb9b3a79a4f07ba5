// What the settings page takes from reports: the payroll card, the
// Integrations section, the file refusal for members and the spreadsheet
// import card. The shell never imports this module at start.

export { PayrollCard } from './GustoDialog';
export { IntegrationsSettings } from './IntegrationsSettings';
export { teamExportRefusal } from './access';
export { CsvImportCard } from './CsvImportCard';
