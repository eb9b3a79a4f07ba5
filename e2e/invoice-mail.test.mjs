// "Send by email" on the invoice page of the real window, with a stand-in xdg-email first on PATH
// that records its arguments: the PDF and then the attachment's copy go along, and the history
// says so; an attachment row that points elsewhere in the data folder stops the send before
// xdg-email runs; an attached spreadsheet is not opened, and the host's reason shows. A stand-in
// that exits 3, as xdg-email does when no mail program takes the draft, leaves the invoice as it
// was; once it exits 0 the draft counts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { dbAll, dbRun, invoke, openWindow, started, tempUser, until } from './host.mjs';

// Clicks the first element matching the selector whose text is the given text.
const clickText = (driver, selector, text) =>
  until(`"${text}"`, () =>
    driver.executeScript(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1] && !e.disabled);
       if (!el) return false;
       el.click();
       return true;`,
      selector,
      text,
    ),
  );

const toastTitles = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('.toast')].map((t) => t.textContent).join('\\n');`);

/**
 * The real window of a new user with a stand-in xdg-email first on PATH, running the shell
 * commands that `body` answers for the user's home; answers the driver once the page is up.
 */
async function hostWithXdgEmail(t, body) {
  const user = tempUser();
  const fakeBin = join(user.home, 'bin');
  mkdirSync(fakeBin);
  writeFileSync(join(fakeBin, 'xdg-email'), `#!/bin/sh\n${body(user.home)}\n`);
  chmodSync(join(fakeBin, 'xdg-email'), 0o755);
  const { driver } = await openWindow(t, { user, env: { PATH: `${fakeBin}:${user.env.PATH}` } });
  return driver;
}

/** Client Acme with its contact Pat, who gets the invoices, and its project Site. */
async function addAcme(driver) {
  await dbRun(driver, "INSERT INTO clients (id, name) VALUES (1, 'Acme')");
  await dbRun(driver, "INSERT INTO contacts (client_id, first_name, email, invoice_role) VALUES (1, 'Pat', 'pat@acme.example', 'to')");
  await dbRun(driver, "INSERT INTO projects (id, client_id, name) VALUES (1, 1, 'Site')");
}

/** From the Expenses page, through the invoiced expense's menu, to its invoice. */
async function openInvoice(driver, number) {
  await clickText(driver, '.side button, .side a', 'Expenses');
  await until('the expense rows', () =>
    driver.executeScript(`return !!document.querySelector('[aria-label^="Actions for "]');`),
  );
  await until(`the menu item of ${number}`, () =>
    driver.executeScript(
      `for (const b of document.querySelectorAll('[aria-label^="Actions for "]')) {
         b.click();
         const item = [...document.querySelectorAll('[role="menuitem"]')].find((i) => i.textContent.trim() === 'On ' + arguments[0]);
         if (item) { item.click(); return true; }
         b.click();
       }
       return false;`,
      number,
    ),
  );
  await until(`the page of ${number}`, () =>
    driver.executeScript(`return document.querySelector('.page-head h1')?.textContent === arguments[0];`, number),
  );
}

