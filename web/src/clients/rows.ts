// Readers of column values as the engines hand them back, for the row mappers.

export function text(value: unknown): string {
  return typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value);
}

export function textOrNull(value: unknown): string | null {
  return value === null || value === undefined ? null : text(value);
}

export function numberOrNull(value: unknown): number | null {
  return typeof value === 'number' ? value : null;
}

/** A 0/1 column; any value other than 0 is true, and a missing one is the fallback. */
export function flag(value: unknown, fallback = false): boolean {
  return value === null || value === undefined ? fallback : Number(value) !== 0;
}
