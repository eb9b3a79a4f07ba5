// A Japanese start with no input method server running (LANG=ja_JP.UTF-8 under Xvfb): GTK's own
// choice for Japanese is its XIM module, which with no XIM server kept the window on its first
// frame for as long as it ran, while the page itself ran and answered. What the X server shows of
// the welcome page's heading is read from the screen itself (e2e/window-pixels.py), not from the
// page. The locale is made for the test when the system lacks it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openWindow, until } from './host.mjs';

/** LOCPATH holding ja_JP.UTF-8 ('' for the system's own), or null with the reason when it can't be had. */
function japaneseLocale() {
  if (execFileSync('locale', ['-a'], { encoding: 'utf8' }).split('\n').some((l) => /^ja_JP\.utf-?8$/i.test(l))) return { path: '' };
  const dir = mkdtempSync(join(tmpdir(), 'tolvar-locale-'));
  try {
    execFileSync('localedef', ['-i', 'ja_JP', '-f', 'UTF-8', join(dir, 'ja_JP.UTF-8')], { stdio: 'pipe' });
    return { path: dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
  } catch (e) {
    rmSync(dir, { recursive: true, force: true });
    return { missing: (e.stderr?.toString() || e.message).trim().split('\n')[0] };
  }
}

const windowOf = () => {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Tolvar$'], { encoding: 'utf8' }).trim().split('\n')[0] || null;
  } catch {
    return null;
  }
};

test('a Japanese window with no input method server draws its page', { timeout: 600000 }, async (t) => {
  const locale = japaneseLocale();
  if (locale.missing) return t.skip(`the ja_JP.UTF-8 locale is missing and could not be made (${locale.missing}): the Japanese window is not tested`);
  t.after(() => locale.remove?.());
  const env = { LANG: 'ja_JP.UTF-8', LC_ALL: undefined, GTK_IM_MODULE: undefined, XMODIFIERS: undefined };
  if (locale.path) env.LOCPATH = locale.path;
  const { driver } = await openWindow(t, { env });
  const heading = await until('the welcome page', () =>
    driver.executeScript(`const h = document.querySelector('#app main h1, #app main h2');
      if (!h) return null;
      const b = h.getBoundingClientRect();
      return [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)];`),
  );
  const win = await until('the window', windowOf);
  // Drawn text has its edges smoothed: many shades. The frame the window stalled on had a handful.
  const drawn = await until('the heading on the screen', () => {
    const seen = JSON.parse(execFileSync('python3', ['e2e/window-pixels.py', win, ...heading.map(String)], { encoding: 'utf8' }));
    return seen.colours >= 40 ? seen : null;
  });
  assert.ok(drawn.ink > 0.01, JSON.stringify(drawn));
});
