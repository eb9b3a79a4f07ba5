// What the shell uses of the desktop glue. The glue's module is imported only
// when the desktop program starts it, so the browser build never loads it.

import type { DesktopServices } from '../../frame/registry';

export const provides: DesktopServices = {
  startDesktop: async (platform, jobs) => void (await import('../../desktop/glue')).startDesktop(platform, jobs),
};
