// Typed settings over the `settings` table. Nothing is kept in memory: every read
// goes to the database, so a value merged in from another computer is seen at once.
// Values are checked when read, never repaired in the table, because the synced
// keys are written by other devices too.

import type { DbHandle, Platform } from '../platform/types';
import { setDateFormat, type DateFormat } from './days';
import { setTimeDisplay, type TimeDisplay } from './durations';
import { setNumberFormat } from './money';
import { getSetting, getSettings, setSetting } from './settings-store';

export { getSetting, getSettings, setSetting };

interface SettingReach {
  /** Shared between computers and team members. */
  synced?: true;
  /** Written into the export of all data: what describes the business and its habits. */
  exported?: true;
}

const both: SettingReach = { synced: true, exported: true };
const synced: SettingReach = { synced: true };
const exported: SettingReach = { exported: true };
const local: SettingReach = {};

/**
 * Every settings key the page uses, and where it goes beyond this computer; accounts, looks and
 * markers stay behind. The capture triggers were made with the synced keys in this order, so a
 * key that starts or stops travelling needs a migration step that makes them again.
 */
const settingReach = {
  business: both, invoiceDefaults: both, invoiceLook: both, invoiceLabels: both, emailTemplates: both,
  estimatePrefix: both, nextEstimateNumber: both, weekStartsOn: both, prefs: both, costRateCents: both,
  modules: both, timeOff: synced, calendarAdded: synced, harvestUserIds: synced, harvestPrefsTaken: synced,
  lastImportAt: synced,
  timer: exported, theme: local, backdrop: local, sideCollapsed: local, firstTips: local, longRunAsked: local,
  seeded: local, updateCheck: local, updateDismissed: local, budgetAlertsSent: local, lastActiveAt: local,
  calendars: local, calendarHintHidden: local, emailSending: local, autoExport: local, account: local,
  myPersonId: local, teamRole: local, welcomeDone: local, lastBackupDate: local, backupPlaceAt: local,
  filesHome: local, lastTotalsCheck: local, teamAdmins: local,
} as const satisfies Record<string, SettingReach>;

export type SettingKey = keyof typeof settingReach;

export const settingKeys = Object.keys(settingReach) as readonly SettingKey[];

/** The keys shared between computers and team members, in the order the capture triggers list them. */
export const syncedSettingKeys: readonly SettingKey[] = settingKeys.filter((key) => settingReach[key].synced);

/** The keys the export of all data writes out. */
export const exportedSettingKeys: readonly SettingKey[] = settingKeys.filter((key) => settingReach[key].exported);

// ---------------------------------------------------------------------------
// Records and their defaults

export interface Business {
  name: string;
  address: string;
  email: string;
  phone: string;
  taxId: string;
  logoPath: string | null;
  currency: string;
  /** ISO 3166-1 code, "" until chosen; e-invoices need it. */
  country: string;
}

export const defaultBusiness: Business = {
  name: '',
  address: '',
  email: '',
  phone: '',
  taxId: '',
  logoPath: null,
  currency: 'USD',
  country: '',
};

export interface InvoiceLabels {
  billTo: string;
  invoiceNo: string;
  issued: string;
  due: string;
  po: string;
  terms: string;
  description: string;
  rate: string;
  amount: string;
  subtotal: string;
  discount: string;
  paid: string;
  amountDue: string;
  payOnline: string;
}

export const defaultInvoiceLabels: InvoiceLabels = {
  billTo: 'Bill to',
  invoiceNo: 'Invoice',
  issued: 'Issued',
  due: 'Due',
  po: 'PO number',
  terms: 'Terms',
  description: 'Description',
  rate: 'Rate',
  amount: 'Amount',
  subtotal: 'Subtotal',
  discount: 'Discount',
  paid: 'Paid',
  amountDue: 'Amount due',
  payOnline: 'Pay online',
};

export type QtyLabel = 'auto' | 'hours' | 'quantity';

export interface InvoiceLook {
  accent: string;
  title: string;
  qtyLabel: QtyLabel;
  footerText: string;
}

