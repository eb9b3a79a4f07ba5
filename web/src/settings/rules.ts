// What the settings cards decide before they write: the wording of their
// choices, the checks on typed values and the timer setting's one writer.
// Kept apart from the components so each rule can be tried on a database.

import type { EmailTemplates, TemplateKind } from '../invoicing/mail/templates';
import { templateKinds } from '../invoicing/mail/templates';
import { createExpenseCategory } from '../clients/expenses';
import { formatNumber, widthOf } from '../invoicing/numbers';
import { formatPlain, parseMoney } from '../lib/money';
import { joinPath } from '../lib/paths';
import {
  type InvoiceDefaults,
  type InvoiceLabels,
  type Modules,
  type TimerSettings,
  accentColors,
  getTimerSettings,
  roundToChoices,
  setSetting,
  systemFormats,
} from '../lib/settings';
import type { Clock, DbHandle } from '../platform/types';

// ---------------------------------------------------------------------------
// Label tables

export const emailTemplateLabels: readonly (readonly [TemplateKind, string])[] = [
  ['invoice', 'Invoice'],
  ['reminder', 'Payment reminder'],
  ['thanks', 'Thank-you for a payment'],
  ['estimate', 'Estimate'],
];

const accentNames = ['Ink', 'Mint', 'Navy', 'Blue', 'Plum', 'Rust'];

/** The invoice colours in order with their names. */
export const accentColorNames: readonly (readonly [string, string])[] = accentColors.map((color, i) => [color, accentNames[i] ?? color]);

/** A swatch is checked for the shown colour whatever its case. */
export function isAccentChecked(shown: string, color: string): boolean {
  return typeof shown === 'string' && shown.toUpperCase() === color.toUpperCase();
}

export const invoiceLabelFields: readonly (readonly [keyof InvoiceLabels, string])[] = [
  ['billTo', 'Bill to'],
  ['invoiceNo', 'Invoice'],
  ['issued', 'Issued'],
  ['due', 'Due'],
  ['terms', 'Terms'],
  ['po', 'PO number'],
  ['description', 'Description'],
  ['rate', 'Rate'],
  ['amount', 'Amount'],
  ['subtotal', 'Subtotal'],
  ['discount', 'Discount'],
  ['paid', 'Paid'],
  ['amountDue', 'Amount due'],
  ['payOnline', 'Pay online'],
];

export const featureSwitches: readonly (readonly [keyof Modules, string, string])[] = [
  ['expenses', 'Expenses', 'Costs and receipts you can bill to clients.'],
  ['estimates', 'Estimates', 'Quotes that turn into invoices.'],
  ['recurring', 'Recurring invoices', 'Invoices that repeat every month, quarter or year.'],
  ['retainers', 'Retainers', 'Money clients pay up front that invoices draw from.'],
];

export const repeatFrequencyText: Readonly<Record<string, string>> = {
  daily: 'Every day',
  weekdays: 'Every weekday',
  weekly: 'Every week',
  monthly: 'Every month',
};

export const dueDayChoices: readonly (readonly [number, string])[] = [0, 7, 14, 15, 30, 45, 60].map((n) => [
  n,
  n === 0 ? 'On receipt' : `In ${n} days`,
]);

export const idleChoices: readonly (readonly [number, string])[] = [0, 5, 10, 15, 30].map((n) => [
  n,
  n === 0 ? "Don't ask" : `After ${n} min away`,
]);

export const roundChoices: readonly (readonly [number, string])[] = roundToChoices.map((n) => [
  n,
  n === 0 ? 'No rounding' : `Up to ${n} ${n === 1 ? 'minute' : 'minutes'}`,
]);

export const dateFormatChoices: readonly (readonly [string, string])[] = [
  ['locale', 'Nov 27, 2026'],
  ['dmy', '27/11/2026'],
  ['mdy', '11/27/2026'],
  ['ymd', '2026-11-27'],
];

export const numberFormatChoices: readonly (readonly [string, string])[] = [
  ['locale', '1,234.56'],
  ['dot', '1.234,56'],
  ['space', '1 234,56'],
];

/**
 * The choices with the first, "locale", naming the system's own formats where
 * the system says formats other than US English: "27/11/2026 (this computer's, fr-FR)".
 */
export function formatChoicesFor(kind: 'date' | 'number', locale: string): (readonly [string, string])[] {
  const choices = kind === 'date' ? dateFormatChoices : numberFormatChoices;
  const system = systemFormats(locale);
  const same = kind === 'date' ? system.dateFormat : system.numberFormat;
  if (same === 'locale') return [...choices];
  const text = choices.find(([value]) => value === same)?.[1] ?? (same === 'mdy' ? '11/27/2026' : same);
  return choices.map(([value, label]) => (value === 'locale' ? [value, `${text} (this computer's, ${locale})`] : [value, label]));
}

export const qtyLabelChoices: readonly (readonly [string, string])[] = [
  ['auto', 'Hours for time, Qty when there are products'],
  ['hours', 'Always Hours'],
  ['quantity', 'Always Qty'],
];

