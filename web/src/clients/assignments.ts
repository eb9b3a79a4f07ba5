import type { SqlParam } from '../platform/types';

/** Record field → column, for the fields a partial update may write. */
export type FieldMap<P> = { readonly [K in keyof P]?: string };

export interface Assignments {
  /** "col = ?, col = ?"; empty when nothing is to be written. */
  set: string;
  params: SqlParam[];
}

/**
 * The SET list of a partial UPDATE. Fields are taken in the patch's order;
 * a field the map does not hold, or whose value is undefined, is skipped, a
 * null writes NULL and a boolean writes 1 or 0. Column names come only from
 * the map, never from the patch, so a patch cannot reach other columns.
 * Callers write nothing at all (not even `updated_at`) when `set` is empty.
 */
export function updateAssignments<P extends object>(patch: P, map: FieldMap<P>): Assignments {
  const columns: string[] = [];
  const params: SqlParam[] = [];
  for (const [field, value] of Object.entries(patch)) {
    // Own keys only: a patch field named like an Object method must not find one.
    if (!Object.hasOwn(map, field) || value === undefined) continue;
    const column = (map as Record<string, string | undefined>)[field];
    if (column === undefined) continue;
    columns.push(`${column} = ?`);
    params.push(toParam(field, value));
  }
  return { set: columns.join(', '), params };
}

function toParam(field: string, value: unknown): SqlParam {
  if (typeof value === 'boolean') return value ? 1 : 0;
  if (value === null || typeof value === 'string' || typeof value === 'number') return value;
  throw new TypeError(`The field ${field} holds a value that cannot be saved.`);
}
