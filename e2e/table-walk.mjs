// The walk through every page and every Reports tab that both the headless browser and the real
// window take: data with long German names and seven-digit amounts, the screens in the order a
// user would open them, and the check of what each shows. The screens and the check run inside
// the page (as functions turned into script text), so both drivers run the very same code.

export const WALK_WIDTHS = [1000, 1240, 1600];

export const GERMAN_CLIENT = 'Hochschulbibliotheksverwaltung der Universitäts- und Landesbibliothek Nordrhein-Westfalen';
export const GERMAN_PROJECT = 'Bestandserhaltung und Digitalisierung der Handschriftensammlung';
export const GERMAN_TASK = 'Anforderungsworkshop und Konzeption der Langzeitarchivierung';
const SECOND_CLIENT = 'Kraftfahrzeughaftpflichtversicherungsgesellschaft Süddeutschland AG';
const SECOND_PROJECT = 'Schadensregulierungsportal';
const NOTE = 'Abstimmung mit der Restaurierungswerkstatt über die Reihenfolge der Digitalisierung, danach Protokoll für das ganze Team';

/** `days` days before `today` ("YYYY-MM-DD"), as a date text. */
function before(today, days) {
  const d = new Date(`${today}T12:00:00Z`);
  d.setUTCDate(d.getUTCDate() - days);
  return d.toISOString().slice(0, 10);
}

/**
 * The walk's rows, dated back from `today`: two German clients in euros whose hours, expenses,
 * invoices, payments and budgets come to seven-digit amounts (€1,037,005.98 and the like).
 */
export function walkData(today) {
  const day = (n) => before(today, n);
  const rows = [
    ["insert into settings(key, value) values ('welcomeDone', 'true')"],
    ["insert into settings(key, value) values ('costRateCents', '4500')"],
    [`INSERT INTO clients (id, name, color, currency, address) VALUES (1, '${GERMAN_CLIENT}', '#2E6FD8', 'EUR', 'Universitätsstraße 1\n40225 Düsseldorf')`],
    [`INSERT INTO clients (id, name, color, currency) VALUES (2, '${SECOND_CLIENT}', '#D8622E', 'EUR')`],
    [`INSERT INTO projects (id, client_id, name, rate_cents, budget_by, budget_cents) VALUES (1, 1, '${GERMAN_PROJECT}', 1037006, 'fees', 150000000)`],
    [`INSERT INTO projects (id, client_id, name, rate_cents, budget_by, budget_seconds) VALUES (2, 2, '${SECOND_PROJECT}', 890000, 'hours', 720000)`],
    [`INSERT INTO tasks (id, name) VALUES (101, '${GERMAN_TASK}'), (102, 'Programmierung')`],
    ['INSERT INTO project_tasks (project_id, task_id) VALUES (1, 101), (1, 102), (2, 102)'],
    // An invoice of €1,037,005.98, sent and partly paid; one paid in full last month.
    [`insert into invoices(id, client_id, number, issue_date, due_date, currency, state, sent_at, subject) values (1, 1, 'RE-2026-000101', '${day(40)}', '${day(10)}', 'EUR', 'open', 1, 'Bestandserhaltung, erster Abschnitt')`],
    ["insert into invoice_lines(invoice_id, description, quantity, unit_cents, amount_cents) values (1, 'Digitalisierung', 1, 103700598, 103700598)"],
    [`insert into payments(invoice_id, amount_cents, paid_date, method) values (1, 12345678, '${day(5)}', 'Überweisung')`],
    [`insert into invoices(id, client_id, number, issue_date, due_date, currency, state) values (2, 2, 'RE-2026-000102', '${day(70)}', '${day(40)}', 'EUR', 'paid')`],
    ["insert into invoice_lines(invoice_id, description, quantity, unit_cents, amount_cents) values (2, 'Portal', 1, 89247512, 89247512)"],
    [`insert into payments(invoice_id, amount_cents, paid_date, method) values (2, 89247512, '${day(35)}', 'Banküberweisung (SEPA)')`],
    [`insert into estimates(id, client_id, number, issue_date, currency, state) values (1, 1, 'AN-2026-000017', '${day(60)}', 'EUR', 'accepted'), (2, 2, 'AN-2026-000018', '${day(3)}', 'EUR', 'draft')`],
    ["insert into estimate_lines(estimate_id, description, quantity, unit_cents, amount_cents) values (1, 'Digitalisierung', 1, 103700598, 103700598), (2, 'Portal', 1, 99999999, 99999999)"],
    [`insert into recurring_profiles(client_id, source_invoice_id, frequency, next_date) values (1, 1, 'monthly', '${day(-20)}')`],
    ["INSERT INTO expense_categories (id, name) VALUES (91, 'Reisekosten und Übernachtungen')"],
    ['INSERT INTO expenses (project_id, category_id, spent_date, amount_cents, notes) VALUES (1, 91, ?, 103700598, ?)', [day(2), NOTE]],
  ];
  // Ten days of ten hours on each project, uninvoiced: seven-digit sums at these rates.
  for (let i = 0; i < 10; i += 1) {
    rows.push([
      'INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, rate_cents, created_at, updated_at) VALUES (?, ?, ?, 36000, ?, ?, ?, ?)',
      [1 + (i % 2), i % 2 === 0 ? 101 : 102, day(i), i % 3 === 0 ? NOTE : '', i % 2 === 0 ? 1037006 : 890000, i + 1, i + 1],
    ]);
  }
  return rows;
}