test('sending an invoice drafts the email with its PDF and attachment; a foreign attachment stops it', async (t) => {
  let argvLog;
  // One line per argument, a blank line after each call.
  const driver = await hostWithXdgEmail(t, (home) => {
    argvLog = join(home, 'xdg-email.log');
    return `for a in "$@"; do printf '%s\\n' "$a"; done >> '${argvLog}'\necho >> '${argvLog}'`;
  });

  const docs = await invoke(driver, 'documents_dir', {});
  assert.ok(docs.ok, JSON.stringify(docs));
  // The host answers the data folder itself (Documents/Tolvar).
  const dataDir = docs.ok;
  const ownCopy = join(dataDir, 'Attachments', '1', '1-notes.txt');
  const foreign = join(dataDir, 'Backups', 'secret.txt');
  const sheet = join(dataDir, 'Attachments', '2', '3-book.xlsx');
  for (const [path, text] of [
    [ownCopy, 'Meeting notes\n'],
    [foreign, 'not for the client\n'],
    [sheet, 'PK'],
  ]) {
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, text);
  }

  await addAcme(driver);
  for (const id of [1, 2]) {
    await dbRun(
      driver,
      "INSERT INTO invoices (id, client_id, number, issue_date, due_date, currency) VALUES (?, 1, ?, '2026-03-16', '2026-04-15', 'USD')",
      [id, `INV-000${id}`],
    );
    await dbRun(driver, "INSERT INTO invoice_lines (invoice_id, description, quantity, unit_cents, amount_cents) VALUES (?, 'Design', 1.5, 10000, 15000)", [id]);
    await dbRun(
      driver,
      "INSERT INTO expenses (project_id, category_id, spent_date, amount_cents, invoice_id) VALUES (1, (SELECT min(id) FROM expense_categories), ?, 1200, ?)",
      [`2026-03-1${id}`, id],
    );
  }
  await dbRun(
    driver,
    "INSERT INTO invoice_attachments (id, invoice_id, path, name) VALUES (1, 1, ?, 'notes.txt'), (2, 2, ?, 'secret.txt'), (3, 2, ?, 'book.xlsx')",
    [ownCopy, foreign, sheet],
  );
  await driver.navigate().refresh();
  await started(driver);

  await openInvoice(driver, 'INV-0001');
  await clickText(driver, '.side-panel button', 'Send by email');
  const drafted = await until('the draft toast', async () => {
    const text = await toastTitles(driver);
    return /Email draft opened in your mail app|Could not/.test(text) && text;
  });
  assert.match(drafted, /Email draft opened in your mail app/);
  const calls = readFileSync(argvLog, 'utf8').split('\n\n').filter((c) => c.trim() !== '');
  assert.equal(calls.length, 1);
  const argv = calls[0].split('\n');
  const attached = argv.flatMap((a, i) => (a === '--attach' ? [argv[i + 1]] : []));
  assert.deepEqual(attached, [join(dataDir, 'Invoices', 'INV-0001 Acme.pdf'), ownCopy]);
  assert.deepEqual(argv.slice(0, 3), ['--utf8', '--to', 'pat@acme.example']);
  assert.ok(existsSync(attached[0]), 'the PDF was written before the draft');
  const events = await dbAll(driver, 'SELECT text FROM invoice_events WHERE invoice_id = 1');
  assert.ok(events.some((e) => e.text === 'Email drafted in your mail app'), JSON.stringify(events));
  await until('the history line', () =>
    driver.executeScript(`return document.querySelector('.inv-history')?.textContent.includes('Email drafted in your mail app');`),
  );

  await openInvoice(driver, 'INV-0002');
  await clickText(driver, '.side-panel button', 'Send by email');
  const refused = await until('the refusal', async () => {
    const text = await toastTitles(driver);
    return text.includes('Could not open an email draft') && text;
  });
  assert.match(refused, /Tolvar can't send the attachment "secret\.txt": its copy is not in this invoice's Attachments folder\./);
  assert.equal(readFileSync(argvLog, 'utf8').split('\n\n').filter((c) => c.trim() !== '').length, 1, 'xdg-email ran again');
  assert.deepEqual(await dbAll(driver, 'SELECT sent_at FROM invoices WHERE id = 2'), [{ sent_at: null }]);

  // The host opens only some kinds of file; its answer is the toast, and the list stays.
  await clickText(driver, '.inv-files button', 'book.xlsx');
  await until('the open refusal', async () => (await toastTitles(driver)).includes('Tolvar only opens PDFs, images and CSV files.'));
  assert.equal(await driver.executeScript(`return document.querySelectorAll('.inv-files .link').length;`), 2);
});

