// Which page code a start fetches, in the real window: a returning user's start on the Timesheet
// fetches the Timesheet's code and no other page's, even once the start-up jobs have run; the
// focus on a sidebar entry fetches that page's code before it is opened.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dbRun, openWindow, started, until } from './host.mjs';

/** The page chunks the page has fetched so far, by name ("InvoicesPage"), from the module links of the start. */
const fetchedPages = `return [...document.querySelectorAll('link[rel="modulepreload"]')]
  .map((link) => /^\\/assets\\/(\\w+Page)-[\\w-]+\\.js$/.exec(new URL(link.href).pathname)?.[1])
  .filter(Boolean).sort();`;

/** Whether a module of that name (a prefix of its chunk's file name) has been fetched. */
const fetchedModule = `return [...document.querySelectorAll('link[rel="modulepreload"]')]
  .some((link) => new URL(link.href).pathname.startsWith('/assets/' + arguments[0] + '-'));`;

test("a returning user's start fetches only the Timesheet's page code; focusing an entry fetches its page", async (t) => {
  const { driver } = await openWindow(t);
  await dbRun(driver, "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true')");
  await dbRun(driver, "INSERT INTO clients (id, name) VALUES (1, 'Acme')");
  await driver.navigate().refresh();
  await started(driver);

  await until('the Timesheet with its data', () =>
    driver.executeScript("return performance.getEntriesByName('timesheet-shown').length > 0"),
  );
  // The start-up jobs import their modules once the first frame is drawn: the sync scheduler is the first of them.
  await until('the start-up jobs', () => driver.executeScript(fetchedModule, 'scheduler'));
  assert.deepEqual(await driver.executeScript(fetchedPages), ['TimesheetPage']);

  await driver.executeScript(`document.querySelector('button.nav[title="Invoices"]').focus()`);
  await until("the Invoices page's code", async () => (await driver.executeScript(fetchedPages)).includes('InvoicesPage'));
  assert.deepEqual(await driver.executeScript(fetchedPages), ['InvoicesPage', 'TimesheetPage']);
  await driver.executeScript(`document.querySelector('button.nav[title="Invoices"]').click()`);
  await until('the Invoices page', () => driver.executeScript("return document.querySelector('#content h1')?.textContent === 'Invoices'"));
});
