// The root component's boot step against its first drawing, in headless Chromium on an in-page
// database: whichever of "the boot step settles", "the first drawing" and "that drawing's
// effect" comes first, the shell ends up drawn. The frames and timers are the page clock's,
// held still while the steps are put in order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openFixtureBrowser, serveFixturePage } from './fixture-page.mjs';

let fixture;
let browser;

before(async () => {
  fixture = await serveFixturePage({ entry: 'src/fixtures/shell/boot-fixture.tsx', name: 'boot', title: 'Boot fixture' });
  browser = await openFixtureBrowser('boot');
  await browser.page.clock.install();
});

after(async () => {
  await browser?.close();
  await fixture?.close();
});

for (const order of ['boot, drawing, effect', 'drawing, boot, effect', 'drawing, effect, boot']) {
  test(`the shell is drawn when the order is ${order}`, async () => {
    const { page, errors } = browser;
    errors.length = 0;
    await page.goto(fixture.url);
    await page.waitForFunction(() => window.fixture !== undefined);
    const boot = () => page.evaluate(() => window.fixture.releaseBoot());
    if (order.startsWith('boot')) await boot();
    // A little ahead: the page clock runs on while the call travels.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.evaluate(() => window.fixture.draw());
    await page.waitForSelector('#app .shell');
    if (order === 'drawing, boot, effect') await boot();
    // The drawing's effect has its frame.
    await page.clock.runFor(100);
    if (order.endsWith('boot')) await boot();
    await page.locator('main#content h1', { hasText: 'Timesheet' }).waitFor();
    assert.equal(await page.locator('.shell.boot').count(), 0);
    await page.clock.resume();
    assert.deepEqual(errors, []);
  });
}
