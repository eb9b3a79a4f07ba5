// What a restore over a damaged database file learnt of the numbers given
// since its backup, carried over the page's reload that follows it: the
// damaged screen has no database to write into, and the page that starts next
// has. Small, so that every start can look for it without loading the restore.

export interface DamageRestoreNote {
  invoiceNumbers: string[];
  estimateNumbers: string[];
  /** Invoices a newer copy holds as sent or paid. */
  sent: string[];
  /** Invoice numbers whose documents are in the Invoices folder. */
  documented: string[];
}

const noteKey = 'tolvar.damageRestore';

export function storeDamageRestoreNote(note: DamageRestoreNote): void {
  try {
    globalThis.sessionStorage?.setItem(noteKey, JSON.stringify(note));
  } catch {
    // Without the page's storage the counters stay where the backup had them.
  }
}

/** The note, once: it is removed as it is read. Null when there is none. */
export function takeDamageRestoreNote(): DamageRestoreNote | null {
  try {
    const text = globalThis.sessionStorage?.getItem(noteKey) ?? null;
    if (text === null) return null;
    globalThis.sessionStorage?.removeItem(noteKey);
    const note = JSON.parse(text) as Partial<DamageRestoreNote>;
    const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
    return { invoiceNumbers: texts(note.invoiceNumbers), estimateNumbers: texts(note.estimateNumbers), sent: texts(note.sent), documented: texts(note.documented) };
  } catch {
    return null;
  }
}
