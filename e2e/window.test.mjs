// The real window: the page loads from the app origin and reaches the host through the bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { invoke, openWindow } from './host.mjs';

test('the page loads in the window and speaks to the host', async (t) => {
  const { driver, user } = await openWindow(t, { started: false });
  await driver.wait(async () => (await driver.getCurrentUrl()).startsWith('tolvar://localhost/'), 20000);
  assert.equal(await driver.getTitle(), 'Tolvar');

  const path = await invoke(driver, 'db_path', {});
  assert.deepEqual(path, { ok: `${user.home}/.local/share/app.tolvar.desktop/tolvar.db` });

  const refused = await invoke(driver, 'no_such_command', {});
  assert.deepEqual(refused, { err: 'Command no_such_command not found', type: 'string' });

  const badArgs = await invoke(driver, 'db_open', {});
  assert.deepEqual(badArgs, {
    err: 'invalid args `path` for command `db_open`: command db_open missing required key path',
    type: 'string',
  });

  // A call without this document's token runs nothing.
  const forged = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.tolvar.postMessage('bm90IGEgdG9rZW4=\\ndb_path\\n{}').then(done, (e) => done(String(e)));`);
  assert.deepEqual(JSON.parse(forged), { err: 'The page that asked for this has been reloaded.' });

  // The bridge is for the top frame of our own origin only.
  const inFrame = await driver.executeScript(`
    const f = document.createElement('iframe');
    document.body.append(f);
    const seen = typeof f.contentWindow.__TOLVAR_IPC__;
    f.remove();
    return seen;`);
  assert.equal(inFrame, 'undefined');

  // Navigation away from the app origin is refused.
  await driver.executeScript(`location.href = 'https://example.com/'`);
  await new Promise((r) => setTimeout(r, 500));
  assert.ok((await driver.getCurrentUrl()).startsWith('tolvar://localhost/'));
});

test('without compositing the page is told before it paints, and its toasts are solid', async (t) => {
  // Window tests run with compositing off. The host also turns it off itself where GL is software
  // (as under Xvfb) unless told otherwise, and its acceleration policy marks the page the same way.
  const rows = [
    ['the environment switch', { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }, true],
    ['the host turning it off', { TOLVAR_COMPOSITING: 'off' }, true],
    ['compositing forced on', { TOLVAR_COMPOSITING: 'on' }, false],
  ];
  for (const [mode, env, off] of rows) {
    const { driver, stop } = await openWindow(t, { env: { WEBKIT_DISABLE_COMPOSITING_MODE: undefined, ...env } });
    try {
      const seen = await driver.executeScript(`
        const toasts = document.createElement('div');
        toasts.className = 'toasts';
        toasts.innerHTML = '<div class="toast"><div><b>Saved</b></div></div>';
        document.body.append(toasts);
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.fillStyle = getComputedStyle(toasts.firstChild).backgroundColor;
        ctx.fillRect(0, 0, 1, 1);
        const alpha = ctx.getImageData(0, 0, 1, 1).data[3];
        toasts.remove();
        return { marked: document.documentElement.classList.contains('no-compositing'), alpha };`);
      assert.equal(seen.marked, off, `${mode}: the root's class`);
      // A toast is solid in every mode: its text keeps its contrast over whatever lies under it.
      assert.equal(seen.alpha, 255, `${mode}: the toast is solid`);
    } finally {
      // One window at a time: the next row's starts once this one has gone.
      await stop();
    }
  }
});
