// Showing one day of a calendar feed whose recurring events began long ago, against the same feed
// with every series starting a month before that day. Daily and weekly rules count the occurrences
// of a COUNT by arithmetic, so the day must cost what the young feed's does: goal at most 1.5 × it
// (1,000 daily series since 1990 with COUNT=20000; the same on weekdays and weekly; one event in
// year 1). Monthly and yearly rules are walked a year at a time from their start, each kind of year
// counted once: goal at most 0.5 ms per series (series since 1900, and every 5 months since 1990,
// which is walked month by month).
//
//   node bench/calendar-bench.mjs            (from web/; `make bench` runs it)

import { performance } from 'node:perf_hooks';
import { bundlePageModules } from './lib/page-modules.mjs';
import { median } from './lib/bare-sql.mjs';

const goal = 1.5;
const walkGoalMs = 0.5;
const runs = 25;
const { ical, recurrence } = await bundlePageModules({
  ical: 'src/tracking/calendar/ical.ts',
  recurrence: 'src/tracking/calendar/recurrence.ts',
});

const shown = '2026-12-17';
const feed = (series, start) =>
  ical.parseCalendar(
    [
      'BEGIN:VCALENDAR',
      ...Array.from({ length: series.count }, (_, i) => [
        'BEGIN:VEVENT',
        `UID:s${i}@bench`,
        `SUMMARY:Series ${i}`,
        `DTSTART:${start}T${String(8 + (i % 10)).padStart(2, '0')}0000`,
        'DURATION:PT30M',
        `RRULE:${series.rule}`,
        'END:VEVENT',
      ]).flat(),
      'END:VCALENDAR',
    ].join('\r\n'),
  );

const cases = [
  { name: 'daily COUNT since 1990', count: 1000, rule: 'FREQ=DAILY;COUNT=20000', old: '19900101' },
  { name: 'weekdays COUNT since 1990', count: 1000, rule: 'FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=20000', old: '19900101' },
  { name: 'weekly COUNT since 1990', count: 1000, rule: 'FREQ=WEEKLY;BYDAY=MO,TH;COUNT=5000', old: '19900101' },
  { name: 'one daily event in year 1', count: 1, rule: 'FREQ=DAILY;COUNT=1000000', old: '00010101' },
  { name: 'monthly COUNT since 1900', walked: true, count: 200, rule: 'FREQ=MONTHLY;BYDAY=TH;BYSETPOS=3;COUNT=5000', old: '19000101' },
  { name: 'yearly COUNT since 1900', walked: true, count: 200, rule: 'FREQ=YEARLY;BYMONTH=12;BYDAY=3TH;COUNT=500', old: '19000101' },
  { name: 'every 5 months since 1990', walked: true, count: 100, rule: 'FREQ=MONTHLY;INTERVAL=5;BYMONTHDAY=17;COUNT=5000', old: '19900717' },
];

const once = (calendar) => {
  const t = performance.now();
  const found = recurrence.eventsOnDay([calendar], shown).length;
  return { ms: performance.now() - t, found };
};

for (const c of cases) {
  const old = feed(c, c.old);
  const young = feed(c, '20261117');
  once(old);
  once(young);
  // Single runs alternated, so that a busy machine weighs on both alike.
  const a = [];
  const b = [];
  for (let i = 0; i < runs; i += 1) {
    a.push(once(old));
    b.push(once(young));
  }
  const oldMs = median(a.map((x) => x.ms));
  const youngMs = Math.max(median(b.map((x) => x.ms)), 0.05);
  const head = `calendar day, ${c.name.padEnd(28)} ${oldMs.toFixed(2).padStart(9)} ms (${a[0].found} meetings)   young feed ${youngMs.toFixed(2).padStart(7)} ms   `;
  if (c.walked) {
    const perSeries = oldMs / c.count;
    console.log(`${head}${perSeries.toFixed(3)} ms per series (goal ≤ ${walkGoalMs})${perSeries > walkGoalMs ? '   OVER' : ''}`);
  } else {
    const ratio = oldMs / youngMs;
    console.log(`${head}ratio ${ratio.toFixed(2)} (goal ≤ ${goal})${ratio > goal ? '   OVER' : ''}`);
  }
}
