// The Invoices page and the estimate pages in headless Chromium on the browser platform, with
// the clock fixed on 16 March 2026: an estimate from its first line to the draft invoice made
// from it; the invoice list's filter, selection and actions on several invoices, the recurring
// and retainer tabs; and the estimate editor's start values, checks and locked states.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium } from './chromium.mjs';
import { assertPreviewLabel, serveFixturePage, toastTitled } from './fixture-page.mjs';

let fixture;
let context;
let profile;
let page;
let errors = [];

before(async () => {
  fixture = await serveFixturePage({ entry: 'src/fixtures/invoicing/billing-fixture.tsx', name: 'billing', title: 'Billing fixture' });
  profile = mkdtempSync(join(tmpdir(), 'tolvar-billing-profile-'));
  context = await launchChromium(profile, { acceptDownloads: true });
  page = context.pages()[0] ?? (await context.newPage());
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.clock.setFixedTime(new Date(2026, 2, 16, 10, 0));
  await page.setViewportSize({ width: 1280, height: 1000 });
  await page.emulateMedia({ reducedMotion: 'reduce', colorScheme: 'light' });
});

after(async () => {
  await context?.close();
  await fixture?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

const toast = (title) => toastTitled(page, title);
const shot = (name) => (process.env.TOLVAR_SHOTS ? page.screenshot({ path: join(process.env.TOLVAR_SHOTS, `${name}.png`), fullPage: true }) : null);
const route = async () => JSON.parse(await page.locator('#route').textContent());
const rowOf = (text) => page.locator('tbody tr', { hasText: text });
const sql = (query, values = []) => page.evaluate(([q, v]) => window.fixture.all(q, v), [query, values]);
const write = (query, values = []) => page.evaluate(([q, v]) => window.fixture.run(q, v), [query, values]);
const go = (name, params = {}) => page.evaluate(([n, p]) => window.fixture.navigate(n, p), [name, params]);

async function open(routeName) {
  errors = [];
  await page.goto(`${fixture.origin}/billing.html?route=${routeName}`);
  await page.locator('.page-head h1').first().waitFor();
  await page.waitForFunction(() => window.fixture !== undefined);
}

test('an estimate from its first line to the draft invoice made from it', async () => {
  await open('estimates');
  await page.getByText('No estimates yet.', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'New estimate' }).click();
  const preview = page.getByRole('document', { name: 'Estimate preview' });
  await preview.waitFor();
  assert.match(await page.locator('.preview-label').textContent(), /EST-0001/);
  await assertPreviewLabel(page, 'EST-0001');
  assert.match(await preview.textContent(), /This is an estimate\. Work beyond this scope is billed at the same hourly rate\./);

  await page.getByLabel('Line 1 description').fill('Design');
  await page.getByLabel('Line 1 quantity').fill('10');
  await page.getByLabel('Line 1 price').fill('100');
  await shot('estimate-new');
  await page.getByRole('button', { name: 'Save draft' }).click();
  await toast('Estimate saved as a draft').waitFor();
  assert.equal((await route()).name, 'estimates');
  const row = rowOf('EST-0001');
  // A narrow list shows the state folded under the amount as well: the shown one counts.
  await row.getByText('Draft', { exact: true }).filter({ visible: true }).waitFor();
  assert.match(await row.textContent(), /\$1,000\.00/);

  await row.getByRole('button', { name: 'More actions' }).click();
  await page.getByRole('menuitem', { name: 'Mark accepted' }).click();
  await row.getByText('Accepted', { exact: true }).filter({ visible: true }).waitFor();
  await shot('estimates-list');
  await row.getByRole('button', { name: 'Turn into invoice' }).click();
  await toast('Draft invoice made from the estimate').waitFor();
  const landed = await route();
  assert.equal(landed.name, 'invoice');
  const [invoice] = await sql('select id, state, notes, estimate_id from invoices');
  assert.equal(landed.params.id, invoice.id);
  assert.equal(invoice.state, 'draft');
  assert.equal(invoice.notes, '');

  const [estimate] = await sql('select id from estimates');
  await go('estimate', { id: estimate.id });
  await page.getByText("This estimate is on an invoice, so it can't be changed here. Edit the invoice instead.").waitFor();
  await shot('estimate-invoiced');
  await page.getByRole('button', { name: 'Open invoice' }).waitFor();
  assert.equal(await page.getByRole('combobox', { name: /^Client/ }).isDisabled(), true);
  assert.equal(await page.getByLabel('Line 1 description').isDisabled(), true);
  assert.equal(await page.getByLabel('Subject').isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: /^Save/ }).count(), 0);
  assert.equal(await page.getByRole('alert').count(), 0);
  await page.getByRole('button', { name: 'Open invoice' }).click();
  assert.deepEqual(await route(), { name: 'invoice', params: { id: invoice.id } });
  assert.deepEqual(errors, []);
});

