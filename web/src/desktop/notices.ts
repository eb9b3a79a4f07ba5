// The glue's two ways of telling the user something outside a dialog.

import { failureText, somethingWentWrong } from '../app/context';
import type { Platform } from '../platform/types';

/** The failure's own text, or the fallback when it has none. */
export function failureOr(failure: unknown, fallback: string): string {
  const text = failureText(failure);
  return text === somethingWentWrong ? fallback : text;
}

/** A desktop notification where the platform has them; nobody waits for it. */
export function notify(platform: Platform, title: string, body: string): void {
  platform.notify?.(title, body).catch(() => {});
}
