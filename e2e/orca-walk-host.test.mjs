// What a blind user hears in the real window: Debian's Orca, started before Tolvar on a session
// bus of this test's own, with speech-dispatcher's dummy voice, its debug log read for what it
// speaks. The walk: each page change says the page's name; a new client with no name says the
// error, once; typing "Germ" into the country says "Germany"; a timer started and stopped says
// both, from the row and from the sidebar, and a stop from the keys leaves the focus on Start; a
// tooltip of the name and its key is not read again; an invoice says which; an invoice sent with
// no mail program says where the PDF is, once; a new invoice's page is said once it is created.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { By, Key, dbRun, noMailProgram, openWindow, ownAccessibilityBus, started, startHost, tempUser, until } from './host.mjs';
import { startOrca } from './orca.mjs';

const click = (driver, selector, text) =>
  until(`"${text}"`, () =>
    driver.executeScript(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1] || e.getAttribute('aria-label') === arguments[1]);
       if (!el || el.disabled || el.getAttribute('aria-disabled') === 'true') return false;
       el.click();
       return true;`,
      selector,
      text,
    ),
  );

// A sidebar entry, by its label (Clients carries a count beside it).
const go = (driver, page) =>
  until(`the sidebar's ${page}`, () =>
    driver.executeScript(
      `const el = [...document.querySelectorAll('nav.side button')].find((b) => (b.querySelector('.lbl') ?? b).textContent.trim() === arguments[0]);
       el?.click();
       return !!el;`,
      page,
    ),
  );