test('the invoice list: figures, the filter, the selection and the actions on several invoices', async () => {
  await open('invoices');
  await page.getByText('No invoices yet. Make one from the hours you tracked.').waitFor();
  const ids = await page.evaluate(async () => {
    const f = window.fixture;
    const beta = await f.createClient({ name: 'Beta', currency: 'EUR' });
    const line = (unitCents) => [{ kind: 'Service', description: 'Work', quantity: 1, unitCents }];
    const make = (clientId, number, issueDate, dueDate, unitCents, extra = {}) =>
      f.createInvoice({ clientId, number, issueDate, dueDate, lines: line(unitCents), ...extra });
    const ids = {
      draft1: await make(f.acme, 'INV-0001', '2026-03-12', '2026-04-11', 10_000),
      draft2: await make(f.acme, 'INV-0002', '2026-03-11', '2026-04-10', 10_000),
      overdue: await make(f.acme, 'INV-0003', '2026-01-10', '2026-02-09', 20_000),
      euro: await make(beta, 'INV-0004', '2026-03-09', '2026-04-08', 5_000),
    };
    await f.run("update invoices set state = 'open', sent_at = 1 where id in (?, ?)", [ids.overdue, ids.euro]);
    return ids;
  });
  const figure = (label) => page.locator('.stat', { hasText: label }).locator('b');
  await rowOf('INV-0004').waitFor();
  // Amounts in two currencies, by currency code; the overdue one in the danger colour.
  assert.equal(await figure('Waiting for payment').textContent(), '€50.00\u00a0· $200.00');
  assert.equal(await figure('Overdue').textContent(), '$200.00');
  assert.match(await figure('Overdue').getAttribute('class'), /danger/);
  await page.getByText('1 invoice is overdue (INV-0003, 35 days). Draft a reminder email in your mail app?', { exact: false }).waitFor();
  await shot('invoices-all');

  const tick = (number) => page.getByLabel(`Select ${number}`).check();
  const bar = page.getByRole('toolbar', { name: 'Selected invoices' });

  // Only sent invoices ticked: nothing to mark, and the selection is emptied.
  await tick('INV-0003');
  await tick('INV-0004');
  await bar.getByRole('button', { name: 'Mark as sent' }).click();
  await toast('Only drafts can be marked as sent.').waitFor();
  await bar.waitFor({ state: 'detached' });

  // A draft ticked under "All" stays ticked but is not acted on while "Overdue" hides it.
  await tick('INV-0001');
  await page.getByLabel('Show').selectOption('Overdue');
  assert.deepEqual(await page.locator('tbody tr td:nth-child(2)').allTextContents(), ['INV-0003']);
  await bar.waitFor({ state: 'detached' });
  await page.getByLabel('Select all invoices').check();
  assert.match(await bar.textContent(), /^1 selected/);
  await bar.getByRole('button', { name: 'Record payment in full' }).click();
  await page.getByText('Record full payment on 1 invoice?').waitFor();
  await page.getByRole('button', { name: 'Record payments' }).click();
  await toast('Recorded 1 payment').waitFor();
  assert.deepEqual(await sql('select invoice_id, amount_cents from payments'), [{ invoice_id: ids.overdue, amount_cents: 20_000 }]);
  await page.getByText('No invoices with this status.').waitFor();
  // With nothing overdue the figure is zero in the business currency, in the normal colour.
  assert.equal(await figure('Overdue').textContent(), '$0.00');
  assert.doesNotMatch((await figure('Overdue').getAttribute('class')) ?? '', /danger/);

  // Two drafts and a sent invoice: only the drafts are asked about and deleted.
  await page.getByLabel('Show').selectOption('All');
  await tick('INV-0001');
  await tick('INV-0002');
  await tick('INV-0004');
  await bar.getByRole('button', { name: 'Delete drafts' }).click();
  await page.getByText('Delete 2 drafts?').waitFor();
  await page.getByRole('button', { name: 'Delete drafts' }).last().click();
  await toast('Drafts deleted').waitFor();
  await rowOf('INV-0001').waitFor({ state: 'detached' });
  assert.deepEqual(await page.locator('tbody tr td:nth-child(2)').allTextContents(), ['INV-0004', 'INV-0003']);

  // Saving PDFs of both: one toast for the run, and "Show in folder" hands over the last file.
  await page.getByLabel('Select all invoices').check();
  await bar.getByRole('button', { name: 'Save PDFs' }).click();
  const saved = toast('Saved 2 PDFs');
  await saved.waitFor({ timeout: 60_000 });
  assert.match(await saved.textContent(), /In Invoices\./);
  await shot('invoices-pdfs');
  const download = page.waitForEvent('download');
  await saved.getByRole('button', { name: 'Show in folder' }).click();
  assert.equal((await download).suggestedFilename(), 'INV-0003 Acme.pdf');
  await bar.waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
});

