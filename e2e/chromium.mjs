// Debian's Chromium for the page tests, never a downloaded browser. Without the networking flags
// Chromium floods this closed network with refused connections at every start.
import { createRequire } from 'node:module';
import { refuseAsyncPredicates } from './wait.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// A persistent context on `profile`, a new empty folder the caller owns (Playwright hands it to
// Chromium as --user-data-dir). `options` are Playwright's launch options.
// Waits wait for a state: their limit only ends a hang, so it stays far above what a busy two-core
// machine needs (Playwright's own 30 s is within reach of one).
export const WAIT_LIMIT_MS = 120_000;

export async function launchChromium(profile, options = {}) {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    ...options,
    args: [...CHROMIUM_ARGS, ...(options.args ?? [])],
  });
  context.setDefaultTimeout(WAIT_LIMIT_MS);
  context.setDefaultNavigationTimeout(WAIT_LIMIT_MS);
  context.pages().forEach(refuseAsyncPredicates);
  context.on('page', refuseAsyncPredicates);
  return context;
}
