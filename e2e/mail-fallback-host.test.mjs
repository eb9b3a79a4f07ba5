// The text of a draft no mail program opened, in the real window with a stand-in xdg-email that
// exits 3 as xdg-email does when no mail program takes the draft: the subject has its own Copy
// button, a reminder's text does not claim the PDF is attached while the box asks the user to
// attach it, and "Mark as sent" there sends the draft invoice on. A fr-FR user's welcome page
// shows its invoice card in euros, written as in France.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dbAll, dbRun, noMailProgram, openWindow, pressButton, started, tempUser, until } from './host.mjs';

const dialog = `const d = [...document.querySelectorAll('[role="dialog"]')].find((x) => x.textContent.includes('Send this email yourself'));
  return d ? { text: d.textContent, body: d.querySelector('textarea').value, buttons: [...d.querySelectorAll('button')].map((b) => b.textContent.trim()) } : null;`;

const clickIn = (driver, selector, text) =>
  until(`"${text}"`, () =>
    driver.executeScript(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1] && !e.disabled);
       if (el) el.click();
       return !!el;`,
      selector,
      text,
    ),
  );

test('the text of an unopened draft: Copy the subject, no "The PDF is attached.", and Mark as sent', async (t) => {
  const user = tempUser();
  noMailProgram(user);
  const { driver } = await openWindow(t, { user });
  await dbRun(driver, "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true')");
  await dbRun(driver, "INSERT INTO clients (id, name) VALUES (1, 'Acme')");
  await dbRun(driver, "INSERT INTO contacts (client_id, first_name, email, invoice_role) VALUES (1, 'Pat', 'pat@acme.example', 'to')");
  await dbRun(driver, "INSERT INTO invoices (id, client_id, number, issue_date, due_date, currency) VALUES (1, 1, 'INV-0001', '2026-01-05', '2026-02-04', 'USD')");
  await dbRun(driver, "INSERT INTO invoice_lines (invoice_id, description, quantity, unit_cents, amount_cents) VALUES (1, 'Design', 1, 15000, 15000)");
  await driver.navigate().refresh();
  await started(driver);
  await until('the Invoices page', () => pressButton(driver, 'Invoices'));
  await until('the invoice', () => driver.executeScript(`const r = [...document.querySelectorAll('tr')].find((x) => x.textContent.includes('INV-0001')); if (r) r.click(); return !!r;`));
  await clickIn(driver, '.side-panel button', 'Send by email');

  const shown = await until('the text to copy', () => driver.executeScript(dialog));
  assert.ok(shown.buttons.includes('Copy the subject'), JSON.stringify(shown.buttons));
  assert.ok(shown.buttons.includes('Mark as sent'), JSON.stringify(shown.buttons));
  assert.deepEqual(await dbAll(driver, 'SELECT state FROM invoices WHERE id = 1'), [{ state: 'draft' }]);
  await clickIn(driver, '[role="dialog"] button', 'Mark as sent');
  await until('the dialog closed', async () => (await driver.executeScript(dialog)) === null);
  assert.deepEqual(await dbAll(driver, 'SELECT state FROM invoices WHERE id = 1'), [{ state: 'open' }]);
  assert.deepEqual(await dbAll(driver, 'SELECT text FROM invoice_events WHERE invoice_id = 1'), [{ text: 'Emailed by you from your own mail' }]);

  // The invoice is overdue now: its reminder's text goes to the same box.
  await until('the reminder button', () => clickIn(driver, '.side-panel button', 'Draft a reminder now'));
  const reminder = await until('the reminder text to copy', () => driver.executeScript(dialog));
  assert.ok(reminder.text.includes('attach INV-0001 Acme.pdf'), reminder.text);
  assert.ok(!reminder.body.includes('The PDF is attached.'), reminder.body);
});

test("a fr-FR user's welcome card shows euros", async (t) => {
  const user = tempUser();
  user.env.LANG = 'fr_FR.UTF-8';
  const { driver } = await openWindow(t, { user });
  const card = await until('the invoice card', () => driver.executeScript(`return document.querySelector('.peek-card.invoice')?.textContent ?? null`));
  assert.match(card, /Northwind Bakery · 2\s150,00\s€/u, card);
});
