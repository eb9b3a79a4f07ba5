// The long day of scripts/bench-start.sh: the real program on the home given (its database already
// in place), driven through WebKitWebDriver: the Timesheet, Reports for "This year", Invoices,
// Clients and back to the Timesheet, ten times. Writes the PSS of the program's process tree (the
// host and its web processes) after the first visit of the Timesheet and after every round, and the
// last against the first and the second round (goal: within 10 % of each).
//
//   TOLVAR_EXE=PROGRAM node scripts/bench-round-trip.mjs HOME PROGRAM
//
// ROUNDS sets another number of rounds; DETAIL=1 also writes each process's PSS after every page.
import { join, resolve } from 'node:path';
import { startHost, until } from '../e2e/host.mjs';
import { programPid as programOf, pssByName, pssMiB } from './process-memory.mjs';

const [home, program] = process.argv.slice(2);
const exe = resolve(program);
const rounds = Number(process.env.ROUNDS ?? 10);
const programPid = () => programOf(exe, home);

function detail(what, pid) {
  if (!process.env.DETAIL) return;
  const parts = Object.entries(pssByName(pid)).map(([name, mib]) => `${name} ${mib.toFixed(0)}`);
  console.log(what, parts.filter((x) => !/bwrap|proxy/.test(x)).join(', '));
}

const env = {
  ...process.env,
  HOME: home,
  XDG_RUNTIME_DIR: join(home, 'run'),
  XDG_DATA_HOME: join(home, '.local/share'),
  XDG_CONFIG_HOME: join(home, '.config'),
  XDG_CACHE_HOME: join(home, '.cache'),
  TOLVAR_AUTOMATION: '1',
};
delete env.TOLVAR_START_TRACE;
const { driver, stop } = await startHost({ home, env, remove: () => {} });

const heading = () => driver.executeScript(`return document.querySelector('#content h1')?.textContent ?? ''`);
async function open(page) {
  await until(`the ${page} button`, () =>
    driver.executeScript(
      `const b = document.querySelector('nav.side button.nav[title="' + arguments[0] + '"]');
       if (b) b.click();
       return b !== null;`,
      page,
    ),
  );
  await until(`the ${page} page`, async () => (await heading()) === page);
}
// Each page is given its data before the next move: the rows it lists, or the chosen report.
async function timesheet() {
  await open('Timesheet');
  await until('the day', () => driver.executeScript(`return document.querySelectorAll('.entries .entry').length > 0`));
}
async function reports() {
  await open('Reports');
  await until('the dates', () =>
    driver.executeScript(`
      const dates = document.querySelector('select[aria-label="Dates"]');
      if (!dates) return false;
      if (dates.value !== 'this_year') {
        dates.value = 'this_year';
        dates.dispatchEvent(new Event('change', { bubbles: true }));
        return false;
      }
      return document.querySelector('.page-body.reports .card') !== null;`),
  );
}
async function listPage(page) {
  await open(page);
  await until(`the ${page} list`, () => driver.executeScript(`return document.querySelector('#content .card') !== null`));
}

try {
  await timesheet();
  const pid = await until('the program', async () => programPid());
  // The page's own start-up work (the other pages' code, the first backup) is over by then.
  await new Promise((r) => setTimeout(r, 5000));
  const firstVisit = pssMiB(pid);
  const afterRound = [];
  for (let i = 1; i <= rounds; i++) {
    await reports();
    detail('reports', pid);
    await listPage('Invoices');
    detail('invoices', pid);
    await listPage('Clients');
    detail('clients', pid);
    await timesheet();
    detail('timesheet', pid);
    afterRound.push(pssMiB(pid));
  }
  await new Promise((r) => setTimeout(r, 2000));
  const last = pssMiB(pid);
  const f = (x) => x.toFixed(0);
  const firstRound = afterRound[0] ?? last;
  const secondRound = afterRound[1] ?? firstRound;
  console.log(`the long day, ${rounds} rounds of Timesheet, Reports (This year), Invoices, Clients (PSS of the whole tree in MiB):`);
  console.log(`  first visit of the Timesheet ${f(firstVisit)}; after each round ${afterRound.map(f).join(', ')}; 2 s after the last ${f(last)}`);
  console.log(`  last against the first round: ratio ${(last / firstRound).toFixed(2)} (goal at most 1.10)`);
  console.log(`  last against the second round: ratio ${(last / secondRound).toFixed(2)} (goal at most 1.10)`);
} finally {
  await stop();
}