// ---------------------------------------------------------------------------
// Invoice numbering

export const nextNumberMessage = 'The next invoice number must be a whole number, like 42.';

function numberOf(text: string): number {
  const trimmed = text.trim();
  return trimmed === '' ? NaN : Number(trimmed);
}

/** "Next invoice: INV-0042" for the text as typed; what is not a number (or is 0) shows as 1. */
export function nextNumberHint(prefix: string, digits: number, text: string): string {
  const n = numberOf(text);
  const shown = Number.isFinite(n) && n !== 0 ? n : 1;
  return `Next invoice: ${formatNumber(prefix, shown, widthOf({ digits } as InvoiceDefaults))}`;
}

/** The typed next number when it is a whole number of at least 1, else null. */
export function readNextNumber(text: string): number | null {
  const n = numberOf(text);
  return Number.isSafeInteger(n) && n >= 1 ? n : null;
}

/**
 * The extra patch of an invoice-defaults save: the next number only once the
 * user typed in its box (`typed` null until then), so that a counter another
 * computer moved meanwhile is kept. Throws the form's message when the shown
 * text is no whole number of at least 1.
 */
export function nextNumberPatch(loaded: number, typed: string | null): Partial<InvoiceDefaults> {
  const n = readNextNumber(typed ?? String(loaded));
  if (n === null) throw new Error(nextNumberMessage);
  return typed === null ? {} : { nextNumber: n };
}

// ---------------------------------------------------------------------------
// Invoice look and e-mail templates

export const blankTitleMessage = 'Give invoices a title, like INVOICE.';

/** The extra patch of a look save: the title trimmed when it was changed. Throws for a blank title. */
export function lookTitlePatch(shownTitle: string, loadedTitle: string): { title?: string } {
  if (shownTitle.trim() === '') throw new Error(blankTitleMessage);
  return shownTitle === loadedTitle ? {} : { title: shownTitle.trim() };
}

/** The first kind, in order, whose subject or message is blank; null when all are filled. */
export function firstBlankTemplate(templates: EmailTemplates): TemplateKind | null {
  for (const kind of templateKinds) {
    const t = templates[kind];
    if (!t || t.subject.trim() === '' || t.body.trim() === '') return kind;
  }
  return null;
}

export function blankTemplateMessage(kind: TemplateKind): string {
  const label = emailTemplateLabels.find(([k]) => k === kind)?.[1] ?? kind;
  return `The ${label.toLowerCase()} email needs a subject and a message. Use Reset to default to get the original back.`;
}

export function templateHint(kind: TemplateKind): string {
  return kind === 'estimate'
    ? 'You can use {contact}, {number}, {amount}, {business}, {client} and {accept_line} (the link to accept online, when you send from Tolvar).'
    : 'You can use {contact}, {number}, {amount}, {due_date}, {business}, {client} and {payment_line}.';
}

// ---------------------------------------------------------------------------
// Logo

/** Where a chosen logo is copied: "logo.png" for a PNG of any case, otherwise "logo.jpg". */
export function logoTarget(dataDir: string, chosen: string): string {
  return joinPath(dataDir, /\.png$/i.test(chosen) ? 'logo.png' : 'logo.jpg');
}

// ---------------------------------------------------------------------------
// Money typed into cards

export const costPerHourMessage = () => `The cost per hour should be an amount, like ${formatPlain(40, 0)}.`;

/** Cents for the typed cost per hour, null for a blank box, undefined when it is no amount or negative. */
export function readCostPerHour(text: string): number | null | undefined {
  if (text.trim() === '') return null;
  const cents = parseMoney(text);
  return cents === null || cents < 0 ? undefined : cents;
}

export const unitPriceMessage = () => `The price per unit must be a number, like ${formatPlain(0.67, 2)}.`;

/** What a new category is created with: a price needs a unit ("unit" when none is typed); no price, neither. */
export function categoryUnit(priceText: string, unitText: string): { unitName: string | null; unitPriceCents: number | null } {
  if (priceText.trim() === '') return { unitName: null, unitPriceCents: null };
  const cents = parseMoney(priceText);
  if (cents === null || cents <= 0) throw new Error(unitPriceMessage());
  return { unitName: unitText.trim() || 'unit', unitPriceCents: cents };
}

/** Adds a category from the add row's texts; answers its id. */
export async function addCategory(db: DbHandle, clock: Clock, name: string, priceText: string, unitText: string): Promise<number> {
  return await createExpenseCategory(db, clock, { name, ...categoryUnit(priceText, unitText) });
}

// ---------------------------------------------------------------------------
// Timer

/** Lays a change over this computer's timer settings; read and write share one transaction. */
export async function updateTimerSettings(db: DbHandle, patch: Partial<TimerSettings>): Promise<void> {
  await db.tx(async (tx) => {
    await setSetting(tx, 'timer', { ...(await getTimerSettings(tx)), ...patch });
  });
}
