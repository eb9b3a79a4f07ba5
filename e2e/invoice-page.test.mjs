// The invoice page in headless Chromium on the browser platform, with the clock fixed on
// 16 March 2026: INV-0001 made in the builder from 1:30 at $100/h, its PDF and e-invoice, the
// actions of each status, a payment that settles it, and a page whose invoice is gone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium } from './chromium.mjs';
import { serveFixturePage } from './fixture-page.mjs';

let fixture;
let context;
let profile;
let page;
const errors = [];

before(async () => {
  fixture = await serveFixturePage({ entry: 'src/fixtures/invoicing/invoice-fixture.tsx', name: 'invoice', title: 'Invoice fixture' });
  profile = mkdtempSync(join(tmpdir(), 'tolvar-invoice-profile-'));
  context = await launchChromium(profile);
  // "Open PDF" opens the file in a new tab on this platform; the test reads the download instead.
  context.on('page', (p) => void p.close().catch(() => {}));
  page = context.pages()[0] ?? (await context.newPage());
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.clock.setFixedTime(new Date(2026, 2, 16, 10, 0));
});

after(async () => {
  await context?.close();
  await fixture?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

const toast = (text) => page.locator('.toast', { hasText: text }).last();
const shot = (name) => (process.env.TOLVAR_SHOTS ? page.screenshot({ path: join(process.env.TOLVAR_SHOTS, `${name}.png`), fullPage: true }) : null);
const route = async () => JSON.parse(await page.locator('#route').textContent());
const panel = () => page.locator('.side-panel');
const pill = () => page.locator('.page-head .pill');

// A scroll right after a reload closes an open menu, as it should; the menu is then opened again.
async function openMenu() {
  const menu = page.getByRole('menu');
  for (let attempt = 0; ; attempt++) {
    if (!(await menu.isVisible())) await page.getByRole('button', { name: 'More', exact: true }).click();
    const shown = await menu.locator('[role="menuitem"]').first().waitFor({ timeout: 3000 }).then(() => true, () => false);
    if (shown || attempt === 3) return menu;
  }
}

/** The summary card's buttons and the menu's items, as the user sees them. */
async function offered() {
  const summary = (await panel().locator('.inv-actions > .btn').allTextContents()).map((t) => t.trim());
  let items = [];
  while (items.length === 0) {
    const menu = await openMenu();
    items = await menu.locator('[role="menuitem"], hr').evaluateAll((els) => els.map((e) => (e.tagName === 'HR' ? '—' : e.textContent.trim())));
  }
  // The trigger closes its own menu again.
  while (await page.getByRole('menu').isVisible()) {
    await page.getByRole('button', { name: 'More', exact: true }).click();
    await page.getByRole('menu').waitFor({ state: 'detached', timeout: 3000 }).catch(() => {});
  }
  return { summary, menu: items };
}

async function chooseInMenu(label) {
  await (await openMenu()).getByRole('menuitem', { name: label }).click();
}

test('an invoice from the builder, through its PDF, e-invoice, statuses and payment', async () => {
  await page.setViewportSize({ width: 1280, height: 1000 });
  await page.emulateMedia({ colorScheme: 'light' });
  await page.goto(`${fixture.origin}/invoice.html`);
  await page.getByText('1 of 1 selected').waitFor();
  await page.getByRole('button', { name: 'Create invoice' }).click();
  await toast('Invoice created').waitFor();
  const { name, params } = await route();
  assert.equal(name, 'invoice');
  await page.getByRole('heading', { name: 'INV-0001' }).waitFor();
  assert.equal(await pill().textContent(), 'Draft');
  assert.match(await panel().textContent(), /Amount due\$150\.00/);

  assert.deepEqual(await offered(), {
    summary: ['Send by email', 'Record payment', 'Open PDF'],
    menu: ['Mark as sent', 'Edit', 'Print', 'Export e-invoice (UBL)', 'Duplicate', '—', 'Delete draft'],
  });
  await shot('invoice-draft');

  // The PDF: saved, and downloaded through "Show in folder".
  await panel().getByRole('button', { name: 'Open PDF' }).click();
  await toast('PDF saved').waitFor();
  const [download] = await Promise.all([page.waitForEvent('download'), toast('PDF saved').getByRole('button', { name: 'Show in folder' }).click()]);
  const pdf = join(profile, 'INV-0001.pdf');
  await download.saveAs(pdf);
  const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
  assert.match(info, /^Pages:\s+1$/m);
  assert.match(info, /^Page size:\s+612 x 792 pts/m);
  assert.match(info, /^Title:\s+Invoice INV-0001$/m);
  assert.match(info, /^Creator:\s+Tolvar$/m);
  const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
  for (const words of ['INVOICE', 'BILL TO', 'Amount due (USD)', '$150.00']) assert.ok(text.includes(words), `PDF lacks ${words}`);
  // The preview prints the PDF's words as drawn, capitals and weight included.
  const drawn = await page.locator('.paper').innerText();
  for (const words of ['INVOICE', 'BILL TO', 'Issued', 'Due']) {
    assert.ok(text.includes(words), `PDF lacks ${words}`);
    assert.ok(drawn.includes(words), `the preview lacks ${words}`);
  }
  assert.doesNotMatch(drawn, /ISSUED|DUE/);
  assert.deepEqual(
    await page.locator('.paper .title').evaluate((e) => [getComputedStyle(e).fontWeight, getComputedStyle(e).letterSpacing]),
    ['600', 'normal'],
  );
  assert.ok(!text.includes('Page 1 of'), 'a one-page invoice has no page numbers');

  // Where no program opens PDFs, the PDF is still saved, and the toast says both, one a line.
  await page.evaluate(() => {
    const { platform } = window.fixture;
    window.fixture.openPath = platform.openPath;
    platform.openPath = () => Promise.reject('No program here opens PDF files.');
  });
  await page.evaluate(() => document.querySelectorAll('.toast .icon-btn').forEach((b) => b.click()));
  await panel().getByRole('button', { name: 'Open PDF' }).click();
  await toast('No program here').waitFor();
  // The toast names the file; the whole path is behind "Show in folder".
  assert.equal(await toast('No program here').innerText(), 'PDF saved\nINV-0001 Acme.pdf\nNo program here opens PDF files.\nShow in folder');
  assert.equal(await page.locator('.toast.error').count(), 0);
  await shot('invoice-pdf-not-opened');
  await page.evaluate(() => {
    window.fixture.platform.openPath = window.fixture.openPath;
  });

  // The e-invoice: refused while the business has no country, with where to choose it.
  await chooseInMenu('Export e-invoice (UBL)');
  const refused = "Choose your business's country in Settings › Your business to export e-invoices.";
  await toast(refused).waitFor();
  assert.equal(await page.locator('.toast', { hasText: 'E-invoice saved' }).count(), 0);
  await shot('invoice-ubl-no-country');
  await page.evaluate(() =>
    window.fixture.run(
      "insert into settings(key, value) values ('business', '{\"country\":\"US\"}') " +
        "on conflict(key) do update set value = json_set(value, '$.country', 'US')",
    ),
  );
  await chooseInMenu('Export e-invoice (UBL)');
  await toast('E-invoice saved').waitFor();
  assert.match(await toast('E-invoice saved').textContent(), /INV-0001 Acme\.xml/);
  const [xmlDownload] = await Promise.all([
    page.waitForEvent('download'),
    toast('E-invoice saved').getByRole('button', { name: 'Show in folder' }).click(),
  ]);
  const xmlPath = join(profile, 'INV-0001.xml');
  await xmlDownload.saveAs(xmlPath);
  execFileSync('xmllint', ['--noout', xmlPath]);
  assert.match(readFileSync(xmlPath, 'utf8'), /<cbc:PayableAmount currencyID="USD">150\.00<\/cbc:PayableAmount>/);
  assert.match(readFileSync(xmlPath, 'utf8'), /<cac:Country><cbc:IdentificationCode>US<\/cbc:IdentificationCode><\/cac:Country>/);

  // Sent, then closed, then open again.
  await chooseInMenu('Mark as sent');
  await toast('Invoice marked as sent').waitFor();
  await page.locator('.page-head .pill', { hasText: 'Sent' }).waitFor();
  assert.deepEqual(await offered(), {
    // Only marked as sent, never mailed: it is sent by email, not sent again.
    summary: ['Send by email', 'Record payment', 'Open PDF'],
    menu: ['Edit', 'Print', 'Export e-invoice (UBL)', 'Repeat this invoice…', 'Duplicate', 'Unbill its tracked time', '—', 'Close (write off)'],
  });
  assert.match(await panel().textContent(), /Payment reminders/);

  await chooseInMenu('Close (write off)');
  await page.getByRole('dialog', { name: 'Close INV-0001?' }).getByRole('button', { name: 'Close invoice' }).click();
  await toast('Invoice closed').waitFor();
  await page.locator('.page-head .pill', { hasText: 'Closed' }).waitFor();
  assert.deepEqual(await offered(), {
    summary: ['Open PDF'],
    menu: ['Print', 'Export e-invoice (UBL)', 'Repeat this invoice…', 'Duplicate', 'Unbill its tracked time', '—', 'Reopen'],
  });
  await chooseInMenu('Reopen');
  await page.locator('.page-head .pill', { hasText: 'Sent' }).waitFor();

  // The payment settles it, and the stamp celebrates.
  await panel().getByRole('button', { name: 'Record payment' }).click();
  const dialog = page.getByRole('dialog', { name: 'Record a payment' });
  await dialog.waitFor();
  assert.equal(await dialog.getByLabel(/^Amount \(/).inputValue(), '150.00');
  assert.equal(await dialog.getByRole('textbox', { name: 'Date paid' }).inputValue(), '03/16/2026');
  await shot('invoice-pay');
  await dialog.getByRole('button', { name: 'Save payment' }).click();
  await toast('Payment of $150.00 recorded').waitFor();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('.page-head .pill', { hasText: /^Paid$/ }).waitFor();
  await page.locator('.celebrate').waitFor({ state: 'attached' });
  assert.equal(await page.locator('.celebrate > i').count(), 22);
  await page.locator('.paper .stamp').waitFor();
  assert.match(await panel().textContent(), /Paid in full\$150\.00/);
  assert.match(await panel().textContent(), /Thank you, all paid\./);
  assert.deepEqual(await offered(), {
    summary: ['Draft thank-you email', 'Open PDF'],
    menu: ['Print', 'Export e-invoice (UBL)', 'Repeat this invoice…', 'Duplicate', 'Unbill its tracked time'],
  });
  const history = await page.locator('.inv-history').textContent();
  assert.match(history, /^Mar 16Payment of \$150\.00/);
  await page.locator('.celebrate').waitFor({ state: 'detached' });
  await shot('invoice-paid');

  // Repeating it: the first new draft a month on, and the item goes from the menu.
  await chooseInMenu('Repeat this invoice…');
  const repeat = page.getByRole('dialog', { name: 'Repeat INV-0001' });
  await repeat.getByText('First new draft: Apr 16, 2026').waitFor();
  await repeat.getByRole('combobox').selectOption({ label: 'Every 3 months' });
  await repeat.getByText('First new draft: Jun 16, 2026').waitFor();
  await repeat.getByRole('button', { name: 'Repeat this invoice' }).click();
  await toast('Invoice set to repeat').waitFor();
  assert.match(await toast('Invoice set to repeat').textContent(), /The next draft is made on Jun 16, 2026\. You check it and send it\.See recurring/);
  await repeat.waitFor({ state: 'detached' });
  await page.locator('.inv-history', { hasText: 'Set to repeat' }).waitFor();
  assert.ok(!(await offered()).menu.includes('Repeat this invoice…'));

  // Printed, the paper stands alone at the full width.
  await page.emulateMedia({ media: 'print' });
  assert.equal(await panel().isVisible(), false);
  assert.equal(await page.locator('.page-head').isVisible(), false);
  const paperBox = await page.locator('.paper').boundingBox();
  const contentBox = await page.locator('#content').boundingBox();
  assert.ok(paperBox.width > contentBox.width - 2, `paper ${paperBox.width} of ${contentBox.width}`);
  await shot('invoice-print');
  await page.emulateMedia({ media: 'screen' });

  // A copy, deleted as a draft; its page then finds nothing.
  await chooseInMenu('Duplicate');
  await toast('Copied to a new draft').waitFor();
  await page.waitForFunction((before) => JSON.parse(document.getElementById('route').textContent).params.id !== before, params.id);
  const copy = (await route()).params.id;
  await page.locator('.page-head .pill', { hasText: 'Draft' }).waitFor();
  await chooseInMenu('Delete draft');
  await page.getByRole('dialog', { name: /^Delete / }).getByRole('button', { name: 'Delete', exact: true }).click();
  await toast('Draft deleted').waitFor();
  assert.equal((await route()).name, 'invoices');
  await page.evaluate((id) => window.fixture.go('invoice', { id }), copy);
  await page.getByRole('heading', { name: 'Invoice not found' }).waitFor();
  await page.getByRole('button', { name: 'Back to invoices' }).click();
  assert.equal((await route()).name, 'invoices');
  assert.deepEqual(errors, []);
});