// ---- What runs inside the page ----

// Helpers the screens use, defined on the page once: a click on what shows `text`, and a wait
// for a state, polled on frames and given up after twenty seconds with what it waited for.
function pageHelpers() {
  const visible = (el) => el.getClientRects().length > 0;
  const find = (selector, text) =>
    [...document.querySelectorAll(selector)].find((el) => visible(el) && (text === undefined || el.textContent.replace(/\s+/g, ' ').trim().startsWith(text)));
  window.walk = {
    find,
    until(what, check) {
      const end = performance.now() + 20000;
      return new Promise((done, fail) => {
        const look = () => {
          const found = check();
          if (found) done(found);
          else if (performance.now() > end) fail(new Error(`waited in vain for ${what}`));
          else requestAnimationFrame(look);
        };
        look();
      });
    },
    async click(selector, text) {
      const el = await window.walk.until(`${selector} "${text ?? ''}"`, () => find(selector, text));
      el.click();
    },
    async open(navTitle, heading) {
      await window.walk.click(`.nav[title="${navTitle}"]`);
      await window.walk.until(`the ${heading} page`, () => find('main#content h1', heading));
    },
    shown: (selector, text) => window.walk.until(`${selector} "${text ?? ''}"`, () => find(selector, text)),
  };
}

/**
 * The screens of the walk, each an async function run in the page that opens its screen and
 * waits until it shows its data. Reports tabs run on "All time", where the sums are largest.
 */