test('with no mail program the invoice stays as it was and the toast says where the PDF is; a mail program that exits 0 drafts it', async (t) => {
  let exitFile;
  let slowFile;
  // Exits with the code in exitFile, as xdg-email does once it has tried every mail program (3)
  // or handed the draft over (0).
  const driver = await hostWithXdgEmail(t, (home) => {
    exitFile = join(home, 'xdg-email.exit');
    slowFile = join(home, 'xdg-email.slow');
    writeFileSync(exitFile, '3');
    writeFileSync(slowFile, '0');
    // A mail program that is slow to give up, as xdg-email is while it tries each one.
    return `sleep "$(cat '${slowFile}')"; exit "$(cat '${exitFile}')"`;
  });
  const dataDir = (await invoke(driver, 'documents_dir', {})).ok;
  assert.ok(dataDir);

  await addAcme(driver);
  await dbRun(driver, "INSERT INTO invoices (id, client_id, number, issue_date, due_date, currency) VALUES (1, 1, 'INV-0001', '2026-03-16', '2026-04-15', 'USD')");
  await dbRun(driver, "INSERT INTO invoice_lines (invoice_id, description, quantity, unit_cents, amount_cents) VALUES (1, 'Design', 1.5, 10000, 15000)");
  await dbRun(
    driver,
    "INSERT INTO expenses (project_id, category_id, spent_date, amount_cents, invoice_id) VALUES (1, (SELECT min(id) FROM expense_categories), '2026-03-11', 1200, 1)",
  );
  await driver.navigate().refresh();
  await started(driver);

  await openInvoice(driver, 'INV-0001');
  await clickText(driver, '.side-panel button', 'Send by email');
  const failed = await until('the failure toast', async () => {
    const text = await toastTitles(driver);
    return /No mail program|draft opened|Could not/.test(text) && text;
  });
  assert.ok(
    // The toast names the folder by its last part; "Show in folder" holds the whole path.
    failed.includes('No mail program opened the draft. The PDF is saved in Invoices.Show in folder'),
    failed,
  );
  assert.ok(existsSync(join(dataDir, 'Invoices', 'INV-0001 Acme.pdf')));
  assert.deepEqual(await dbAll(driver, 'SELECT sent_at FROM invoices WHERE id = 1'), [{ sent_at: null }]);
  assert.deepEqual(await dbAll(driver, 'SELECT text FROM invoice_events WHERE invoice_id = 1'), []);
  // The email's address and text are shown to copy into any mail program.
  const shown = `const d = [...document.querySelectorAll('[role="dialog"]')].find((x) => x.textContent.includes('Send this email yourself'));
    return d ? { text: d.textContent, body: d.querySelector('textarea').value, copy: [...d.querySelectorAll('button')].some((b) => b.textContent === 'Copy the text') } : null;`;
  const copyable = await until('the text to copy', () => driver.executeScript(shown));
  assert.ok(copyable.text.includes('To: pat@acme.example'), copyable.text);
  assert.ok(copyable.body.length > 0 && copyable.copy, JSON.stringify(copyable));
  await clickText(driver, '[role="dialog"] button', 'Close');
  await until('the dialog closed', async () => (await driver.executeScript(shown)) === null);

  writeFileSync(exitFile, '0');
  await clickText(driver, '.side-panel button', 'Send by email');
  await until('the draft toast', async () => (await toastTitles(driver)).includes('Email draft opened in your mail app'));
  const events = await dbAll(driver, 'SELECT text FROM invoice_events WHERE invoice_id = 1');
  assert.deepEqual(events, [{ text: 'Email drafted in your mail app' }]);
  assert.notDeepEqual(await dbAll(driver, 'SELECT sent_at FROM invoices WHERE id = 1'), [{ sent_at: null }]);

  // A reminder of the now overdue invoice says at once that it is on its way, and where no mail
  // program opens it, its text is there to copy.
  writeFileSync(exitFile, '3');
  writeFileSync(slowFile, '3');
  await until('the reminder button', () => clickText(driver, '.side-panel button', 'Draft a reminder now'));
  await until('the progress', () =>
    driver.executeScript(`return [...document.querySelectorAll('.side-panel [role="status"], .side-panel button')].some((e) => e.textContent.startsWith('Drafting the reminder') || e.textContent.startsWith('Making the PDF'))`),
  );
  const reminder = await until('the reminder text to copy', () => driver.executeScript(shown));
  assert.ok(reminder.text.includes('To: pat@acme.example'), reminder.text);
});
