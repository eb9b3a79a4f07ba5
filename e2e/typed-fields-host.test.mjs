// The page's own date field and country field in the real window, typed into with real key events
// for a user who writes days as 23/12/2026 and amounts as 1.234,56: a click and eight digits set the
// day, a day that does not exist says what to type, the calendar opens on Alt+Down and takes the
// arrows; "United States" typed into the client's Country chooses the United States. With
// TOLVAR_SHOTS set, both are saved as screenshots at 1000 and 1600 px.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, dbAll, dbRun, openWindow, pressButton, until } from './host.mjs';

async function shot(driver, name) {
  if (!process.env.TOLVAR_SHOTS) return;
  writeFileSync(join(process.env.TOLVAR_SHOTS, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

/** Opens a page from the sidebar by its entry's name. */
const go = (driver, name) =>
  driver.executeScript(`const b = document.querySelector('nav.side .nav[title="' + arguments[0] + '"]'); b?.click(); return !!b;`, name);
const field = (driver, label) => driver.findElement(By.css(`[role="dialog"] input[aria-label="${label}"]`));
const valueOf = (el) => el.getAttribute('value');
const text = (driver, selector) => driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? null`, selector);

test("dates are typed and chosen in the user's format, and a typed country is the one chosen", async (t) => {
  const { driver } = await openWindow(t);
  await dbRun(driver, "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true')");
  await dbRun(driver, `INSERT INTO settings (key, value) VALUES ('prefs', '{"dateFormat":"dmy","numberFormat":"dot"}')`);
  await dbRun(driver, "INSERT INTO clients (id, name) VALUES (1, 'Acme')");
  await driver.navigate().refresh();

  for (const width of [1000, 1600]) {
    await driver.manage().window().setRect({ width, height: 800 });
    await until('the Projects page', () => go(driver, 'Projects'));
    // A page is drawn out of sight until its data is in: press the button of the page shown.
    await until('the Projects page shown', () =>
      driver.executeScript(`return document.querySelector('main#content h1')?.textContent.trim() === 'Projects'`),
    );
    await until('the new project dialog', () => pressButton(driver, 'New project'));
    const starts = await until('the Starts field', () => driver.findElements(By.css('[role="dialog"] input[aria-label="Starts"]')).then((f) => f[0]));
    await starts.click();
    await starts.sendKeys('23122026');
    assert.equal(await valueOf(starts), '23122026');
    // Leaving the field writes the day out in the user's format.
    const ends = await field(driver, 'Ends');
    await ends.click();
    assert.equal(await valueOf(starts), '23/12/2026');
    // A click into a field with a day selects it: the digits typed next replace it.
    await starts.click();
    await starts.sendKeys('24122026');
    await ends.click();
    assert.equal(await valueOf(starts), '24/12/2026');

    // A day that does not exist is refused in the user's own format, and the field stays empty.
    await ends.sendKeys('31.02.2027', Key.TAB);
    await until('the message', () => text(driver, '[role="dialog"] .datefield .err'));
    assert.equal(await text(driver, '[role="dialog"] .datefield .err'), 'Type a date like 23/12/2026.');
    assert.equal(await valueOf(ends), '');
    assert.equal(await ends.getAttribute('aria-invalid'), 'true');
    // A screen reader hears why with the field: the message describes it.
    const message = await driver.findElement(By.css('[role="dialog"] .datefield .err')).getAttribute('id');
    assert.ok((await ends.getAttribute('aria-describedby')).split(' ').includes(message), 'the message describes the field');

    // The calendar of our own: Alt+Down opens it on the field's day, the arrows move, Enter chooses.
    await ends.click();
    await ends.sendKeys('1.1.2027');
    await ends.sendKeys(Key.chord(Key.ALT, Key.ARROW_DOWN));
    await until('the calendar', () => text(driver, '.calpop .calhead strong'));
    assert.equal(await text(driver, '.calpop .calhead strong'), 'January 2027');
    await shot(driver, `date-field-${width}`);
    await driver.switchTo().activeElement().sendKeys(Key.ARROW_DOWN, Key.ARROW_RIGHT, Key.ENTER);
    await until('the calendar closed', async () => (await text(driver, '.calpop')) === null);
    assert.equal(await valueOf(ends), '09/01/2027');
    assert.equal(await driver.executeScript('return document.activeElement?.getAttribute("aria-label")'), 'Ends');

    await (await field(driver, 'Project name')).sendKeys(`Site ${width}`);
    assert.ok(await pressButton(driver, 'Save project'));
    const saved = await until('the project', () => dbAll(driver, 'SELECT starts_on, ends_on FROM projects WHERE name = ?', [`Site ${width}`]).then((r) => r[0]));
    assert.deepEqual(saved, { starts_on: '2026-12-24', ends_on: '2027-01-09' });

    // The client's Country: the words typed find the country, Enter chooses it.
    await until('the Clients page', () => go(driver, 'Clients'));
    await until('the new client dialog', () => pressButton(driver, 'New client'));
    const name = await until('the name field', () => driver.findElements(By.css('[role="dialog"] input[aria-label="Client name"]')).then((f) => f[0]));
    await name.sendKeys(`Bolt ${width}`);
    const country = await field(driver, 'Country');
    await country.click();
    await country.sendKeys('United States');
    await until('the filtered list', async () => (await text(driver, '[role="listbox"] [role="option"]')) === 'United States');
    assert.equal(await country.getAttribute('aria-expanded'), 'true');
    // While the words are typed the option found is shown active but not handed to the reader as
    // the field's active one (the status below says it once the keys pause).
    assert.equal(await text(driver, '[role="listbox"] [role="option"].active'), 'United States');
    assert.equal(await country.getAttribute('aria-activedescendant'), null);
    await shot(driver, `country-field-${width}`);
    await country.sendKeys(Key.ENTER);
    assert.equal(await valueOf(country), 'United States');
    assert.equal(await country.getAttribute('aria-expanded'), 'false');
    // Arrows move through the list as in a select; Escape closes it and keeps the choice.
    await country.sendKeys(Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ESCAPE);
    assert.equal(await valueOf(country), 'United States');
    assert.ok(await pressButton(driver, 'Save client'));
    const client = await until('the client', () => dbAll(driver, 'SELECT country FROM clients WHERE name = ?', [`Bolt ${width}`]).then((r) => r[0]));
    assert.deepEqual(client, { country: 'US' });
  }
});
