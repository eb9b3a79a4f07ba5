// Toasts in the real window: at 1000 and 1600 px a toast covers neither the sidebar nor the form's
// main button, and a click at a resting pointer that a toast appeared under goes to what lies under
// it; once the pointer moves onto the toast, its own buttons take the click. Over a dialog, toasts
// leave its every control in view, at 1000 x 700 too. With TOLVAR_SHOTS set,
// each width is saved as a screenshot.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, dbRun, noMailProgram, openWindow, pressButton, tempUser, until } from './host.mjs';

async function shot(driver, name) {
  if (!process.env.TOLVAR_SHOTS) return;
  writeFileSync(join(process.env.TOLVAR_SHOTS, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

const overlaps = `const hit = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
  const toasts = [...document.querySelectorAll('.toast')].map((t) => t.getBoundingClientRect());
  const covered = [...document.querySelectorAll('nav.side, .btn.primary')]
    .filter((el) => el.getClientRects().length > 0 && toasts.some((t) => hit(t, el.getBoundingClientRect())))
    .map((el) => (el.matches('nav.side') ? 'the sidebar' : el.textContent.trim()));
  return { toasts: toasts.length, covered };`;

test('toasts stand clear of the sidebar and the main button, and let a click at a resting pointer through', async (t) => {
  const { driver } = await openWindow(t);
  await dbRun(driver, "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true')");
  await driver.navigate().refresh();
  await until('Settings', () => pressButton(driver, 'Settings'));
  await until('the business form', async () => (await pressButton(driver, 'Your business')) && pressButton(driver, 'Save business details'));
  const toastShown = () => driver.executeScript(`return document.querySelectorAll('.toast').length > 0`);
  const dismissAll = () => driver.executeScript(`document.querySelectorAll('.toast .icon-btn').forEach((b) => b.click())`);
  await until('the first toast', toastShown);
  await dismissAll();

  for (const width of [1000, 1600]) {
    await driver.manage().window().setRect({ width, height: 700 });
    await until(`the window at ${width} px`, () => driver.executeScript(`return innerWidth === arguments[0]`, width));
    await until('no toast', async () => !(await toastShown()));
    assert.ok(await pressButton(driver, 'Save business details'));
    await until('the toast', toastShown);
    const seen = await driver.executeScript(overlaps);
    await shot(driver, `toast-${width}`);
    assert.deepEqual(seen, { toasts: 1, covered: [] }, `at ${width} px`);

    // Something of the page where the toast stands (not a button, which toasts keep clear of), and the
    // pointer resting on it before the toast comes.
    const point = await driver.executeScript(`const r = document.querySelector('.toast').getBoundingClientRect();
      document.querySelectorAll('.toast .icon-btn').forEach((b) => b.click());
      const probe = document.createElement('div');
      probe.id = 'probe';
      probe.textContent = 'Under the toast';
      probe.dataset.clicks = '0';
      probe.onclick = () => { probe.dataset.clicks = String(Number(probe.dataset.clicks) + 1); };
      probe.style.cssText = 'position:fixed;z-index:1;left:' + r.left + 'px;top:' + r.top + 'px;width:' + r.width + 'px;height:' + r.height + 'px';
      document.body.append(probe);
      return { x: Math.round(r.left + r.width / 3), y: Math.round(r.top + r.height / 2) };`);
    await until('no toast', async () => !(await toastShown()));
    await driver.actions().move({ x: point.x, y: point.y, origin: 'viewport' }).perform();
    // Saved from the keyboard's point of view: the pointer stays where it is.
    assert.ok(await pressButton(driver, 'Save business details'));
    await until('the toast over the resting pointer', () =>
      driver.executeScript(`return document.elementFromPoint(arguments[0], arguments[1])?.closest('.toast') != null`, point.x, point.y),
    );
    await driver.actions().press().release().perform();
    const clicks = () => driver.executeScript(`return document.getElementById('probe').dataset.clicks`);
    await until('the click on the button under the toast', async () => (await clicks()) === '1');
    assert.equal(await toastShown(), true, 'the toast stays');

    // Moved onto, the toast's own button takes the click.
    await driver.actions().move({ origin: await driver.findElement(By.css('.toast .icon-btn')) }).press().release().perform();
    await until('the toast dismissed', async () => !(await toastShown()));
    assert.equal(await clicks(), '1');
    await driver.executeScript(`document.getElementById('probe').remove()`);
  }
});

// The toasts of a draft no mail program opened, over the dialog that gives its text to copy: none
// covers a control of the dialog, and each stands whole in the window.
const overDialog = `const hit = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
  const d = [...document.querySelectorAll('[role="dialog"]')].pop();
  const toasts = [...document.querySelectorAll('.toast')];
  const box = document.querySelector('.toasts');
  if (!d || toasts.length === 0 || !box.style.top) return null;
  const rects = toasts.map((t) => t.getBoundingClientRect());
  return {
    covered: [...d.querySelectorAll('button, input, textarea, select, h2')]
      .filter((el) => rects.some((t) => hit(t, el.getBoundingClientRect())))
      .map((el) => el.textContent.trim() || el.getAttribute('aria-label') || el.tagName),
    cut: rects.filter((r) => r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight).length,
  };`;

test("toasts over the mail fallback's dialog leave its every control in view, at 1000 x 700 and 1600 x 1000", async (t) => {
  const user = tempUser();
  noMailProgram(user);
  const { driver } = await openWindow(t, { user });
  for (const sql of [
    "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true'), ('firstTips', 'done')",
    "INSERT INTO clients (id, name) VALUES (1, 'Acme')",
    "INSERT INTO contacts (client_id, first_name, email, invoice_role) VALUES (1, 'Pat', 'pat@acme.example', 'to')",
    "INSERT INTO invoices (id, client_id, number, issue_date, due_date, currency) VALUES (1, 1, 'INV-0001', '2026-01-05', '2026-02-04', 'USD')",
    "INSERT INTO invoice_lines (invoice_id, description, quantity, unit_cents, amount_cents) VALUES (1, 'Design', 1, 15000, 15000)",
  ])
    await dbRun(driver, sql);
  await driver.navigate().refresh();
  await until('the Invoices page', () => pressButton(driver, 'Invoices'));
  await until('the invoice', () => driver.executeScript(`const r = [...document.querySelectorAll('tr')].find((x) => x.textContent.includes('INV-0001')); if (r) r.click(); return !!r;`));
  for (const [width, height] of [[1000, 700], [1600, 1000]]) {
    await driver.manage().window().setRect({ width, height });
    await until(`the window at ${width} x ${height}`, () => driver.executeScript('return innerWidth === arguments[0] && innerHeight === arguments[1]', width, height));
    await until('Send by email', () => driver.executeScript(`const b = [...document.querySelectorAll('.side-panel button')].find((e) => e.textContent.trim() === 'Send by email' && !e.disabled); b?.click(); return !!b;`));
    const seen = await until('the dialog and its toast placed', () => driver.executeScript(overDialog));
    await shot(driver, `mail-toasts-${width}`);
    assert.deepEqual(seen, { covered: [], cut: 0 }, `at ${width} x ${height}`);
    await driver.executeScript(`document.querySelectorAll('.toast .icon-btn').forEach((b) => b.click()); [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Close')?.click();`);
    await until('the dialog closed', () => driver.executeScript(`return !document.querySelector('[role="dialog"]') && !document.querySelector('.toast')`));
  }
});
