// A running timer in the real window: the sidebar's time keeps its box from second to second in
// the web view's own text rendering, and it changes in the page's frame when the view composites,
// a frame later when it does not.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dbRun, openWindow, started, until } from './host.mjs';

const rows = [
  { look: 'soft', compositing: false },
  { look: 'dark', compositing: true },
];

for (const { look, compositing } of rows) {
  test(`the sidebar's time keeps one width over twenty ticks and follows the page ${compositing ? 'in its frame' : 'a frame later'} (${look}, compositing ${compositing ? 'on' : 'off'})`, async (t) => {
    const { driver } = await openWindow(t, {
      env: { ...(compositing && { WEBKIT_DISABLE_COMPOSITING_MODE: undefined, TOLVAR_COMPOSITING: 'on' }) },
    });
    await dbRun(driver, "INSERT OR REPLACE INTO settings (key, value) VALUES ('welcomeDone', 'true'), ('theme', ?)", [JSON.stringify(look)]);
    await dbRun(driver, "INSERT INTO clients (id, name) VALUES (1, 'Acme')");
    await dbRun(driver, "INSERT INTO projects (id, client_id, name) VALUES (1, 1, 'Website')");
    const today = await driver.executeScript(`const d = new Date();
      return [d.getFullYear(), d.getMonth() + 1, d.getDate()].map((n) => String(n).padStart(2, '0')).join('-');`);
    await dbRun(driver,
      'INSERT INTO time_entries (project_id, task_id, spent_date, seconds, timer_started_at, created_at, updated_at) VALUES (1, 1, ?, 0, ?, 1, 1)',
      [today, Date.now() - 3000]);
    await driver.navigate().refresh();
    await started(driver);
    // The sidebar learns of the timer after the page's first data: its time, not "Track time", is measured.
    await until('the running row and the sidebar timer', () =>
      driver.executeScript("return !!document.querySelector('.entry.running .dur') && /^\\d+:\\d\\d:\\d\\d$/.test(document.querySelector('.side-timer .lbl')?.textContent ?? '')"));
    assert.equal(await driver.executeScript("return document.documentElement.classList.contains('no-compositing')"), !compositing);

    // Each change of the row's time and of the sidebar's, with the frame it came in.
    await driver.executeScript(`
      window.frameCount = 0;
      const count = () => { window.frameCount += 1; requestAnimationFrame(count); };
      requestAnimationFrame(count);
      window.timeChanges = [];
      const row = document.querySelector('.entry.running .dur');
      const side = document.querySelector('.side-timer .lbl');
      new MutationObserver((records) => {
        for (const r of records) {
          const where = row.contains(r.target) ? 'row' : side.contains(r.target) ? 'side' : null;
          if (where) window.timeChanges.push({ where, frame: window.frameCount, text: (where === 'row' ? row : side).textContent });
        }
      }).observe(document.body, { subtree: true, characterData: true, childList: true });`);

    const seen = [];
    let last = '';
    for (let i = 0; i < 20; i++) {
      const s = await until('a tick of the sidebar', async () => {
        const now = await driver.executeScript(`const l = document.querySelector('.side-timer .lbl');
          return { text: l.textContent, width: l.getBoundingClientRect().width, icon: document.querySelector('.side-timer svg').getBoundingClientRect().x };`);
        return now.text !== last ? now : null;
      }, 5000);
      last = s.text;
      seen.push(s);
    }
    assert.equal(new Set(seen.map((s) => s.text)).size, 20);
    assert.deepEqual([...new Set(seen.map((s) => s.width))], [seen[0].width], `widths: ${seen.map((s) => `${s.text} ${s.width}`).join(', ')}`);
    assert.deepEqual([...new Set(seen.map((s) => s.icon))], [seen[0].icon], 'the stop icon stays');

    // Frames from the row's change of a second to the sidebar's change to the same second.
    const changes = await driver.executeScript('return window.timeChanges');
    // The row's button also says in hidden text what it times ("Edit time … of Project · Task").
    const shown = (text) => text.replace(/^Edit time /, '').replace(/ of .*$/, '');
    const sideAt = new Map(changes.filter((c) => c.where === 'side').map((c) => [shown(c.text), c.frame]));
    const lags = changes.filter((c) => c.where === 'row' && sideAt.has(shown(c.text))).map((c) => sideAt.get(shown(c.text)) - c.frame);
    assert.ok(lags.length >= 15, `ticks seen in both: ${lags.length}`);
    if (compositing) assert.deepEqual([...new Set(lags)], [0], `frames between the row and the sidebar: ${lags.join(' ')}`);
    else assert.ok(lags.every((l) => l >= 1), `frames between the row and the sidebar: ${lags.join(' ')}`);
  });
}
