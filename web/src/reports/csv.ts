// The one CSV writer behind every file the program writes: reports, accounting
// files, payroll hours, the export folder and the full data export. It only
// builds text; callers save it with `saveAs` or `files.writeText`, which turn
// the leading U+FEFF into the UTF-8 byte-order mark.

const bom = '\uFEFF';
const lineEnd = '\r\n';

// Telephone numbers ("+44 (0)20 7946-0000") are the one kind of "+" text a
// spreadsheet would not run; the white space is JavaScript's own \s set.
const phoneLike = /^\+[0-9\s().-]+$/;
// Amounts and percentages with a minus sign stay numbers in the spreadsheet.
const negativeNumber = /^-[0-9.,]+%?$/;
const formulaStart = new Set(['=', '+', '@', '\t', '\r']);

/** A text a spreadsheet could run as a formula gets an apostrophe in front. */
export function guardCsvFormula(text: string): string {
  if (phoneLike.test(text)) return text;
  const first = text.charAt(0);
  if (formulaStart.has(first)) return `'${text}`;
  if (first === '-' && !negativeNumber.test(text)) return `'${text}`;
  return text;
}

/** The guarded text, quoted only when a quote, comma or line break would split it. */
export function csvCell(text: string): string {
  const guarded = guardCsvFormula(text);
  return /[",\r\n]/.test(guarded) ? `"${guarded.replaceAll('"', '""')}"` : guarded;
}

function isRecord(value: unknown): value is object {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * A record as column name → text, in the record's field order: nested records
 * become "outer.inner" columns, lists their compact JSON, missing values "".
 */
export function flattenRow(record: object, prefix = ''): Map<string, string> {
  const flat = new Map<string, string>();
  const walk = (value: object, at: string) => {
    for (const [field, v] of Object.entries(value)) {
      const name = at + field;
      if (isRecord(v)) walk(v, `${name}.`);
      else flat.set(name, cellText(v));
    }
  };
  walk(record, prefix);
  return flat;
}

function cellText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (Array.isArray(value)) return JSON.stringify(value);
  // String(n) is the shortest text that reads back as n, exponents only below 1e-6 and from 1e21.
  return String(value);
}

export class CsvWriter {
  readonly cols: string[];
  private readonly seen: Set<string>;
  private readonly rows: Map<string, string>[] = [];

  constructor(headings: readonly string[] = []) {
    this.cols = [...headings];
    this.seen = new Set(headings);
  }

  /** Fields not seen before become new columns at the end, in the record's order. */
  addRows(records: readonly object[]): void {
    for (const record of records) {
      const flat = flattenRow(record);
      for (const name of flat.keys()) {
        if (!this.seen.has(name)) {
          this.seen.add(name);
          this.cols.push(name);
        }
      }
      this.rows.push(flat);
    }
  }

  toString(): string {
    const lines = [this.cols.map(csvCell).join(',')];
    for (const row of this.rows) lines.push(this.cols.map((col) => csvCell(row.get(col) ?? '')).join(','));
    return bom + lines.join(lineEnd) + lineEnd;
  }
}

/** The CSV text of the records under the headings, with any further fields as extra columns. */
export function toCsv(records: readonly object[], headings: readonly string[] = []): string {
  const writer = new CsvWriter(headings);
  writer.addRows(records);
  return writer.toString();
}
