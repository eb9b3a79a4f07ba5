// The order of the start's reads once the first page has its data: the background jobs, the
// tray, the sidebar's counts, then the database check. The database answers one call at a time,
// so whatever starts first is read first; the sidebar waits for its turn here.

let sidebarTurn: Promise<void> = Promise.resolve();

/** Holds the sidebar's counts until the answer is called; the start holds them while it draws. */
export function holdSidebarCounts(): () => void {
  let release = () => {};
  sidebarTurn = new Promise<void>((resolve) => (release = resolve));
  return release;
}

/** Settles once the sidebar may read its counts. */
export function sidebarCountsTurn(): Promise<void> {
  return sidebarTurn;
}
