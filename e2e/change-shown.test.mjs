// A change shows on the page by the time anything tells of it, on the built page in headless
// Chromium: at the moment the toast (or the sidebar's timer) appears, the page's own list or status
// already holds the change. Each moment is caught by a mutation observer in the page, so what is
// checked is the very drawing the toast arrives with.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { basics, openSeededPage, seed, waitForStored } from './timesheet-page.mjs';

// Wednesday 18 March 2026, mid-morning.
const NOW = new Date(2026, 2, 18, 10, 0);

let opened;
let page;

before(async () => {
  opened = await openSeededPage(NOW, [["insert into settings(key, value) values ('welcomeDone', 'true')"]]);
  page = opened.page;
});

after(() => opened?.close());

async function go(entryTitle, title) {
  await page.click(`.nav[title="${entryTitle}"]`);
  await page.locator('main#content h1').filter({ hasText: title }).waitFor();
}

/**
 * Starts watching for the first element under `selector` whose text holds `text`; the promise
 * `window.seenWith` then settles with what `probe` reads of the page at that very moment.
 */
function watch(selector, text, probe) {
  return page.evaluate(
    ([selector, text, probe]) => {
      window.seenWith = new Promise((settle) => {
        const read = () => Object.fromEntries(Object.entries(probe).map(([name, sel]) => [name, [...document.querySelectorAll(sel)].map((e) => e.textContent.trim())]));
        const observer = new MutationObserver(() => {
          if (![...document.querySelectorAll(selector)].some((e) => e.textContent.includes(text))) return;
          observer.disconnect();
          settle(read());
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      });
    },
    [selector, text, probe],
  );
}

const seen = () => page.evaluate(() => window.seenWith);

test('the page holds the change when the toast shows: a new client, a payment, a new timer', async () => {
  // A new client over the empty list.
  await go('Clients', 'Clients');
  await page.locator('.card.empty', { hasText: 'No clients yet' }).waitFor();
  await page.click('.page-head button:has-text("New client")');
  const clientDialog = page.getByRole('dialog', { name: 'New client' });
  await clientDialog.getByLabel('Client name').fill('Acme');
  await watch('.toast', 'Client added', { empty: '.card.empty', content: 'main#content' });
  await clientDialog.locator('button', { hasText: 'Save client' }).click();
  const atClient = await seen();
  assert.deepEqual(atClient.empty, []);
  assert.match(atClient.content[0], /Acme/);

  // The whole balance of a partly paid invoice: $500.00 with $176.31 paid, for the client just
  // added, once the page has stored it.
  await waitForStored(page, opened.site.adapterUrl, "SELECT 1 FROM clients WHERE id = 1 AND name = 'Acme'");
  await seed(page, opened.site.adapterUrl, [
    ...basics.slice(1),
    ["INSERT INTO invoices (id, client_id, number, issue_date, due_date, currency, state, sent_at) VALUES (1, 1, 'INV-0001', '2026-03-02', '2026-04-01', 'USD', 'open', 1)"],
    ["INSERT INTO invoice_lines (invoice_id, description, quantity, unit_cents, amount_cents) VALUES (1, 'Design', 5, 10000, 50000)"],
    ["INSERT INTO payments (invoice_id, amount_cents, paid_date) VALUES (1, 17631, '2026-03-10')"],
  ]);
  await go('Invoices', 'Invoices');
  await page.locator('main#content a.link', { hasText: 'INV-0001' }).click();
  await page.locator('.page-head .pill', { hasText: 'Partly paid' }).waitFor();
  await page.locator('.side-panel').getByRole('button', { name: 'Record payment' }).click();
  const payDialog = page.getByRole('dialog', { name: 'Record a payment' });
  assert.equal(await payDialog.getByLabel(/^Amount \(/).inputValue(), '323.69');
  await watch('.toast', 'Payment of $323.69 recorded', { pill: '.page-head .pill' });
  await payDialog.getByRole('button', { name: 'Save payment' }).click();
  assert.deepEqual((await seen()).pill, ['Paid']);

  // A timer started from the Timesheet: its row is there when the sidebar shows it running.
  await go('Timesheet', 'Timesheet');
  await page.locator('.page-head button', { hasText: 'Track time' }).click();
  const form = page.locator('.new-entry');
  await form.getByLabel('Notes').fill('Kick-off call');
  await watch('.side-timer.on', '', { running: '.entry.running .entry-title' });
  await form.getByRole('button', { name: 'Start timer' }).click();
  assert.deepEqual((await seen()).running, ['Website (Acme)']);
  assert.deepEqual(opened.problems, []);
});