export const defaultInvoiceLook: InvoiceLook = {
  accent: '#24221F',
  title: 'INVOICE',
  qtyLabel: 'auto',
  footerText: '',
};

/** The invoice's heading as its PDF and its preview print it: a blank title is "INVOICE". */
export function invoiceTitle(look: InvoiceLook): string {
  return (look.title.trim() || 'INVOICE').toUpperCase();
}

export const accentColors: readonly string[] = ['#24221F', '#1E8466', '#1F3A5F', '#1F5FAD', '#6B2D5C', '#A23E1C'];

const qtyLabels: readonly QtyLabel[] = ['auto', 'hours', 'quantity'];

export interface InvoiceDefaults {
  prefix: string;
  nextNumber: number;
  digits: number;
  dueDays: number;
  notes: string;
  paymentLink: string;
  remindersOn: boolean;
}

export const defaultInvoiceDefaults: InvoiceDefaults = {
  prefix: 'INV-',
  nextNumber: 1,
  digits: 4,
  dueDays: 30,
  notes: 'Thank you for your business!',
  paymentLink: '',
  remindersOn: true,
};

export interface TimerSettings {
  hotkeyOn: boolean;
  hotkey: string;
  idleMinutes: number;
  trayOn: boolean;
}

export const defaultTimer: TimerSettings = {
  hotkeyOn: true,
  hotkey: 'Ctrl+Alt+T',
  idleMinutes: 10,
  trayOn: true,
};

export type RoundTo = 0 | 1 | 5 | 6 | 10 | 15 | 30 | 60;
export type NumberFormat = 'locale' | 'comma' | 'dot' | 'space';

export interface Prefs {
  /** Minutes that tracked time is rounded up to on invoices and in totals; 0 is none. */
  roundTo: RoundTo;
  timeDisplay: TimeDisplay;
  dateFormat: DateFormat;
  numberFormat: NumberFormat;
}

export const defaultPrefs: Prefs = {
  roundTo: 0,
  timeDisplay: 'hmm',
  dateFormat: 'locale',
  numberFormat: 'locale',
};

export const roundToChoices: readonly RoundTo[] = [0, 1, 5, 6, 10, 15, 30, 60];

const prefChoices: { readonly [K in keyof Prefs]: readonly Prefs[K][] } = {
  roundTo: roundToChoices,
  timeDisplay: ['hmm', 'decimal'],
  dateFormat: ['locale', 'dmy', 'mdy', 'ymd'],
  numberFormat: ['locale', 'comma', 'dot', 'space'],
};

export interface Modules {
  expenses: boolean;
  estimates: boolean;
  retainers: boolean;
  recurring: boolean;
}

export const defaultModules: Modules = {
  expenses: true,
  estimates: true,
  retainers: true,
  recurring: true,
};

// ---------------------------------------------------------------------------
// Typed readers

type Stored = Record<string, unknown>;

/** The stored JSON object of an object-valued key; anything else counts as {}. */
async function storedObject(db: DbHandle, key: SettingKey): Promise<Stored> {
  const value = await getSetting<unknown>(db, key, {});
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Stored) : {};
}

function isChoice<T>(choices: readonly T[], value: unknown): value is T {
  return choices.includes(value as T);
}

