// The spreadsheet import card of the settings page in the built app on the browser platform:
// a file with two people, the rows already stored, the import, its undo and a file that is not UTF-8.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { serveBuiltPage, seed, basics, entry } from './timesheet-page.mjs';

let site;
let context;
let page;
const errors = [];

const toast = (title) => page.locator('.toast', { has: page.locator('b', { hasText: title }) }).last();
const shot = (name) => (process.env.TOLVAR_SHOTS ? page.screenshot({ path: join(process.env.TOLVAR_SHOTS, `${name}.png`) }) : null);
const card = () => page.locator('.card', { has: page.locator('b', { hasText: 'Import time or expenses from a spreadsheet' }) });

const teamFile = [
  'Date,Client,Project,Task,Notes,Hours,First name,Last name',
  '2026-12-01,Acme,Website,Design,Stored,1,Ann,Lee',
  '2026-12-02,Acme,Website,Design,New,1:30,Ann,Lee',
  '2026-12-03,Beta,Shop,Build,Other,2,Ann,Lee',
  '2026-12-03,Beta,Shop,Build,Not mine,2,Bo,',
  'soon,Acme,Website,Design,,1,Ann,Lee',
].join('\r\n');

before(async () => {
  site = await serveBuiltPage();
  context = await site.browser();
  page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(`${site.origin}/`);
  await page.waitForSelector('#app > *');
  await seed(page, site.adapterUrl, [
    ["INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true')"],
    ...basics,
    entry('2026-12-01', 3600, 'Stored'),
  ]);
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Your data', exact: true }).click();
  await page.getByRole('heading', { name: 'Your data' }).waitFor();
});

after(async () => {
  await context?.close();
  await site?.close();
});

async function choose(name, buffer) {
  const chooser = page.waitForEvent('filechooser');
  await card().getByRole('button', { name: 'Import CSV…' }).click();
  await (await chooser).setFiles({ name, mimeType: 'text/csv', buffer });
}

test('a file of two people waits for a person, skips what is stored, imports and undoes', async () => {
  await choose('team.csv', Buffer.from(teamFile));
  const dialog = page.getByRole('dialog', { name: 'Import team.csv' });
  await dialog.waitFor();
  const go = dialog.getByRole('button', { name: /^Import \d+ time entr/ });
  assert.equal(await go.isDisabled(), true, 'no person chosen yet');
  await dialog.getByText('This file has time from 2 people.', { exact: false }).waitFor();
  await dialog.getByRole('combobox', { name: 'Whose rows to import' }).selectOption('p:Ann Lee');
  await dialog.getByText('1 of them are already in Tolvar').waitFor();
  await dialog.getByText('New clients:').waitFor();
  await dialog.getByText('Row 6: the date "soon" is not a date like 2026-11-30.').waitFor();
  await shot('csv-import-dialog');
  const skip = dialog.getByRole('switch', { name: 'Skip rows already in Tolvar' });
  await skip.click();
  await dialog.getByText('Rows already in Tolvar are added again').waitFor();
  await dialog.getByRole('button', { name: 'Import 3 time entries' }).waitFor();
  await skip.click();
  await dialog.getByText('Same day, project, length and notes. They are skipped, so nothing is counted twice.').waitFor();

  await dialog.getByRole('button', { name: 'Import 2 time entries' }).click();
  const imported = toast('Imported 2 time entries');
  await imported.waitFor();
  assert.match(
    await imported.innerText(),
    /1 already in Tolvar were left out\. 1 rows could not be read and were skipped\. You can undo this import in Settings\./,
  );
  await card().getByText('Last: team.csv, 2 rows.', { exact: false }).waitFor();
  await card().scrollIntoViewIfNeeded();
  await shot('csv-import-card');

  await card().getByRole('button', { name: 'Undo last import' }).click();
  const question = page.getByRole('dialog', { name: 'Undo the import of team.csv?' });
  await question.getByRole('button', { name: 'Undo import' }).click();
  await toast('Removed 2 rows').waitFor();
  await card().getByRole('button', { name: 'Undo last import' }).waitFor({ state: 'detached' });
});

test('a file that is not UTF-8 names its line and opens nothing', async () => {
  const latin1 = Buffer.concat([Buffer.from('Date,Client,Project,Task,Hours\r\n2026-12-01,Acme,Website,Design,1\r\n'), Buffer.from([0x4d, 0xfc, 0x6c, 0x6c, 0x65, 0x72]), Buffer.from(',Website,Design,1\r\n')]);
  await choose('latin.csv', latin1);
  const failed = toast('That file could not be read');
  await failed.waitFor();
  assert.match(await failed.innerText(), /Line 3 of this file isn't UTF-8 text\. Save it as CSV UTF-8 and choose it again\./);
  assert.equal(await page.getByRole('dialog', { name: 'Import latin.csv' }).count(), 0);
  assert.deepEqual(errors, []);
});
