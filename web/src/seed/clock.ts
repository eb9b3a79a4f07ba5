import { localDay } from '../lib/days';
import type { Clock } from '../platform/types';

/** The one clock both adapters put into the platform. */
export const systemClock: Clock = {
  now: () => Date.now(),
  today: () => localDay(Date.now()),
};
