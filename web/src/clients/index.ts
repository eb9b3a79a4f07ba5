// What the screens use of this area's rules.
export { budgetStatusesOf, getBudgetStatus, getTaskBudgets } from './budgets';
export type { BudgetStatus, TaskBudget } from './budgets';
export { checkClientForm, clientFormFrom, newContactRow, saveClientForm } from './client-form';
export type { ClientForm, ContactRow, OpenedClient } from './client-form';
export { countActiveClients, listClients, listContacts, listContactsByClient, setClientArchived } from './clients';
export type { Client, Contact, InvoiceRole } from './clients';
export { formatAmountsByCurrency, sumByCurrency, unitLabel, unitsText } from './expense-text';
export {
  archiveExpenseCategory,
  createExpense,
  deleteExpense,
  expenseCount,
  expenseMonthSummary,
  expensePage,
  listExpenseCategories,
  listReimbursements,
  markPaidBack,
  openReceipt,
  updateExpense,
} from './expenses';
export type { AmountsByCurrency, Expense, ExpenseCategory, ExpenseInput } from './expenses';
export { changedFields, confirmReplaceLines, parsePercentInput, useSettingsForm } from './forms';
export { checkProjectForm, projectFormFrom, saveProjectForm, taskRowsFrom } from './project-form';
export type { ProjectForm, TaskRow } from './project-form';
export { budgetText, hoursFigure, projectBillingText, projectTypeLabels } from './project-texts';
export { getProject, hasAnyProject, lacksRate, listProjects, noRateHint, updateProject } from './projects';
export type { BillBy, BudgetBy, Project, ProjectTask, ProjectType } from './projects';
export { archiveTask, createTask, listTasks, updateTask } from './tasks';
export type { Task } from './tasks';
export { dueDateForTerm, isPaymentTerm, paymentTermLabel, paymentTerms, recurringMonths, termsForClient } from './terms';
export type { PaymentTerm, RecurringFrequency } from './terms';
