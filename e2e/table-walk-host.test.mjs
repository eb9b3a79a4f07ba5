// The walk of every page and Reports tab in the real window (WebKitGTK under the test display),
// at 1000, 1240 and 1600 px with long German names and seven-digit amounts: the same screens and
// the same check as in the browser, and the engine's own hyphenation of a word wider than its
// column. TOLVAR_SHOTS=<folder> keeps a screenshot of each screen at each width.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { dbRun, openWindow, started, until } from './host.mjs';
import { WALK_WIDTHS, settledFaults, walkCheck, walkData, walkScreens } from './table-walk.mjs';

const shots = process.env.TOLVAR_SHOTS;

/** Sizes the window so that the page is `width` px wide, and waits until it is. */
async function resize(driver, width) {
  const seen = () => driver.executeScript('return innerWidth');
  for (let tries = 0; tries < 3; tries += 1) {
    const rect = await driver.manage().window().getRect();
    const inner = await seen();
    if (inner === width) return;
    await driver.manage().window().setRect({ x: 0, y: 0, width: rect.width + width - inner, height: 800 });
    await until(`a page ${width} px wide`, async () => (await seen()) !== inner || (await seen()) === width, 10000).catch(() => {});
  }
  assert.equal(await seen(), width, 'the window takes the width asked for');
}

/** Opens a screen of the walk and waits until it shows its data. */
async function show(driver, name, open) {
  const failed = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    (async () => { ${open} })().then(() => done(null), (e) => done(String(e)));`);
  assert.equal(failed, null, name);
}

const frames = (driver) =>
  driver.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done));');

test('every page and Reports tab keeps its figures whole and in view in the real window', async (t) => {
  const { driver } = await openWindow(t);
  const today = await driver.executeScript(
    'const d = new Date(); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;',
  );
  for (const [sql, params] of walkData(today)) await dbRun(driver, sql, params ?? []);
  await driver.navigate().refresh();
  await started(driver);

  const found = [];
  for (const [name, open] of walkScreens) {
    await resize(driver, 1240);
    await show(driver, name, open);
    for (const width of WALK_WIDTHS) {
      await resize(driver, width);
      await frames(driver);
      found.push(...(await settledFaults(name, width, () => driver.executeScript(walkCheck), () => frames(driver))));
      // The window stands at the display's corner; the driver's own screenshot never answers once
      // the window has been resized here, so the display is read instead.
      if (shots) execFileSync('import', ['-window', 'root', '-crop', `${width}x800+0+0`, join(shots, `window-${name}-${width}.png`)]);
    }
  }
  assert.deepEqual(found, []);

  // The engine hyphenates by the document's language: a name cell of a table, too narrow for a
  // word and allowed no other break inside it, still wraps the word.
  const probe = await driver.executeScript(`
    const table = document.createElement('table');
    table.className = 'tbl';
    table.innerHTML = '<tbody><tr><td class="wrap">Handschriftensammlung</td></tr></tbody>';
    const cell = table.querySelector('td');
    Object.assign(cell.style, { display: 'block', width: '90px', minWidth: '0', padding: '0', overflowWrap: 'normal', wordBreak: 'normal' });
    document.querySelector('main#content').append(table);
    const lines = Math.round(cell.getBoundingClientRect().height / parseFloat(getComputedStyle(cell).lineHeight));
    const shown = { lang: document.documentElement.lang, hyphens: getComputedStyle(cell).hyphens, lines, over: cell.scrollWidth - cell.clientWidth };
    table.remove();
    return shown;`);
  assert.deepEqual({ ...probe, lines: probe.lines > 1 }, { lang: 'en', hyphens: 'auto', lines: true, over: 0 }, JSON.stringify(probe));
});
