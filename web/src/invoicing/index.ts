// What the screens use of this area's rules.
export { addInvoiceAttachment, listAttachments, removeInvoiceAttachment } from './attachments';
export { saveExpenseReportPdf } from './documents/expense-report';
export { imageMessage, pdfImageProblem } from './documents/images';
export { saveDocumentPdf } from './documents/saving';
export { saveUblInvoice } from './documents/ubl';
export {
  comingEstimateNumber,
  createEstimate,
  defaultEstimateNote,
  deleteEstimate,
  estimateInvoicedMessage,
  estimateToInvoice,
  getEstimate,
  listEstimates,
  setEstimateState,
  updateEstimate,
} from './estimates';
export type { Estimate, EstimateState, EstimateWithLines } from './estimates';
export { createInvoice, dashboardTotalsOf, getInvoice, isClickablePaymentLink, listInvoices } from './invoices';
export type { CurrencyTotals, Invoice, InvoiceDetail, NewInvoice, Payment } from './invoices';
export {
  closeInvoice,
  deleteDraftInvoice,
  duplicateInvoice,
  invoiceFixedFee,
  markedSentText,
  markInvoiceSent,
  markInvoicesSent,
  payInvoicesInFull,
  paymentMethods,
  recordPayment,
  releaseInvoiceWork,
  removePayment,
  reopenInvoice,
  updateInvoice,
} from './lifecycle';
export { lineKinds, toInvoiceLine } from './lines';
export type { InvoiceLine } from './lines';
export { getEstimateLinkClient, pollEstimateAnswers } from './mail/accept-links';
export type { EstimateLinkClient } from './mail/accept-links';
export {
  autoSendInvoice,
  canUseRelay,
  DraftNotOpened,
  getEmailSending,
  getMailRelay,
  markSentYourself,
  sendDocument,
  setEmailSending,
} from './mail/sending';
export type { EmailMode, SendDecision, SendKind } from './mail/sending';
export { defaultEmailTemplates, getEmailTemplates } from './mail/templates';
export type { EmailTemplates, TemplateKind } from './mail/templates';
export { nextInvoiceNumber } from './numbers';
export { invoicePdfFolder, pdfFailedTitle, pdfRunNotice, saveInvoicePdfs } from './pdf-run';
export {
  draftsDueForAutoSend,
  findRecurringProfile,
  listRecurringProfiles,
  makeRecurringDrafts,
  repeatInvoice,
  setRecurringActive,
  setRecurringAutoSend,
  stopRecurring,
} from './recurring';
export type { RecurringProfile } from './recurring';
export { remindersDue } from './reminders';
export { archiveRetainer, createRetainer, listRetainers, payFromRetainer, topUpRetainer } from './retainers';
export type { Retainer } from './retainers';
export { invoiceTotals } from './totals';
export type { InvoiceTotals } from './totals';
export {
  fixedFeeRemaining,
  groupingOptions,
  lastInvoicedByProject,
  linesFromTrackedWork,
  oldestUnbilledDate,
  uninvoicedSummary,
} from './uninvoiced';
export type { Grouping, UninvoicedSummaryRow } from './uninvoiced';
