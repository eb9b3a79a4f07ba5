// What the shell uses of the desktop glue. Unlike the other areas this module
// is not collected at start: the shell imports it on demand in the desktop
// program only, so the browser build never loads the glue.

import type { Services } from '../shell/registry';
import { startDesktop } from './glue';

export const provides: Pick<Services, 'startDesktop'> = { startDesktop };
