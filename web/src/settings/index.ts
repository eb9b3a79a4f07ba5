// What the screens use of this area's rules.
export { placeTimeText } from './backup-texts';
export { damagedFolder, findGoodBackups, restoreGoodBackup, sizeText } from './damage-backups';
export type { GoodBackup } from './damage-backups';
export { exportAllData } from './exportAll';
export { HarvestAuthError, harvestClient, listHarvestAccounts } from './harvest/client';
export type { HarvestAccount } from './harvest/client';
export { countNotImportable, runHarvestImport } from './harvest/run';
export type { ImportStats, NotImportable } from './harvest/run';
export {
  archivedText,
  chartScale,
  figure,
  formatMonth,
  goneKeptText,
  retainersText,
  schedulesText,
  skippedText,
  summaryHeading,
  totalsCheckText,
  undatedText,
} from './harvest/summary-text';
export { backupPlaceState, copying, copyToBackupPlace, setBackupPlace, startBackupPlace } from './place-scheduler';
export type { BackupPlaceState } from './place-scheduler';
export { askAndRestore, closeRestoreList, listRestoreEntries } from './restore';
export type { RestoreEntry } from './restore';
export { takeRecordedNumbers } from './given-numbers';
export { keepAfterDamageRestore, sentGoneNotice } from './restore-check';
export {
  accentColorNames,
  addCategory,
  blankTemplateMessage,
  costPerHourMessage,
  dueDayChoices,
  emailTemplateLabels,
  featureSwitches,
  firstBlankTemplate,
  formatChoicesFor,
  idleChoices,
  invoiceLabelFields,
  isAccentChecked,
  logoTarget,
  lookTitlePatch,
  nextNumberHint,
  nextNumberPatch,
  qtyLabelChoices,
  readCostPerHour,
  repeatFrequencyText,
  roundChoices,
  templateHint,
  updateTimerSettings,
} from './rules';
export {
  afterRunFailure,
  notComingAcross,
  overallProgress,
  peekAmount,
  peekBarPercent,
  peekClock,
  peekStartSeconds,
  progressRows,
  stepBefore,
  stepForAccounts,
  summaryDelay,
  weekBars,
  welcomeScreen,
} from './welcome';
export type { StepProgress, WelcomeStep } from './welcome';
