// The Timesheet's calendar panel in the real window: a calendar link served by a local HTTPS
// double (reached through the host's test fetch switch) is read again when the Timesheet shows,
// a refused link keeps the last copy's meetings under a warning, and the link's path never shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:https';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openWindow, invoke, started } from './host.mjs';
import { makeCertificates } from './test-pki.mjs';

const localDay = (d = new Date()) => `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`;

test('a calendar link is read when the Timesheet shows; a refused one keeps its last copy and no part of its path shows', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'tolvar-ts-feed-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const pki = makeCertificates(dir);
  const today = localDay();
  const feed = ['BEGIN:VCALENDAR', 'X-WR-CALNAME:Team', 'BEGIN:VEVENT', 'UID:standup-1', 'SUMMARY:Standup',
    `DTSTART:${today}T090000`, `DTEND:${today}T093000`, 'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n');
  let status = 200;
  const seen = [];
  const server = createServer({ key: pki.key, cert: pki.cert }, (req, res) => {
    seen.push(req.url);
    res.writeHead(status, { 'content-type': status === 200 ? 'text/calendar' : 'text/plain' });
    res.end(status === 200 ? feed : 'Not found');
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  t.after(() => new Promise((ok) => server.close(ok)));
  const origin = `https://127.0.0.1:${server.address().port}`;
  const path = '/private/team-7f3a91/basic.ics?token=s3cr3tk3y';
  const secrets = ['team-7f3a91', 'basic.ics', 's3cr3tk3y', '/private/'];

  const { driver } = await openWindow(t, { env: { TOLVAR_TEST_FETCH_ORIGIN: origin, TOLVAR_TEST_FETCH_CA: pki.ca } });
  const text = (selector) => driver.executeScript(`return document.querySelector(arguments[0])?.innerText ?? ''`, selector);
  const waitForText = (selector, part, what) =>
    driver.wait(async () => (await text(selector)).includes(part), 30000, `waiting for ${what}`);
  const run = async (sql, params = []) => {
    const answer = await invoke(driver, 'db_run', { sql, params });
    assert.ok('ok' in answer, `db_run failed: ${answer.err}`);
  };
  // The stored subscription as last read an hour ago, so that showing the Timesheet reads it again.
  const ageCalendar = () => run("UPDATE settings SET value = json_set(value, '$[0].updatedAt', ?) WHERE key = 'calendars'", [Date.now() - 3_600_000]);
  const pathShown = () => driver.executeScript(
    `const page = document.documentElement.outerHTML + document.body.innerText;
     return arguments[0].filter((part) => page.includes(part));`, secrets);

  await started(driver);
  await run("INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true')");
  await run("INSERT INTO clients (id, name) VALUES (1, 'Acme')");
  await run("INSERT INTO projects (id, client_id, name) VALUES (1, 1, 'Site')");
  await run('INSERT INTO project_tasks (project_id, task_id) VALUES (1, 1)');
  const subscription = { id: 'calteam', name: 'Team', kind: 'link', url: `${origin}${path}`, updatedAt: 0, error: null };
  await run("INSERT INTO settings (key, value) VALUES ('calendars', ?)", [JSON.stringify([subscription])]);

  // Shown with no copy yet: the link is read, and its meeting shows beside the day.
  await driver.navigate().refresh();
  await waitForText('.cal-panel', 'Standup', "the link's meeting");
  assert.deepEqual(seen, [path]);
  assert.deepEqual(await pathShown(), []);

  // The link now refused: the next showing reads it, warns, and keeps the last copy's meeting.
  status = 404;
  await ageCalendar();
  await driver.navigate().refresh();
  await waitForText('.cal-panel', "Team couldn't be updated: The calendar link was refused.", 'the warning');
  assert.match(await text('.cal-warn'), /^Team couldn't be updated: The calendar link was refused\. .* Showing the last copy\.$/);
  assert.match(await text('.cal-panel'), /Standup/);
  assert.deepEqual(seen, [path, path]);
  assert.deepEqual(await pathShown(), []);

  // Nor does the calendars card of the settings name it.
  await driver.executeScript(`[...document.querySelectorAll('nav.side button')].find((b) => b.textContent.trim() === 'Settings').click()`);
  await driver.wait(
    () =>
      driver.executeScript(
        `const b = [...document.querySelectorAll('nav[aria-label="Settings sections"] button')].find((x) => x.textContent.trim() === 'Features');
         if (b) b.click();
         return !!b;`,
      ),
    15000,
  );
  await waitForText('#content', "Couldn't update: The calendar link was refused.", 'the calendars card');
  assert.deepEqual(await pathShown(), []);
});