test('the accounting export, the recurring and retainer tabs: sending while signed out, archived clients, amounts that are no amount', async () => {
  await open('invoices');
  await page.evaluate(async () => {
    const f = window.fixture;
    const gamma = await f.createClient({ name: 'Gamma' });
    const lines = [{ kind: 'Service', description: 'Care plan', quantity: 1, unitCents: 30_000 }];
    await f.createInvoice({ clientId: f.acme, issueDate: '2026-03-16', dueDate: '2026-04-15', lines, recurring: 'monthly' });
    await f.createRetainer(f.acme, 'Monthly care');
    await f.createRetainer(gamma, 'Gamma support');
    await f.run('update clients set archived = 1 where id = ?', [gamma]);
  });
  // The accounting export of last month, when nothing was sent then: every file, headings alone.
  await page.getByRole('button', { name: 'Export for accounting' }).click();
  const exporting = page.getByRole('dialog', { name: 'Export for accounting' });
  assert.equal(await exporting.getByLabel('Dates').inputValue(), 'last_month');
  await exporting.getByRole('button', { name: 'Save files' }).click();
  const exported = toast('Saved 3 files');
  await exported.waitFor();
  assert.match(await exported.textContent(), /Documents\/Tolvar\/Export\nThere were no sent invoices or expenses in last month, so those files only have headings\./);
  await exporting.waitFor({ state: 'detached' });
  const csv = page.waitForEvent('download');
  await exported.getByRole('button', { name: 'Show in folder' }).click();
  assert.equal((await csv).suggestedFilename(), 'invoices.csv');

  await page.getByRole('tab', { name: 'Recurring (1)' }).click();
  const sends = page.getByRole('switch', { name: "Send Acme's invoice automatically" });
  await sends.click();
  await toast('Sign in to send automatically').waitFor();
  assert.match(await toast('Sign in to send automatically').textContent(), /Sign in under Settings, Account\./);
  assert.equal(await sends.getAttribute('aria-checked'), 'false');
  assert.deepEqual(await sql('select auto_send from recurring_profiles'), [{ auto_send: 0 }]);
  assert.match(await rowOf('Care plan').textContent(), /Every month/);
  await shot('invoices-recurring');

  await page.getByRole('tab', { name: 'Retainers (2)' }).click();
  // The archived client's retainer keeps its card; the new-retainer dialog offers only active clients.
  await page.locator('.retainer-card', { hasText: 'Gamma support' }).waitFor();
  await page.getByRole('button', { name: 'New retainer' }).click();
  const dialog = page.getByRole('dialog', { name: 'New retainer' });
  assert.deepEqual(await dialog.locator('select option').allTextContents(), ['Acme']);
  await dialog.getByRole('button', { name: 'Add retainer' }).click();
  assert.equal(await dialog.getByRole('alert').textContent(), 'Give the retainer a name, like "Monthly care".');
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  await page.locator('.retainer-card', { hasText: 'Monthly care' }).getByRole('button', { name: 'Add funds' }).click();
  const funds = page.getByRole('dialog', { name: 'Add funds to Monthly care' });
  for (const typed of ['0', 'lots']) {
    await funds.getByLabel('Amount').fill(typed);
    await funds.getByRole('button', { name: 'Make retainer invoice' }).click();
    assert.equal(await funds.getByRole('alert').textContent(), 'Enter the amount, like 1,000.', typed);
  }
  await shot('invoices-funds');
  await funds.getByLabel('Amount').fill('1000');
  await funds.getByRole('button', { name: 'Make retainer invoice' }).click();
  await toast('Retainer invoice made').waitFor();
  const [made] = await sql("select id, kind from invoices where kind = 'retainer'");
  assert.deepEqual(await route(), { name: 'invoice', params: { id: made.id } });
  assert.deepEqual(errors, []);
});