const screens = [
  ['timesheet', async () => {
    await walk.open('Timesheet', 'Timesheet');
    await walk.click('.seg[aria-label="View"] button', 'Day');
    await walk.shown('.page-head');
  }],
  ['timesheet-week', async () => {
    await walk.click('.seg[aria-label="View"] button', 'Week');
    await walk.shown('table.week tbody td');
  }],
  ['timesheet-calendar', async () => {
    await walk.click('.seg[aria-label="View"] button', 'Calendar');
    await walk.shown('.cw-block');
  }],
  ['expenses', async () => {
    await walk.open('Expenses', 'Expenses');
    await walk.shown('main#content .tbl tbody td.r');
  }],
  ['clients', async () => {
    await walk.open('Clients', 'Clients');
    await walk.shown('main#content', 'Clients');
    await walk.until('a client', () => document.querySelector('main#content').textContent.includes('Hochschulbibliotheks'));
  }],
  ['projects', async () => {
    await walk.open('Projects', 'Projects');
    await walk.click('[role="tab"]', 'Active');
    await walk.shown('main#content .tbl tbody td.r');
  }],
  ['projects-tasks', async () => {
    await walk.click('[role="tab"]', 'Tasks');
    await walk.shown('main#content .tbl tbody .sw');
  }],
  ['project', async () => {
    await walk.click('[role="tab"]', 'Active');
    await walk.click('main#content .tbl tbody tr.click', 'Bestandserhaltung');
    await walk.shown('main#content h1', 'Bestandserhaltung');
    await walk.shown('.chart');
  }],
  ['estimates', async () => {
    await walk.open('Estimates', 'Estimates');
    await walk.shown('main#content .tbl tbody td.r');
  }],
  ['estimate', async () => {
    await walk.click('main#content .tbl tbody a', 'AN-2026-000017');
    await walk.shown('main#content h1', 'AN-2026-000017');
    await walk.shown('.paper');
  }],
  ['invoices', async () => {
    await walk.open('Invoices', 'Invoices');
    await walk.click('[role="tab"]', 'All invoices');
    await walk.shown('main#content .tbl tbody td.r');
  }],
  ['invoices-uninvoiced', async () => {
    await walk.click('[role="tab"]', 'Uninvoiced');
    await walk.shown('main#content .tbl tbody td.r b');
  }],
  ['invoices-recurring', async () => {
    await walk.click('[role="tab"]', 'Recurring');
    await walk.shown('main#content .tbl tbody .sw');
  }],
  ['invoice', async () => {
    await walk.click('[role="tab"]', 'All invoices');
    await walk.click('main#content .tbl tbody a', 'RE-2026-000101');
    await walk.shown('main#content h1', 'RE-2026-000101');
    await walk.shown('.inv-payments > *');
  }],
  ['invoice-new', async () => {
    await walk.open('Invoices', 'Invoices');
    await walk.click('.page-head button', 'New invoice');
    await walk.shown('main#content h1', 'New invoice');
    await walk.shown('.paper');
  }],
  ...[
    ['time', 'Time', '.chart'],
    ['detailed', 'Detailed time', 'main#content .tbl tbody td.r'],
    ['expenses', 'Expenses', 'main#content .tbl tbody td.r'],
    ['uninvoiced', 'Uninvoiced', 'main#content .tbl tbody td.r'],
    ['profit', 'Profitability', 'main#content .tbl tbody td.r'],
    ['invoices', 'Receivables', 'main#content .tbl tbody td.r'],
    ['payments', 'Payments', 'main#content .tbl tbody td.r'],
    ['budget', 'Budget', 'main#content .tbl tbody .meter, main#content .tbl tbody [role="meter"]'],
  ].map(([key, tab, shows], i) => [`reports-${key}`, new Function(`return (async () => {
    ${i === 0 ? "await walk.open('Reports', 'Reports');" : ''}
    await walk.click('.reports > .tabs [role="tab"]', ${JSON.stringify(tab)});
    await walk.until('the tab ${tab}', () => walk.find('.reports > .tabs [role="tab"][aria-selected="true"]', ${JSON.stringify(tab)}));
    const dates = document.querySelector('select[aria-label="Dates"]');
    if (dates && dates.value !== 'all_time') {
      dates.value = 'all_time';
      dates.dispatchEvent(new Event('change', { bubbles: true }));
    }
    await walk.shown(${JSON.stringify(shows)});
  })();`)]),
  ['settings', async () => {
    await walk.open('Settings', 'Settings');
    await walk.shown('.settings-nav');
  }],
];

/** The screens as [name, script text]: each script resolves once its screen shows its data. */
export const walkScreens = screens.map(([name, run]) => [name, `${pageHelpers.toString()}; if (!window.walk) pageHelpers(); return (${run.toString()})();`]);

/**
 * The faults of what the page shows now, as sentences: an element that scrolls sideways (the
 * page, the content area, a table's card; the week grid alone scrolls its days by design), a
 * figure cell or figure whose text is cut by its cell, its card or the content area, a text
 * ending in an ellipsis inside a figure, and a tab or legend entry out of view.
 */