function hasText(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

/**
 * The defaults with every stored field laid over them, where a field the
 * defaults know keeps its default unless the stored value has the default's
 * kind (a text, a finite number, a true or false). Synced keys are written by
 * other computers too, so a value of the wrong kind must not reach the page.
 */
function overDefaults<T extends object>(defaults: T, stored: Stored, nullable: readonly string[] = []): T {
  const merged: Stored = { ...defaults, ...stored };
  for (const [field, fallback] of Object.entries(defaults)) {
    const value = merged[field];
    const fits =
      (value === null && nullable.includes(field)) ||
      (typeof fallback === 'number' ? typeof value === 'number' && Number.isFinite(value) : typeof value === (fallback === null ? 'string' : typeof fallback));
    if (!fits) merged[field] = fallback;
  }
  return merged as T;
}

const currencyCode = /^[A-Z]{3}$/;

/** The defaults with every stored field laid over them, each of its default's kind; a currency is a code. */
export async function getBusiness(db: DbHandle): Promise<Business> {
  const business = overDefaults(defaultBusiness, await storedObject(db, 'business'), ['logoPath']);
  if (!currencyCode.test(business.currency)) business.currency = defaultBusiness.currency;
  return business;
}

/** The invoice defaults with every stored field laid over them; the invoicing code checks and bounds them where it uses them. */
export async function getInvoiceDefaults(db: DbHandle): Promise<InvoiceDefaults> {
  return { ...defaultInvoiceDefaults, ...(await storedObject(db, 'invoiceDefaults')) } as InvoiceDefaults;
}

export async function getTimerSettings(db: DbHandle): Promise<TimerSettings> {
  return overDefaults(defaultTimer, await storedObject(db, 'timer'));
}

/** The 14 labels; a blank or missing label prints its default. */
export async function getInvoiceLabels(db: DbHandle): Promise<InvoiceLabels> {
  const stored = await storedObject(db, 'invoiceLabels');
  const labels = { ...defaultInvoiceLabels };
  for (const field of Object.keys(defaultInvoiceLabels) as (keyof InvoiceLabels)[]) {
    const value = stored[field];
    if (hasText(value)) labels[field] = value.trim();
  }
  return labels;
}

export async function getInvoiceLook(db: DbHandle): Promise<InvoiceLook> {
  const look = { ...defaultInvoiceLook, ...(await storedObject(db, 'invoiceLook')) } as Stored;
  if (typeof look.accent !== 'string' || !/^#[0-9a-fA-F]{6}$/.test(look.accent)) look.accent = defaultInvoiceLook.accent;
  if (!hasText(look.title)) look.title = defaultInvoiceLook.title;
  if (!isChoice(qtyLabels, look.qtyLabel)) look.qtyLabel = defaultInvoiceLook.qtyLabel;
  return look as unknown as InvoiceLook;
}

/** 0 (Sunday) to 6; anything else stored reads as Monday. */
export async function getWeekStartsOn(db: DbHandle): Promise<number> {
  const stored = await getSetting<unknown>(db, 'weekStartsOn', 1);
  return Number.isInteger(stored) && (stored as number) >= 0 && (stored as number) <= 6 ? (stored as number) : 1;
}

/** The display preferences; a field outside its allowed values reads as its default. */
export async function getPrefs(db: DbHandle): Promise<Prefs> {
  const prefs = { ...defaultPrefs, ...(await storedObject(db, 'prefs')) } as Stored;
  for (const field of Object.keys(prefChoices) as (keyof Prefs)[]) {
    if (!isChoice<unknown>(prefChoices[field], prefs[field])) prefs[field] = defaultPrefs[field];
  }
  return prefs as unknown as Prefs;
}

/** Changes some preferences; read and write share one transaction so a sync merge in between is not lost. */
export async function savePrefs(db: DbHandle, patch: Partial<Prefs>): Promise<void> {
  await db.tx(async (tx) => {
    await setSetting(tx, 'prefs', { ...(await getPrefs(tx)), ...patch });
  });
}

/**
 * The formats the system's locale writes ("fr-FR": 27/11/2026 and 1 234,56),
 * as the nearest of the choices; US English, and a locale the system does not
 * say, keep "locale" (Nov 27, 2026 and 1,234.56).
 */
export function systemFormats(tag: string | undefined): { dateFormat: DateFormat; numberFormat: NumberFormat } {
  const us = { dateFormat: 'locale', numberFormat: 'locale' } as const;
  if (!tag) return us;
  let order: string;
  let group: string;
  let decimal: string;
  try {
    const parts = new Intl.DateTimeFormat(tag, { year: 'numeric', month: '2-digit', day: '2-digit', timeZone: 'UTC' }).formatToParts(
      new Date(Date.UTC(2026, 10, 27, 12)),
    );
    order = parts.filter((p) => p.type === 'day' || p.type === 'month' || p.type === 'year').map((p) => p.type[0]).join('');
    const numbers = new Intl.NumberFormat(tag).formatToParts(1234567.5);
    group = numbers.find((p) => p.type === 'group')?.value ?? ',';
    decimal = numbers.find((p) => p.type === 'decimal')?.value ?? '.';
  } catch {
    return us;
  }
  const dateFormat: DateFormat = order === 'dmy' ? 'dmy' : order === 'ymd' ? 'ymd' : /-US$/i.test(tag) || order !== 'mdy' ? 'locale' : 'mdy';
  const numberFormat: NumberFormat = decimal !== ',' ? 'locale' : group === '.' ? 'dot' : 'space';
  return { dateFormat, numberFormat };
}

/**
 * Installs the stored display preferences into the formatters and returns
 * them; "locale" follows the system's own formats where it says them.
 */
export async function applyPrefs(platform: Pick<Platform, 'db'> & Partial<Pick<Platform, 'locale'>>): Promise<Prefs> {
  const prefs = await getPrefs(platform.db);
  const system = systemFormats(platform.locale);
  setTimeDisplay(prefs.timeDisplay);
  setDateFormat(prefs.dateFormat === 'locale' ? system.dateFormat : prefs.dateFormat);
  setNumberFormat(prefs.numberFormat === 'locale' ? system.numberFormat : prefs.numberFormat);
  return prefs;
}

/** Above this an hour's cost times a year of seconds would leave the exact integers. */
const largestCostRateCents = 1_000_000_000;

/** Cents of one hour, or null; a stored value that is not such an amount reads as none. */
export async function getCostRate(db: DbHandle): Promise<number | null> {
  const stored = await getSetting<unknown>(db, 'costRateCents', null);
  return typeof stored === 'number' && Number.isFinite(stored) && stored >= 0 && stored <= largestCostRateCents ? stored : null;
}

export const costRateMessage = 'The cost rate should be an amount per hour, like 40.';

/**
 * Sets the business's cost of an hour of work (null clears it). With
 * `applyToAll` every existing time entry is re-costed at the new rate;
 * otherwise only entries created from now on take it.
 */
export async function setCostRate(db: DbHandle, cents: number | null, applyToAll: boolean): Promise<void> {
  if (cents !== null && !(typeof cents === 'number' && Number.isFinite(cents) && cents >= 0)) {
    throw new Error(costRateMessage);
  }
  await db.tx(async (tx) => {
    await setSetting(tx, 'costRateCents', cents);
    if (applyToAll) await tx.run('update time_entries set cost_cents = ?', [cents]);
  });
}

/** The four feature switches; only boolean stored values count. */
export async function getModules(db: DbHandle): Promise<Modules> {
  const stored = await storedObject(db, 'modules');
  const modules = { ...defaultModules };
  for (const field of Object.keys(defaultModules) as (keyof Modules)[]) {
    const value = stored[field];
    if (typeof value === 'boolean') modules[field] = value;
  }
  return modules;
}

export async function setModules(db: DbHandle, patch: Partial<Modules>): Promise<void> {
  await db.tx(async (tx) => {
    await setSetting(tx, 'modules', { ...(await getModules(tx)), ...patch });
  });
}

// ---------------------------------------------------------------------------
// Rounding of tracked time

/** Seconds rounded up to a whole multiple of `roundTo` minutes; 0 minutes is no rounding. */
export function roundUpSeconds(seconds: number, roundTo?: number | null): number {
  if (!roundTo || seconds <= 0) return seconds;
  const step = roundTo * 60;
  return Math.ceil(seconds / step) * step;
}

/**
 * The SQL form of `roundUpSeconds` for an integer seconds column, for use
 * inside a sum so that each entry is rounded before adding up. `expr` is the
 * caller's own SQL. The step is spliced into the statement text, and `prefs`
 * is written by other devices too, so only the offered choices are accepted
 * here, whatever the caller read.
 */
export function roundUpSql(expr: string, roundTo?: number | null): string {
  if (roundTo === undefined || roundTo === null || roundTo === 0) return expr;
  if (!isChoice(roundToChoices, roundTo)) {
    throw new RangeError(`Time can only be rounded to ${roundToChoices.join(', ')} minutes.`);
  }
  const step = roundTo * 60;
  return `((${expr} + ${step - 1}) / ${step} * ${step})`;
}