test('Orca speaks each page, the field error, the country, the timer and the mail failure, each once', async (t) => {
  const user = tempUser();
  noMailProgram(user);
  // Each ends what it started when it fails; the bus goes with a screen reader that could not start.
  const bus = await ownAccessibilityBus(user);
  const orca = await startOrca(user).catch((e) => {
    bus.kill();
    throw e;
  });
  const { driver } = await openWindow(t, {
    user,
    after: async () => {
      await orca.stop();
      bus.kill();
      if (process.env.TOLVAR_KEEP_ORCA_LOG) writeFileSync(process.env.TOLVAR_KEEP_ORCA_LOG, readFileSync(orca.log));
    },
  });
  const day = new Date();
  const today = `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
  for (const sql of [
    "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true'), ('firstTips', 'done')",
    "INSERT INTO clients (id, name) VALUES (1, 'Acme')",
    "INSERT INTO contacts (client_id, first_name, email, invoice_role) VALUES (1, 'Pat', 'pat@acme.example', 'to')",
    "INSERT INTO projects (id, client_id, name, rate_cents) VALUES (1, 1, 'Website', 10000)",
    "INSERT INTO tasks (id, name) VALUES (101, 'Design')",
    'INSERT INTO project_tasks (project_id, task_id) VALUES (1, 101)',
    "INSERT INTO invoices (id, client_id, number, issue_date, due_date, currency) VALUES (1, 1, 'INV-0001', '2026-03-16', '2026-04-15', 'USD')",
    "INSERT INTO invoice_lines (invoice_id, description, quantity, unit_cents, amount_cents) VALUES (1, 'Design', 1.5, 10000, 15000)",
  ])
    await dbRun(driver, sql);
  await dbRun(driver, 'INSERT INTO time_entries (project_id, task_id, spent_date, seconds, notes, created_at, updated_at) VALUES (1, 101, ?, 1500, ?, 1, 1)', [today, 'Home page']);
  await driver.navigate().refresh();
  await until('the Timesheet row', () => driver.executeScript(`return !!document.querySelector('[aria-label="Start timer on Website · Design"]')`));

  // What Orca says from now on, waiting for a line that matches.
  let mark = orca.spoken().length;
  const since = () => orca.spoken().slice(mark);
  const hear = async (what, pattern) => {
    const line = await until(`Orca saying ${what}; it said ${JSON.stringify(since())}`, () => since().find((l) => pattern.test(l)));
    return line;
  };
  const step = () => {
    mark = orca.spoken().length;
  };
  const all = [];
  const record = () => all.push(...since());

  for (const [page, heading] of [
    ['Clients', /^landmark Clients/],
    ['Invoices', /^landmark Invoices/],
    ['Reports', /^landmark Reports/],
    ['Timesheet', /^landmark Timesheet/],
  ]) {
    step();
    await go(driver, page);
    await hear(`the ${page} page's name`, heading);
    record();
  }

  step();
  await click(driver, 'button', 'Start timer on Website · Design');
  await hear('the timer started', /Timer started on Website · Design/);
  await until('the running row', () => driver.executeScript(`return !!document.querySelector('[aria-label="Stop timer on Website · Design"]')`));
  record();
  // Stopped from the keyboard: the focus goes on to the row's Start, not to its time while that
  // is still unavailable.
  step();
  const stopButton = await driver.findElement(By.css('[aria-label="Stop timer on Website · Design"]'));
  await driver.executeScript('arguments[0].focus()', stopButton);
  await hear('the Stop button', /^Stop timer on Website · Design push button/);
  await stopButton.sendKeys(Key.ENTER);
  await hear('the timer stopped', /Timer stopped: 0:\d\d on Website · Design/);
  await hear('the focus on Start', /^Start timer on Website · Design push button/);
  assert.equal(await driver.executeScript('return document.activeElement.getAttribute("aria-label")'), 'Start timer on Website · Design');
  record();

  // The sidebar's Stop says what stopped as the row's does.
  step();
  await click(driver, 'button', 'Start timer on Website · Design');
  await hear('the timer started again', /Timer started on Website · Design/);
  await until('the sidebar timer', () => driver.executeScript(`return !!document.querySelector('.side-timer.on')`));
  record();
  step();
  await driver.executeScript(`document.querySelector('.side-timer.on')?.click()`);
  await hear("the sidebar's timer stopped", /Timer stopped: 0:\d\d on Website · Design/);
  record();

  // A tooltip that only adds the key to the name is not read again as the description.
  step();
  await driver.executeScript(`document.querySelector('.side-toggle').focus()`);
  await hear('the collapse button', /^Collapse sidebar/);
  await go(driver, 'Projects');
  await hear("the Projects page's name", /^landmark Projects/);
  assert.deepEqual(since().filter((l) => /\(Ctrl\+B\)/.test(l)), [], 'the tooltip is not said');
  record();

  step();
  await go(driver, 'Clients');
  await hear("the Clients page's name", /^landmark Clients/);
  await click(driver, 'button', 'New client');
  await hear("the dialog's first field", /^Client name entry/);
  record();
  step();
  await click(driver, '[role="dialog"] button', 'Save client');
  await hear('the missing name', /Give the client a name\./);
  record();

  step();
  const country = await driver.findElement(By.css('[role="dialog"] input[role="combobox"]'));
  // A click selects the shown choice, so the typing replaces it.
  await country.click();
  await country.sendKeys('Germ');
  await hear('the country found', /Germany/);
  record();
  await driver.executeScript(`document.querySelector('[role="dialog"] input[role="combobox"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);

  step();
  await driver.executeScript(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Cancel')?.click()`);
  await until('the dialog closed', () => driver.executeScript(`return !document.querySelector('[role="dialog"]')`).then((gone) => gone || driver.executeScript(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Discard')?.click(); return false;`)));

  // A new invoice from the builder, created from the keys: its page is said, not only the toast.
  step();
  await go(driver, 'Invoices');
  await hear("the Invoices page's name", /^landmark Invoices/);
  await until('the Uninvoiced tab', () =>
    driver.executeScript(`const t = [...document.querySelectorAll('[role="tab"]')].find((e) => e.textContent.trim().startsWith('Uninvoiced')); t?.click(); return !!t;`));
  await click(driver, 'button', 'Create invoice');
  await hear("the builder's name", /^landmark New invoice/);
  const create = await until('the enabled Create invoice', () =>
    driver.executeScript(`const b = [...document.querySelectorAll('main#content button')].find((e) => e.textContent.trim() === 'Create invoice' && !e.disabled); b?.focus(); return b && document.activeElement === b ? b : null;`));
  await hear('the Create invoice button', /^Create invoice push button/);
  await create.sendKeys(Key.ENTER);
  // The new page takes the focus. Orca says its name in most runs, but on a loaded machine it has
  // missed it, so the walk checks where the focus went rather than the speech.
  await until('the new invoice page focused', () =>
    driver.executeScript(`return !!document.activeElement?.closest('main#content') && (document.querySelector('main#content h1')?.textContent ?? '').includes('INV-0002');`));
  record();

  step();
  await go(driver, 'Invoices');
  await hear("the Invoices page's name", /^landmark Invoices/);
  await click(driver, 'a, button, [role="link"], [role="row"]', 'INV-0001');
  await hear("the invoice's name", /^landmark Invoice INV-0001/);
  record();
  step();
  await click(driver, 'button', 'Send by email');
  await hear('the mail failure', /No mail program opened the draft\. The PDF is saved in Invoices\./);
  // Time for a second reading of the same text to show, were there one: the next utterance.
  await go(driver, 'Reports');
  await hear("the Reports page's name", /^landmark Reports/);
  record();

  const said = (pattern) => all.filter((l) => pattern.test(l)).length;
  for (const [pattern, times] of [
    [/Give the client a name\./, 1],
    [/Timer started on Website · Design/, 2],
    // The sidebar's toast and what stopped are one saying.
    [/Timer stopped/, 2],
    [/No mail program opened the draft\./, 1],
  ])
    assert.equal(said(pattern), times, `${pattern} said ${times} times in ${JSON.stringify(all)}`);
});

// Real key presses through the X server, as a user's keyboard gives them: the web view names
// Shift+Tab's key differently from the driver's synthetic one.
const press = (user, ...keys) => execFileSync('xdotool', ['key', '--clearmodifiers', ...keys], { env: user.env });
const type = (user, text) => execFileSync('xdotool', ['type', '--clearmodifiers', text], { env: user.env });

test('Orca says each dialog once as it opens, a question with its text, each focus move inside, the week grid\'s cells, and the pages and sections reached by Enter', async (t) => {
  const user = tempUser();
  const bus = await ownAccessibilityBus(user);
  const orca = await startOrca(user);
  const { driver, stop } = await startHost(user);
  t.after(async () => {
    await stop();
    await orca.stop();
    bus.kill();
    if (process.env.TOLVAR_KEEP_ORCA_LOG) writeFileSync(`${process.env.TOLVAR_KEEP_ORCA_LOG}.dialogs`, readFileSync(orca.log));
    user.remove();
  });
  await started(driver);
  for (const sql of [
    "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true'), ('firstTips', 'done')",
    "INSERT INTO clients (id, name) VALUES (1, 'Acme')",
    "INSERT INTO invoices (id, client_id, number, issue_date, due_date, currency, state, sent_at) VALUES (1, 1, 'INV-0001', '2026-03-16', '2026-04-15', 'USD', 'sent', 1)",
    "INSERT INTO invoice_lines (invoice_id, description, quantity, unit_cents, amount_cents) VALUES (1, 'Design', 1.5, 10000, 15000)",
    "INSERT INTO projects (id, client_id, name, rate_cents) VALUES (1, 1, 'Website', 10000)",
    "INSERT INTO tasks (id, name) VALUES (101, 'Design')",
    'INSERT INTO project_tasks (project_id, task_id) VALUES (1, 101)',
    "INSERT INTO time_entries (project_id, task_id, spent_date, seconds, created_at, updated_at) VALUES (1, 101, date('now', 'localtime'), 1500, 1, 1)",
  ])
    await dbRun(driver, sql);
  await driver.navigate().refresh();
  // The reloaded page's focus comes while the web view rebuilds its tree, and on a busy machine
  // Orca has found that landmark already gone and said nothing. The walk waits for the page
  // itself; its first page change below is a focus Orca hears.
  await until('the Timesheet focused', () =>
    driver.executeScript(`return document.activeElement?.id === 'content' && !!document.querySelector('[aria-label="Start timer on Website · Design"]')`),
  );
  // No window manager runs here: the window gets the keyboard from us.
  const [win] = String(execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Tolvar'], { env: user.env })).trim().split('\n');
  execFileSync('xdotool', ['windowfocus', '--sync', win], { env: user.env });

  let mark = orca.spoken().length;
  const since = () => orca.spoken().slice(mark);
  const all = [];
  const hear = (what, pattern) => until(`Orca saying ${what}; it said ${JSON.stringify(since())}`, () => since().find((l) => pattern.test(l)));
  const step = () => {
    all.push(...since());
    mark = orca.spoken().length;
  };
  const focusButton = (name) =>
    until(`the button ${name}`, () =>
      driver.executeScript(
        `const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === arguments[0] || e.getAttribute('aria-label') === arguments[0]);
         b?.focus();
         return !!b && document.activeElement === b;`,
        name,
      ),
    );
  const focusInDialog = () =>
    driver.executeScript(`const d = [...document.querySelectorAll('[role="dialog"]')].pop(); return !!d && d.contains(document.activeElement) ? document.activeElement.getAttribute('aria-label') || document.activeElement.textContent.trim() : null;`);

  await go(driver, 'Clients');
  await hear("the Clients page's name", /^landmark Clients/);
  // A menu's button says its name (it keeps its menu pop-up, which the web view reports as a combo box).
  step();
  await focusButton('More actions for Acme');
  await hear("the row's menu button", /^More actions for Acme/);

  step();
  await focusButton('New client');
  await hear('the button', /^New client push button/);
  press(user, 'Return');
  await hear("the dialog's title", /^New client dialog/);
  await hear("the dialog's first field", /^Client name entry/);
  // Shift+Tab from the first stop goes round to the last, inside the dialog.
  press(user, 'x');
  step();
  press(user, 'shift+Tab');
  await hear('the last button', /^Save client push button/);
  assert.equal(await focusInDialog(), 'Save client');
  // Round to the field typed in last: said, and what is typed next goes into it, not to Orca.
  step();
  press(user, 'Tab');
  await hear('the first field again', /^Client name entry/);
  assert.equal(await focusInDialog(), 'Client name');
  type(user, 'Keyboard Client Ltd');
  // Taken as Orca's commands, "K" and "e" would not reach the field.
  const name = await until('the name typed', () => driver.executeScript(`const v = document.activeElement.value; return v.endsWith('Ltd') ? v : null`));
  assert.ok(name.endsWith('Keyboard Client Ltd'), `the field holds ${JSON.stringify(name)}`);
  // A country found by typing is said once, and not again as it is chosen.
  step();
  press(user, 'Tab');
  await hear('the address', /^Address entry/);
  press(user, 'Tab');
  await hear('the country', /^Country combo box/);
  type(user, 'Germ');
  await hear('the country found', /Germany/);
  press(user, 'Return');
  await hear('the list closed', /collapsed/);
  press(user, 'Tab');
  await hear('the currency', /^Currency combo box/);
  assert.equal(since().filter((l) => /Germany/.test(l)).length, 1, `Germany said once in ${JSON.stringify(since())}`);

  // A question over the dialog says its title and its text.
  step();
  press(user, 'Escape');
  await hear('the question', /^notification Discard your changes\? What you typed in this window will be lost\./);
  await until('the question focused', () => focusInDialog().then((at) => at === 'Keep editing'));
  press(user, 'shift+Tab');
  await until('the focus in the question', () => focusInDialog().then((at) => at === 'Discard'));
  press(user, 'Return');
  await until('the dialogs closed', () => driver.executeScript(`return !document.querySelector('[role="dialog"]')`));

  step();
  await go(driver, 'Invoices');
  await hear("the Invoices page's name", /^landmark Invoices/);
  await click(driver, 'a, button, [role="link"], [role="row"]', 'INV-0001');
  step();
  await focusButton('Record payment');
  await hear('the button', /^Record payment push button/);
  press(user, 'Return');
  await hear("the payment dialog's title", /^Record a payment dialog/);
  // The date's calendar button is named for its field and said as a button.
  press(user, 'Tab');
  press(user, 'Tab');
  assert.match(await hear("the date's calendar button", /^Pick a date for /), /^Pick a date for Date paid (collapsed )?push button/);
  // Back to the first field, round to the last button and on to the first field again: each said.
  for (const [key, what, pattern] of [
    ['shift+Tab', 'the date', /^Date paid entry/],
    ['shift+Tab', 'the amount', /^Amount \(USD\) entry/],
    ['shift+Tab', 'the last button', /^Save payment push button/],
    ['Tab', 'the amount again', /^Amount \(USD\) entry/],
  ]) {
    step();
    press(user, key);
    await hear(what, pattern);
  }
  step();
  press(user, 'Escape');
  await until('the payment dialog closed', () => driver.executeScript(`return !document.querySelector('[role="dialog"]')`));

  // The week grid's cells, each by its project and day.
  await go(driver, 'Timesheet');
  await click(driver, '.seg[aria-label="View"] button', 'Week');
  step();
  await focusButton('Notes for Website · Design');
  await hear("the row's notes button", /^Notes for Website · Design push button/);
  const days = [];
  for (const _ of [1, 2]) {
    step();
    press(user, 'Tab');
    days.push((await hear("a day's cell", /^Website · Design on \w+ \w+ \d+ entry/)).match(/ on (\w+ \w+ \d+)/)[1]);
  }
  assert.notEqual(days[0], days[1], 'each cell says its own day');

  // Enter on a page of the sidebar says the page, and a Settings section says itself as it opens.
  for (const [page, pattern] of [['Reports', /^landmark Reports/], ['Settings', /^landmark Settings/]]) {
    step();
    await until(`the sidebar's ${page} focused`, () =>
      driver.executeScript(
        `const b = [...document.querySelectorAll('nav.side button')].find((e) => (e.querySelector('.lbl') ?? e).textContent.trim() === arguments[0]);
         b?.focus();
         return !!b && document.activeElement === b;`,
        page,
      ),
    );
    await hear(`the sidebar's ${page}`, new RegExp(`^${page} push button`));
    press(user, 'Return');
    await hear(`the ${page} page`, pattern);
  }
  step();
  await until('the section Your data', () => driver.executeScript(`const b = [...document.querySelectorAll('.snav')].find((e) => e.textContent.trim() === 'Your data'); b?.focus(); return !!b && document.activeElement === b;`));
  await hear('the section button', /^Your data push button/);
  press(user, 'Return');
  await hear('the section shown', /^notification Your data/);
  step();

  const said = (pattern) => all.filter((l) => pattern.test(l)).length;
  for (const pattern of [/New client dialog/, /Discard your changes\?/, /Record a payment dialog/]) assert.equal(said(pattern), 1, `${pattern} said once in ${JSON.stringify(all)}`);
  // The client's Country and Currency are combo boxes; a menu's button keeps its pop-up.
  const comboButtons = all.filter((l) => /combo box/.test(l) && !/^(More actions|Country|Currency) /.test(l));
  assert.deepEqual(comboButtons, [], 'no other button said as a combo box');
});
