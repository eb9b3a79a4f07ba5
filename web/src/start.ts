import { migrate } from './seed/migrations';
import { seedDefaults } from './seed/seed';
import type { CreateBrowserPlatform, CreateDesktopPlatform, DatabaseRepair, Platform } from './platform/types';

/** True when the page runs inside the desktop program, whose bridge script runs before any page script. */
export function hasHostBridge(): boolean {
  return (globalThis as { __TOLVAR_IPC__?: unknown }).__TOLVAR_IPC__ != null;
}

// Loaded through a glob so that the browser adapter stays a chunk of its own that
// the desktop program never fetches.
const browserModules = import.meta.glob<{ createBrowserPlatform: CreateBrowserPlatform }>('./adapters/browser.ts');

async function browserAdapter(): Promise<CreateBrowserPlatform> {
  const load = browserModules['./adapters/browser.ts'];
  if (!load) throw new Error('This build of Tolvar has no browser platform.');
  return (await load()).createBrowserPlatform;
}

/** Where a start has got to, for the screen that says what it waits for. */
export type StartStep = { kind: 'open' } | { kind: 'migrate'; step: number; of: number } | { kind: 'seed' } | { kind: 'settings' };

/**
 * Builds the one `Platform` of this page: the desktop adapter inside the
 * desktop program, the browser adapter anywhere else. Each adapter module is
 * loaded only where it is used. The database is brought to the current schema
 * and given its first-run defaults before the platform is handed out; both
 * steps do nothing on a database that is already current and seeded.
 */
export async function startPlatform(progress: (step: StartStep) => void = () => {}): Promise<Platform> {
  progress({ kind: 'open' });
  const create: CreateDesktopPlatform | CreateBrowserPlatform = hasHostBridge()
    ? (await import('./adapters/desktop')).createDesktopPlatform
    : await browserAdapter();
  const platform = await create();
  performance.mark('db-open');
  await migrate(platform.db, (step, of) => progress({ kind: 'migrate', step, of }));
  await seedDefaults(platform.db, () => progress({ kind: 'seed' }));
  return platform;
}

/**
 * The host's database repair straight from the bridge, for a start that failed before its
 * platform was made; null outside the desktop program.
 */
export async function repairFromBridge(): Promise<DatabaseRepair | null> {
  if (!hasHostBridge()) return null;
  return (await import('./adapters/desktop')).createDatabaseRepair();
}
