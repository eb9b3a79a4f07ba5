// Editing forms save only what the user changed, so that a save does not undo
// what another computer changed meanwhile in fields nobody touched here.

import { useState } from 'preact/hooks';
import { ask, runAction } from '../app/context';
import { parseNumber, typedDecimal } from '../lib/money';
import { getSetting, setSetting } from '../lib/settings-store';
import type { DbHandle } from '../platform/types';

/** Field names that are always saved together: a change to one writes all of them. */
export type LinkedGroups = readonly (readonly string[])[];

// Null and absent are the same value; records compare field by field in their order.
function sameValue(a: unknown, b: unknown): boolean {
  return (JSON.stringify(a) ?? 'null') === (JSON.stringify(b) ?? 'null');
}

/**
 * The fields of `edited` that differ from `loaded`, with their edited values:
 * first the changed ones in the order of `edited`, then the rest of each group
 * one of them belongs to. A field that `edited` lacks, or holds as undefined,
 * is never changed.
 */
export function changedFields<T extends object>(loaded: object, edited: T, groups: LinkedGroups = []): Partial<T> {
  const before = loaded as Record<string, unknown>;
  const after = edited as Record<string, unknown>;
  const present = (field: string) => Object.hasOwn(after, field) && after[field] !== undefined;
  const changed: string[] = Object.keys(after).filter((field) => present(field) && !sameValue(before[field], after[field]));
  const picked = new Set(changed);
  for (const group of groups) {
    if (!group.some((field) => changed.includes(field))) continue;
    for (const field of group) {
      if (present(field) && !picked.has(field)) {
        picked.add(field);
        changed.push(field);
      }
    }
  }
  const result: Record<string, unknown> = {};
  for (const field of changed) result[field] = after[field];
  return result as Partial<T>;
}

/** A typed percentage: 0 to 100, null for a blank text, NaN for anything else. */
export function parsePercentInput(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const value = parseNumber(trimmed.replace('%', ''), 'percent');
  return value !== null && value >= 0 && value <= 100 ? value : NaN;
}

/** The text an amount field starts with: 9500 → "95", 9550 → "95.50", null → "". */
export function centsToInput(cents: number | null | undefined): string {
  if (cents === null || cents === undefined) return '';
  const sign = cents < 0 ? '-' : '';
  const abs = Math.abs(cents);
  const text = `${sign}${Math.floor(abs / 100)}.${String(abs % 100).padStart(2, '0')}`;
  return typedDecimal(text.endsWith('.00') ? text.slice(0, -3) : text);
}

export type DocumentKind = 'invoice' | 'estimate';

/**
 * Before an editor's lines replace the stored ones: true at once when the stored
 * lines are still those the editor opened with (ids aside), else the user decides.
 */
export async function confirmReplaceLines(
  kind: DocumentKind,
  openedLines: readonly object[],
  storedLines: readonly object[],
): Promise<boolean> {
  const withoutIds = (lines: readonly object[]) =>
    lines.map((line) => {
      const { id: _id, ...rest } = line as Record<string, unknown>;
      return rest;
    });
  if (sameValue(withoutIds(openedLines), withoutIds(storedLines))) return true;
  const answer = await ask({
    title: 'Replace the other changes?',
    body:
      `The lines of this ${kind} were changed on another PC while you had it open. Saving puts your lines in ` +
      'their place. To see the other lines first, go back without saving.',
    confirm: 'Save my lines',
    danger: true,
  });
  return answer === true;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Writes a settings form's changes over the key's value as stored at this
 * moment, read in the same transaction, so that fields the form did not touch
 * keep what was saved meanwhile. `current` stands in when nothing is stored.
 */
export async function saveSettingsChanges(
  db: DbHandle,
  key: string,
  current: object,
  changes: object,
): Promise<void> {
  await db.tx(async (tx) => {
    const stored = await getSetting<unknown>(tx, key, null);
    const base = isRecord(stored) ? stored : current;
    await setSetting(tx, key, { ...base, ...changes });
  });
}

export interface SettingsForm<T extends object> {
  value: T;
  set: (patch: Partial<T>) => void;
  /** Answers true when saved; the runner shows the success text or the error. */
  save: (successText: string, extra?: Partial<T>) => Promise<boolean>;
}

/** Form state for one settings key: the initial value overlaid with the pending changes. */
export function useSettingsForm<T extends object>(key: string, initial: T): SettingsForm<T> {
  const [pending, setPending] = useState<Partial<T>>({});
  const value = { ...initial, ...pending };
  const set = (patch: Partial<T>) => setPending((before) => ({ ...before, ...patch }));
  const save = async (successText: string, extra?: Partial<T>) => {
    const changes = { ...pending, ...extra };
    const done = await runAction(async ({ db }) => {
      await saveSettingsChanges(db, key, value, changes);
      return true;
    }, successText);
    if (done) setPending({});
    return done === true;
  };
  return { value, set, save };
}
