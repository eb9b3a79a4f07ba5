// The sync card in headless Chromium: setting up with the recovery key (copy, the saved file, the
// typed end), a set-up whose first run fails, the status lines, a new key, stopping, connecting with
// the key to a folder another set-up made, the team form, the notes card; and the settings page's
// "Your data" on the plain browser platform. The fixture runs the real sync engine on in-memory files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openFixtureBrowser, serveFixturePage } from './fixture-page.mjs';
import { until } from './wait.mjs';

let fixture;
let browser;
let page;
let errors;

before(async () => {
  fixture = await serveFixturePage({ entry: 'src/fixtures/sync/sync-fixture.tsx', name: 'sync', title: 'Sync fixture' });
  browser = await openFixtureBrowser('sync');
  ({ page, errors } = browser);
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: fixture.origin });
});

after(async () => {
  await browser?.close();
  await fixture?.close();
});

async function openFixture(search = '') {
  errors.length = 0;
  await page.setViewportSize({ width: 1000, height: 900 });
  await page.emulateMedia({ reducedMotion: 'reduce', colorScheme: 'light' });
  await page.goto(`${fixture.origin}/sync.html${search}`);
  await page.waitForSelector('#fx');
}

const fx = (name, ...args) => page.evaluate(([n, a]) => window.fixture[n](...a), [name, args]);
const card = () => page.locator('.sync-card').first();
const button = (text) => page.locator('button', { hasText: text });
const toast = (title) => page.locator('.toasts', { hasText: title });
const statusText = () => card().locator('.sync-state').innerText();
const keyShown = () => page.locator('output[aria-label="Recovery key"]');
const question = (title) => page.locator(`[role="dialog"][aria-label="${title}"]`);
const formError = () => page.locator('.sync-form [role="alert"]');
const folderA = '/cloud/A/Tolvar Sync';
// The fixture build leaves the page's font files out; their 404s are the only resource errors.
const pageErrors = () => errors.filter((e) => !e.startsWith('Failed to load resource'));

/** Picks the folder through the card's button and answers the key form; resolves to the key shown. */
async function chooseForKey(buttonText, folder) {
  await fx('answer', folder);
  await button(buttonText).click();
  await keyShown().waitFor();
  return (await keyShown().innerText()).trim();
}

async function typeEnd(typed, confirm) {
  await page.getByLabel('Last 4 characters of the key').fill(typed);
  await button(confirm).click();
}

