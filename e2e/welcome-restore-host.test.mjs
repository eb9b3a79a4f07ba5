// The welcome page of a new start in the real window, with the Backups folder of an earlier
// Tolvar on this PC: "Restore a backup" lists that folder's copies at once, no chooser opens,
// and each copy made before a restore names the copy that restore put back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chooserWindow, openWindow, pressButton, tempUser, until } from './host.mjs';

test('the welcome page offers the Backups folder copies at once, naming what each restore replaced', async (t) => {
  const user = tempUser();
  user.env.LANG = 'en_GB.UTF-8';
  const data = join(user.home, 'Documents/Tolvar');
  mkdirSync(join(data, 'Backups'), { recursive: true });
  const names = ['tolvar-2026-12-16-093000.db', 'tolvar-2026-12-17-091000-manual.db', 'tolvar-2026-12-17-091100-manual.db'];
  for (const name of names) writeFileSync(join(data, 'Backups', name), '');
  writeFileSync(
    join(data, 'backup-kinds.json'),
    JSON.stringify({ 'tolvar-2026-12-17-091000-manual.db': 'tolvar-2026-12-16-093000.db', 'tolvar-2026-12-17-091100-manual.db': 'tolvar-2026-12-17-091000-manual.db' }),
  );
  const { driver } = await openWindow(t, { user });
  await until('the welcome page restore', () => pressButton(driver, 'Restore a backup'));
  const listed = await until('the list of backups', () =>
    driver.executeScript(`const d = [...document.querySelectorAll('[role="dialog"]')].find((x) => x.textContent.includes('Restore a backup'));
      return d ? [...d.querySelectorAll('.backup-row')].map((r) => r.textContent.replace(/Restore$/, '').trim()) : null;`),
  );
  assert.equal(chooserWindow('Choose the drive or folder your Tolvar backup is on'), null, 'no chooser opened');
  assert.ok(listed.includes('17/12/2026, 09:11 · before restoring the copy of 17/12/2026, 09:10'), JSON.stringify(listed));
  assert.ok(listed.includes('17/12/2026, 09:10 · before restoring the copy of 16/12/2026, 09:30'), JSON.stringify(listed));
  assert.ok(listed.includes('16/12/2026, 09:30 · daily'), JSON.stringify(listed));
  // Another drive or folder is still a press away.
  assert.ok(await driver.executeScript(`return [...document.querySelectorAll('[role="dialog"] button')].some((b) => b.textContent.trim() === 'Choose a drive or folder…')`));
});
