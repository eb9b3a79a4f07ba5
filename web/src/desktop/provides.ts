// What the shell uses of the desktop glue. The glue's module is imported only
// when the desktop program starts it, so the browser build never loads it.

import type { DesktopServices } from '../shell/registry';

export const provides: DesktopServices = {
  startDesktop: async (platform, jobs) => void (await import('./glue')).startDesktop(platform, jobs),
};
