// Sync between two PCs on the real host: each with its own keyring, one sets up sync in a folder
// chosen in the real chooser, the other connects to it from the welcome page with the recovery
// key. The first PC's home is a small disk of its own; when it is full, its sync status says that
// this computer's disk is full (not that the cloud folder has no room), and the run after some
// room is freed brings in what it missed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { answerChooser, choosersOpenOnAFolder, dbAll, dbRun, pressButton as press, privateKeyring, started, startHost, tempUser, until } from './host.mjs';

const { By } = createRequire(resolve('web/package.json'))('selenium-webdriver');

const pickTitle = 'Choose your OneDrive, Dropbox or Google Drive folder';
const otherPcTitle = 'Choose the folder you picked on your other PC';
const thisDiskFull =
  "This computer's disk is full, so Tolvar couldn't finish syncing. Free some space on this computer. Tolvar tries again every minute.";

async function openYourData(driver) {
  await until('Settings', () => press(driver, 'Settings'));
  await until('Your data', () => press(driver, 'Your data'));
  await until('the sync card', () => driver.executeScript("return !!document.querySelector('.sync-card')"));
}

// The status line once no run is going on.
const settledStatus = (driver) =>
  driver.executeScript(`
    const running = [...document.querySelectorAll('.sync-card button')].some((b) => b.textContent.trim() === 'Sync now' && b.disabled);
    return running ? null : document.querySelector('.sync-card .sync-state span')?.textContent ?? null;`);

/** Runs a sync now and waits for a run to end on a status that `wanted` accepts; answers that status. */
async function syncUntil(driver, what, wanted) {
  await until(`Sync now (${what})`, () => press(driver, 'Sync now'), 60000);
  const deadline = Date.now() + 180000;
  let seen = null;
  for (;;) {
    const status = await settledStatus(driver);
    if (status !== null && wanted(status)) return status;
    seen = status ?? seen;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}; the status last read: ${JSON.stringify(seen)}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

const upToDate = (status) => status.startsWith('Up to date.');

test("two PCs sync on the real host; a full disk on this PC says so, and the run after room lands what it missed", async (t) => {
  const desk = tempUser();
  const laptop = tempUser();
  const cloud = mkdtempSync(join(tmpdir(), 'tolvar-cloud-'));
  const folder = join(cloud, 'Dropbox');
  mkdirSync(folder);
  const ends = [];
  t.after(async () => {
    // Each end runs, whatever the one before it did, so the disk is unmounted and the folders go.
    for (const end of ends.reverse()) await Promise.resolve().then(end).catch((e) => console.error(e));
    laptop.remove();
    desk.remove();
    rmSync(cloud, { recursive: true, force: true });
  });
  // The desk's whole home is a small disk of its own.
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=48m,mode=0700', 'tmpfs', desk.home], { stdio: 'ignore' });
  } catch {
    t.skip('mounting a small disk needs root');
    return;
  }
  ends.push(() => execFileSync('umount', ['-l', desk.home]));
  mkdirSync(join(desk.home, 'run'));
  chmodSync(join(desk.home, 'run'), 0o700);
  for (const [user, name] of [
    [desk, 'DESK'],
    [laptop, 'LAPTOP'],
  ]) {
    user.env.COMPUTERNAME = name;
    choosersOpenOnAFolder(user);
    ends.push(privateKeyring(user));
  }

  // The desk sets up sync, with the end of the key typed back.
  const pc1 = await startHost(desk);
  ends.push(pc1.stop);
  await started(pc1.driver);
  await dbRun(pc1.driver, "INSERT INTO clients (id, name) VALUES (1, 'Acme')");
  await pc1.driver.navigate().refresh();
  await started(pc1.driver);
  await openYourData(pc1.driver);
  await until('Set up sync', () => press(pc1.driver, 'Set up sync'));
  await answerChooser(pickTitle, folder);
  const key = await until('the recovery key', () => pc1.driver.executeScript("return document.querySelector('output.sync-key')?.textContent ?? null"));
  await pc1.driver.findElement(By.css('input.sync-last')).sendKeys(key.slice(-4));
  await until('Finish setup', () => press(pc1.driver, 'Finish setup'));
  await until('sync on at the desk', async () => upToDate((await settledStatus(pc1.driver)) ?? ''), 60000);

  // The laptop connects from its welcome page.
  const pc2 = await startHost(laptop);
  ends.push(pc2.stop);
  await started(pc2.driver);
  await until('Connect to Tolvar on another PC', () => press(pc2.driver, 'Connect to Tolvar on another PC'));
  await answerChooser(otherPcTitle, folder);
  const field = await until('the key field', async () => (await pc2.driver.findElements(By.css('input.sync-typed.long')))[0] ?? null);
  await field.sendKeys(key);
  await until('Connect this PC', () => press(pc2.driver, 'Connect this PC'));
  await until('the laptop connected', async () => {
    const names = await dbAll(pc2.driver, 'SELECT name FROM clients');
    return names.some((row) => row.name === 'Acme');
  }, 120000);
  await started(pc2.driver);
  await openYourData(pc2.driver);

  // The laptop adds a thousand clients and sends them; meanwhile the desk's disk fills up.
  await dbRun(
    pc2.driver,
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
     INSERT INTO clients (name, address) SELECT 'Client ' || i, hex(randomblob(500)) FROM n`,
  );
  await syncUntil(pc2.driver, 'the laptop to send', upToDate);
  const filler = join(desk.home, 'filler');
  try {
    execFileSync('dd', ['if=/dev/zero', `of=${filler}`, 'bs=1M'], { stdio: 'ignore' });
  } catch {
    // dd stops with "No space left on device", which is the point.
  }

  await syncUntil(pc1.driver, 'the full disk told', (status) => status === thisDiskFull);
  assert.deepEqual(await dbAll(pc1.driver, 'SELECT count(*) AS n FROM clients'), [{ n: 1 }]);

  rmSync(filler);
  await syncUntil(pc1.driver, 'the desk with room to be up to date', upToDate);
  assert.deepEqual(await dbAll(pc1.driver, 'SELECT count(*) AS n FROM clients'), [{ n: 1001 }]);
});
