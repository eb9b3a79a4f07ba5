// Today's date for pages whose figures follow the calendar. Derived from the
// one-second clock, it changes once a day, so a page that reads it draws
// again only when the day turns.

import { computed } from '@preact/signals';
import { currentTime } from '../app/context';
import { localDay } from '../reports/format';

export const todaySignal = computed(() => localDay(currentTime.value));