test('setting up: copy, the saved file, the typed end, a first run that fails, then the status lines', async () => {
  await openFixture();
  await button('Set up sync').waitFor();
  assert.equal(await card().locator('.sync-state').count(), 0, 'no status line while sync is off');

  const key = await chooseForKey('Set up sync', folderA);
  assert.deepEqual(await fx('titles'), ['Choose your OneDrive, Dropbox or Google Drive folder']);
  assert.match(key, /^([0-9A-HJKMNP-TV-Z]{4}-){6}[0-9A-HJKMNP-TV-Z]{4}$/);
  assert.deepEqual(await fx('paths'), [], 'nothing is written before the key is confirmed');

  await button('Copy').click();
  await toast('Recovery key copied').waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), key);

  const [download] = await Promise.all([page.waitForEvent('download'), button('Save as a file').click()]);
  assert.equal(download.suggestedFilename(), 'Tolvar recovery key.txt');
  assert.equal(
    readFileSync(await download.path(), 'latin1'),
    `Tolvar recovery key\r\n\r\n${key}\r\n\r\nYou need this key to connect another PC to your Tolvar sync folder.\r\n` +
      'Anyone who has it and can open that folder can read your data.\r\n',
  );
  await toast('Recovery key saved').waitFor();

  assert.equal(await button('Finish setup').isDisabled(), true, 'blank field');
  // A look-alike letter is not the digit it resembles.
  const end = key.slice(-4);
  const lookAlike = end.replace(/1/g, 'L').replace(/0/g, 'O');
  if (lookAlike !== end) {
    await typeEnd(lookAlike, 'Finish setup');
    await formError().filter({ hasText: "Those characters don't match the end of the key." }).waitFor();
  }
  await typeEnd('ZZZZ' === end ? 'YYYY' : 'ZZZZ', 'Finish setup');
  await formError().filter({ hasText: "Those characters don't match the end of the key. Check the copy you saved." }).waitFor();
  await page.getByLabel('Last 4 characters of the key').fill('x');
  assert.equal(await formError().count(), 0, 'typing clears the error');

  // The first run fails after the record is saved: the form stays, with the error, and sync is not "on".
  await fx('failWrites', true);
  await typeEnd(` ${end.toLowerCase()} `, 'Finish setup');
  await formError().filter({ hasText: 'The disk is full.' }).waitFor();
  assert.ok(await fx('record'), 'the record was saved');
  assert.equal(await toast('Sync is on').count(), 0);
  await keyShown().waitFor();

  // Retrying runs the pass again, not the set-up, which would find this PC's own vault.
  await button('Finish setup').click();
  await formError().filter({ hasText: "Tolvar couldn't finish syncing." }).waitFor();
  await fx('failWrites', false);
  await button('Finish setup').click();
  await toast('Sync is on').waitFor();
  assert.match(await toast('Sync is on').innerText(), /On your other PC, open Settings, Your data and choose the same folder\./);
  assert.equal(await keyShown().count(), 0);
  assert.match(await statusText(), /^Up to date\. Last synced at \d{1,2}:\d\d\s?[AP]M\.\s*\/cloud\/A\/Tolvar Sync$/);
  assert.match(await card().locator('.sync-state').getAttribute('class'), /\bok\b/);
  assert.ok((await fx('paths')).some((path) => path.startsWith(`${folderA}/changes/`)));

  // The folder is gone: the problem's text, warned, and the button to choose it again.
  await fx('remove', `${folderA}/vault.json`);
  await button('Sync now').click();
  await button('Choose the folder').waitFor();
  assert.match(await statusText(), /^Tolvar can't find the sync folder\./);
  assert.match(await card().locator('.sync-state').getAttribute('class'), /\bwarn\b/);
  assert.equal(
    await card().locator('.sync-state.warn svg').evaluate((el) => getComputedStyle(el).color),
    await page.evaluate(() => {
      const probe = document.createElement('i');
      probe.style.color = 'var(--danger)';
      document.body.append(probe);
      const color = getComputedStyle(probe).color;
      probe.remove();
      return color;
    }),
  );
  // An empty folder while sync is on is refused with the card's error line.
  await fx('answer', '/cloud/Empty/Tolvar Sync');
  await button('Choose the folder').click();
  await page.locator('.sync-card > [role="alert"]', { hasText: 'Your Tolvar sync files aren\'t in that folder. Choose the folder that has "Tolvar Sync" in it' }).waitFor();
  await fx('putBack');
  await button('Choose the folder').click(); // no answer queued: cancelled, nothing happens
  assert.equal(await button('Choose the folder').count(), 1);
  // The same vault again: the card keeps syncing it from there.
  await fx('answer', folderA);
  await button('Choose the folder').click();
  await page.locator('.sync-state.ok').waitFor();
  // The failed run is logged by the scheduler, as every unexplained failure is.
  assert.deepEqual([...new Set(pageErrors().map((e) => e.split('\n')[0]))], ['Sync failed: Error: The disk is full.']);
});

test('a new key, stopping, and connecting with the key: a wrong key, waiting, then without the rest', async () => {
  await openFixture();
  const oldKey = await chooseForKey('Set up sync', folderA);
  await typeEnd(oldKey.slice(-4), 'Finish setup');
  await page.locator('.sync-state.ok').waitFor();
  await fx('run', "insert into clients(name) values ('Acme')");
  await button('Sync now').click();
  await page.waitForFunction((f) => window.fixture.paths().filter((p) => p.startsWith(`${f}/changes/`)).length >= 2, folderA);

  await page.getByRole('button', { name: 'More for sync' }).click();
  await page.getByRole('menuitem', { name: 'Show the folder' }).click();
  assert.deepEqual(await fx('revealed'), [folderA]);

  await page.getByRole('button', { name: 'More for sync' }).click();
  await page.getByRole('menuitem', { name: 'Make a new recovery key' }).click();
  await keyShown().waitFor();
  const newKey = (await keyShown().innerText()).trim();
  assert.notEqual(newKey, oldKey);
  await typeEnd(newKey.slice(-4), 'Use this key');
  await toast('New recovery key in use').waitFor();
  assert.match(await toast('New recovery key in use').innerText(), /The old key no longer works\./);

  await page.getByRole('button', { name: 'More for sync' }).click();
  await page.getByRole('menuitem', { name: 'Stop syncing on this PC' }).click();
  await question('Stop syncing on this PC?').waitFor();
  const before = await fx('folderImage', folderA);
  await question('Stop syncing on this PC?').locator('button', { hasText: 'Stop syncing' }).click();
  await toast('This PC stopped syncing').waitFor();
  await button('Set up sync').waitFor();
  assert.equal(await fx('record'), null);
  assert.deepEqual(await fx('folderImage', folderA), before, 'the folder is left as it was');

  // This PC now holds data of its own; the newest change file has not come down yet.
  for (const n of ['1', '2']) {
    await fx('run', `insert into invoices(client_id, number, issue_date, due_date, currency) values (1, 'INV-${n}', '2026-03-01', '2026-03-31', 'USD')`);
  }
  const changes = (await fx('paths')).filter((p) => p.startsWith(`${folderA}/changes/`));
  await fx('remove', changes[changes.length - 1]);

  await fx('answer', folderA);
  await button('Set up sync').click();
  const keyField = page.locator('input.sync-typed.long');
  await keyField.waitFor();
  assert.equal(await keyField.evaluate((el) => el === document.activeElement && el.classList.contains('long')), true);
  await keyField.fill(oldKey);
  await button('Connect this PC').click();
  await formError().filter({ hasText: "That recovery key isn't right." }).waitFor();
  assert.equal(await question('Replace the data on this PC?').count(), 0, 'a wrong key is refused before the question');

  await keyField.fill(newKey.toLowerCase());
  await button('Connect this PC').click();
  await question('Replace the data on this PC?').waitFor();
  assert.match(
    await question('Replace the data on this PC?').innerText(),
    /This PC has 1 client and 2 invoices\. The data in the sync folder takes their place\. Tolvar first saves a backup of what is here now\./,
  );
  await question('Replace the data on this PC?').locator('button', { hasText: 'Replace data' }).click();
  await formError().filter({ hasText: "Your cloud app hasn't finished downloading the sync folder." }).waitFor();
  await page.getByText('If the rest will never arrive').waitFor();
  assert.equal(await fx('record'), null, 'nothing changed while waiting');

  await button('Connect without the rest').click();
  await question('Replace the data on this PC?').locator('button', { hasText: 'Replace data' }).click();
  await toast('This PC is connected').waitFor();
  await page.locator('.sync-state.ok').waitFor();
  assert.ok((await fx('paths')).some((p) => /^Documents\/Tolvar\/Backups\/.*-manual\.db$/.test(p)), 'a backup first');
  assert.deepEqual(await fx('all', 'select count(*) as n from invoices'), [{ n: 0 }]);

  // The rest arrives later and the next run reads it.
  await fx('putBack');
  await button('Sync now').click();
  await until('the client from the rest of the folder', async () => (await fx('all', 'select name from clients')).length === 1);
  assert.deepEqual(pageErrors(), []);
});