test('the estimate editor: start values, checks, another currency, archived clients, online answers', async () => {
  await open('estimates');
  const ids = await page.evaluate(async () => {
    const f = window.fixture;
    const lines = [{ kind: 'Service', description: 'Design', quantity: 1, unitCents: 10_000 }];
    const beta = await f.createClient({ name: 'Beta', currency: 'EUR' });
    await f.createClient({ name: 'Vatco', tax1Name: 'VAT', tax1Rate: 20, discountRate: 10 });
    const gamma = await f.createClient({ name: 'Gamma' });
    const delta = await f.createClient({ name: 'Delta' });
    const ids = {
      beta,
      usd: await f.createEstimate({ clientId: f.acme, issueDate: '2026-03-10', lines }),
      archived: await f.createEstimate({ clientId: gamma, issueDate: '2026-03-11', lines }),
      declined: await f.createEstimate({ clientId: f.acme, issueDate: '2026-03-12', lines }),
    };
    await f.run('update clients set archived = 1 where id in (?, ?)', [gamma, delta]);
    await f.run("update estimates set state = 'declined', answered_by = 'Pat', answered_at = ? where id = ?", [
      new Date(2026, 2, 15, 12, 0).getTime(),
      ids.declined,
    ]);
    await f.run("insert or replace into settings(key, value) values ('nextEstimateNumber', '7')");
    return ids;
  });
  const client = page.getByRole('combobox', { name: /^Client/ });
  const preview = page.getByRole('document', { name: 'Estimate preview' });
  const saveDraft = page.getByRole('button', { name: 'Save draft' });
  const sendToo = page.getByRole('button', { name: 'Save and send by email' });

  const cases = [
    {
      name: "a new estimate takes the client's tax but not its discount, and shows the next number unreserved",
      route: ['estimate-new', {}],
      async check() {
        await client.selectOption({ label: 'Vatco' });
        assert.equal(await page.getByLabel('Tax name', { exact: true }).inputValue(), 'VAT');
        assert.equal(await page.getByLabel('Tax rate', { exact: true }).inputValue(), '20');
        assert.equal(await page.getByLabel('Discount %').inputValue(), '');
        assert.match(await page.locator('.preview-label').textContent(), /EST-0007/);
      },
    },
    {
      name: 'saving only empty rows shows the message and blocks both buttons until a line is typed; a double press saves once',
      route: ['estimate-new', {}],
      async check() {
        await saveDraft.click();
        assert.equal(await page.getByRole('alert').textContent(), 'Add at least one line with a description or a price.');
        assert.equal(await saveDraft.isDisabled(), true);
        assert.equal(await sendToo.isDisabled(), true);
        await page.getByLabel('Line 1 description').fill('Design');
        await page.getByRole('alert').waitFor({ state: 'detached' });
        assert.equal(await saveDraft.isDisabled(), false);
        assert.equal(await sendToo.isDisabled(), false);
        // Two presses in the same moment make one estimate and draw one number.
        await saveDraft.evaluate((button) => {
          button.click();
          button.click();
        });
        await toast('Estimate saved as a draft').waitFor();
        assert.deepEqual(await sql("select number from estimates where number = 'EST-0007' or id > ?", [ids.declined]), [{ number: 'EST-0007' }]);
        assert.deepEqual(await sql("select value from settings where key = 'nextEstimateNumber'"), [{ value: '8' }]);
      },
    },
    {
      name: "another client's currency shows at once and is saved with the client",
      route: ['estimate', { id: ids.usd }],
      async check() {
        assert.match(await preview.textContent(), /\$100\.00/);
        await client.selectOption({ label: 'Beta' });
        assert.match(await preview.textContent(), /€100\.00/);
        await page.getByRole('button', { name: 'Save changes' }).click();
        await toast('Estimate saved').waitFor();
        assert.deepEqual(await sql('select client_id, currency from estimates where id = ?', [ids.usd]), [{ client_id: ids.beta, currency: 'EUR' }]);
      },
    },
    {
      name: 'an archived client stays on its estimate, marked, and no other archived client is offered',
      route: ['estimate', { id: ids.archived }],
      async check() {
        assert.deepEqual(await client.locator('option').allTextContents(), ['Acme', 'Beta', 'Vatco', 'Gamma (archived)']);
        assert.equal(await client.locator('option:checked').textContent(), 'Gamma (archived)');
      },
    },
    {
      name: 'an estimate declined online names who answered and when; the list still offers accepting it',
      route: ['estimate', { id: ids.declined }],
      async check() {
        await page.getByText('Pat declined this estimate online on Mar 15, 2026.').waitFor();
        await page.getByRole('button', { name: 'Accept and create invoice' }).waitFor({ state: 'detached' });
        await go('estimates');
        await rowOf('EST-0003').getByRole('button', { name: 'More actions' }).click();
        const items = await page.getByRole('menuitem').allTextContents();
        assert.deepEqual(items, ['Mark accepted', 'Send again', 'Delete']);
        await page.keyboard.press('Escape');
      },
    },
  ];
  for (const c of cases) {
    await (async () => {
      await go(...c.route);
      await page.getByRole('button', { name: 'Back to estimates' }).waitFor();
      await preview.waitFor();
      await c.check();
    })().catch((failure) => {
      failure.message = `${c.name}: ${failure.message}`;
      throw failure;
    });
  }
  await shot('estimate-table-last');
  assert.deepEqual(errors, []);
});