function faultsNow() {
  const faults = [];
  const name = (el) => `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/).join('.')}` : ''}`;
  const words = (el) => el.textContent.replace(/\s+/g, ' ').trim().slice(0, 40);
  const main = document.querySelector('main#content');
  const area = main.getBoundingClientRect();
  for (const el of [document.scrollingElement, ...document.querySelectorAll('main#content, main#content *')]) {
    const style = getComputedStyle(el);
    if (el !== document.scrollingElement && !['auto', 'scroll'].includes(style.overflowX)) continue;
    // The week grid scrolls its days between the names and the totals, which stay put.
    if (el.querySelector(':scope > table.week')) continue;
    const over = el.scrollWidth - el.clientWidth;
    if (el.getClientRects().length > 0 && over > 0) faults.push(`${name(el)} scrolls ${over} px sideways`);
  }
  // The text of an element as drawn: its line boxes, however it wraps.
  const lines = (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return [...range.getClientRects()].filter((r) => r.width > 0);
  };
  // The clip an element's text is drawn inside: every clipping box above it up to the content area.
  const clipOf = (el) => {
    let clip = { left: area.left, right: area.right };
    for (let up = el.parentElement; up && up !== main; up = up.parentElement) {
      if (getComputedStyle(up).overflowX === 'visible') continue;
      const box = up.getBoundingClientRect();
      clip = { left: Math.max(clip.left, box.left + up.clientLeft), right: Math.min(clip.right, box.left + up.clientLeft + up.clientWidth) };
    }
    return clip;
  };
  const cut = (el, what) => {
    if (el.getClientRects().length === 0 || !el.textContent.trim()) return;
    const own = el.getBoundingClientRect();
    const clip = clipOf(el);
    const left = Math.max(clip.left, own.left + el.clientLeft);
    const right = Math.min(clip.right, own.left + el.clientLeft + el.clientWidth);
    // A cell's own overflow: its text wider than its box, or drawn past it or past a clip above it.
    const outside = lines(el).some((r) => r.left < left - 0.5 || r.right > right + 0.5);
    if (outside || el.scrollWidth > el.clientWidth + 0.5) faults.push(`${what} "${words(el)}" is cut`);
  };
  // Figure cells: amounts, hours, states and actions in their columns.
  for (const el of main.querySelectorAll('.tbl :is(th, td).r, .tbl td .pill, .tbl td .btn, .tbl td .rel > button')) cut(el, 'figure cell');
  // The figure cards: the figure and its label whole, never ended in an ellipsis.
  for (const el of main.querySelectorAll('.stat > *, .summary-row > * > *')) {
    cut(el, 'figure');
    if (getComputedStyle(el).textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth) faults.push(`figure "${words(el)}" ends in an ellipsis`);
  }
  // The tabs, the legend and the choices of a grouping: each whole inside the content area.
  for (const el of main.querySelectorAll('[role="tab"], .legend > *, .seg button')) {
    if (el.getClientRects().length === 0) continue;
    const box = el.getBoundingClientRect();
    const clip = clipOf(el);
    if (box.left < clip.left - 0.5 || box.right > clip.right + 0.5) faults.push(`"${words(el)}" is out of view`);
    else {
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + Math.min(box.height / 2, Math.max(0, innerHeight - box.top - 1)));
      if (box.top >= 0 && box.bottom <= innerHeight && hit && !(el === hit || el.contains(hit))) faults.push(`"${words(el)}" is under ${name(hit)}`);
    }
  }
  return faults;
}

/** The script that answers `faultsNow()` for what the page shows. */
export const walkCheck = `return (${faultsNow.toString()})();`;

/**
 * The faults of screen `name` at `width`, as "name at width: fault": `check()` answers the
 * check's list and is asked again after `frame()` until it answers none, for at most five
 * seconds, since what the page fits after a resize may settle a few frames on.
 */
export async function settledFaults(name, width, check, frame) {
  let faults;
  for (const end = Date.now() + 5000; ; await frame()) {
    faults = await check();
    if (faults.length === 0 || Date.now() > end) break;
  }
  return [...new Set(faults.map((f) => `${name} at ${width}: ${f}`))];
}