test('the team form, and the notes card', async () => {
  await openFixture();
  await button('Set up sync').waitFor();
  await fx('team', true);
  await page.getByText('Sync with your team').waitFor();
  assert.equal(await button('Set up sync').count(), 0);
  assert.equal(await page.getByRole('button', { name: 'More for sync' }).count(), 0);
  assert.match(await card().locator('.sync-state').innerText(), /^(Syncing…|Up to date\. Last synced at .+\.)$/);
  await fx('team', false);
  await button('Set up sync').waitFor();

  await fx('run', "insert into clients(name) values ('Acme')");
  await fx('run', "insert into invoices(id, client_id, number, issue_date, due_date, currency) values (4, 1, 'INV-4', '2026-03-01', '2026-03-31', 'USD')");
  await fx('note', 'a', 'invoices', 4);
  await fx('note', 'b', 'estimates', null);
  const notes = page.locator('.sync-card', { hasText: 'Check these' });
  await notes.waitFor();
  assert.match(await notes.innerText(), /Two PCs changed the same thing, or a file couldn't be sent\./);
  const row = (text) => notes.locator('.sync-note', { hasText: text });
  await row('Note a').locator('button', { hasText: 'Open' }).click();
  assert.deepEqual(JSON.parse(await page.locator('#route').innerText()), { name: 'invoice', params: { id: 4 } });
  await row('Note b').locator('button', { hasText: 'Open' }).click();
  assert.deepEqual(JSON.parse(await page.locator('#route').innerText()), { name: 'estimates', params: {} });
  await row('Note a').locator('button', { hasText: 'Done' }).click();
  await row('Note a').waitFor({ state: 'detached' });
  await row('Note b').locator('button', { hasText: 'Done' }).click();
  await notes.waitFor({ state: 'detached' });
  assert.deepEqual(pageErrors(), []);
});

test('Your data on the plain browser platform: the heading and no sync controls', async () => {
  await openFixture('?plain');
  await page.getByRole('heading', { name: 'Your data' }).waitFor();
  await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Time tracking' }).waitFor();
  assert.equal(await page.locator('.sync-card').count(), 0);
  assert.equal(await button('Set up sync').count(), 0);
  assert.deepEqual(pageErrors(), []);
});

test('the key panel: a refused save shows its own words, and Continue waits for the tick', async () => {
  await openFixture('?block');
  await page.locator('output.sync-key.recovery-print[aria-label="Recovery key"]').waitFor();
  await button('Save as file').click();
  await page.locator('.toasts', { hasText: "The key couldn't be saved." }).waitFor();
  assert.equal(await button('Continue').isDisabled(), true);
  await page.getByLabel("I've saved it somewhere safe, away from this PC").check();
  await button('Continue').click();
  assert.deepEqual(await fx('continued'), ['continue']);
  await page.getByText('You can make a new key later.').waitFor();
  assert.deepEqual(pageErrors(), []);
});
