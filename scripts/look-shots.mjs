// Screenshots of the real window in each look, for comparing a change of the sheet by eye and by
// count: the Clients page, the Timesheet and the Expenses page at 1000 and 1600 px wide, with the
// long names of e2e/long-data.mjs. Run under scripts/with-display.sh with the built program:
//   node scripts/look-shots.mjs <folder>
// and compare two folders with scripts/look-diff.sh.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { dbRun, startHost, started, tempUser, until } from '../e2e/host.mjs';
import { data } from '../e2e/long-data.mjs';

const folder = process.argv[2];
if (!folder) throw new Error('Name the folder for the screenshots.');
mkdirSync(folder, { recursive: true });
const allLooks = { light: 'soft', dark: 'softdark', dusk: 'dark' };
// LOOKS="light dusk" takes those alone.
const looks = Object.fromEntries(Object.entries(allLooks).filter(([name]) => (process.env.LOOKS ?? 'light dark dusk').split(' ').includes(name)));
const pages = (process.env.PAGES ?? 'Timesheet Clients Expenses').split(' ');
const widths = (process.env.WIDTHS ?? '1000 1600').split(' ').map(Number);

const frames = (driver) =>
  driver.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done));');

const user = tempUser();
try {
  user.env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
  // No accessibility bridge: on a busy machine its registry's start can hold the window for minutes.
  user.env.NO_AT_BRIDGE = '1';
  const { driver, stop } = await startHost(user);
  await started(driver);
  for (const [sql, params] of data) await dbRun(driver, sql, params ?? []);
  await dbRun(driver, "INSERT OR REPLACE INTO settings (key, value) VALUES ('firstTips', '\"done\"')");
  for (const [name, theme] of Object.entries(looks)) {
    await dbRun(driver, "INSERT OR REPLACE INTO settings (key, value) VALUES ('theme', ?)", [JSON.stringify(theme)]);
    for (const width of widths) {
      await driver.manage().window().setRect({ x: 0, y: 0, width, height: 800 });
      await driver.navigate().refresh();
      await started(driver);
      for (const title of pages) {
        await driver.executeScript(`document.querySelector('nav.side button.nav[title="${title}"]').click()`);
        await until(`${title} shown`, () => driver.executeScript(`return document.querySelector('h1')?.textContent === '${title}' && document.querySelectorAll('main#content *').length > 60`), 15_000).catch(() => console.error(`${name} ${width} ${title}: taken as it stands`));
        // The caret and the hover out of the picture.
        await driver.executeScript('document.activeElement?.blur()');
        await frames(driver);
        await frames(driver);
        writeFileSync(join(folder, `${name}-${width}-${title.toLowerCase()}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
      }
    }
  }
  await stop();
} finally {
  user.remove();
}
