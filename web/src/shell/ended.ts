// The page after the one whose web process ended: the host loads the page again with why in the
// address (`?ended=crashed`, `?ended=memory`), and the new page tells the user.

import { showToast } from '../app/context';

export const endedTitle = 'Tolvar reopened its window';

/** What the page says for the reason in `search`; null when the last page did not end that way. */
export function endedNotice(search: string): string | null {
  const why = new URLSearchParams(search).get('ended');
  if (why === null) return null;
  const what = why === 'memory' ? 'ran out of memory' : 'stopped working';
  return `The part of Tolvar that draws this window ${what}, so it was opened again. Everything you saved is kept; text typed and not yet saved may be lost.`;
}

/** Tells what happened to the last page, once; a later reload of this page says nothing. */
export function tellEndedPage(): void {
  const body = endedNotice(location.search);
  if (body === null) return;
  history.replaceState(null, '', location.pathname);
  showToast(endedTitle, { kind: 'error', body, ms: 20000 });
}
