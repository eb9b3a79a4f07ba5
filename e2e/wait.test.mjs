// The browser tests' waits: waitForFunction on every page from launchChromium refuses a predicate
// that answers a promise (Playwright would take the promise as true and stop waiting at once),
// and a plain predicate still waits for its state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium } from './chromium.mjs';

let profile;
let context;
let page;

before(async () => {
  profile = mkdtempSync(join(tmpdir(), 'tolvar-wait-'));
  context = await launchChromium(profile);
  page = context.pages()[0] ?? (await context.newPage());
  // The page's script policy of the built page: no eval for the page's own scripts.
  await page.route('http://tolvar.test/', (r) =>
    r.fulfill({ contentType: 'text/html', headers: { 'content-security-policy': "default-src 'self'; script-src 'self'" }, body: '<p>wait</p>' }),
  );
  await page.goto('http://tolvar.test/');
});

after(async () => {
  await context?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

test('a predicate that answers a promise is refused, however it is written', async () => {
  const cases = [
    ['an async function', async () => true],
    ['an async function answering false', async () => false],
    ['a plain function answering a promise', () => Promise.resolve(true)],
    ['a plain function answering a then chain', () => Promise.resolve([1]).then((rows) => rows.length === 1)],
  ];
  for (const [name, predicate] of cases) {
    await assert.rejects(page.waitForFunction(predicate), /answers a promise.*until\(\)/s, name);
  }
  // A page made later in the same browser is held to it too.
  const other = await context.newPage();
  await assert.rejects(other.waitForFunction(async () => true), /answers a promise/, 'a new page');
  await other.close();
});

test('a plain predicate waits until its state comes, with its argument and the page policy kept', async () => {
  await page.evaluate(() => (window.state = 'before'));
  let settled = false;
  const waiting = page.waitForFunction((want) => window.state === want && window.state, 'after').then((h) => {
    settled = true;
    return h.jsonValue();
  });
  // A round trip to the page runs after the predicate's first look.
  assert.equal(await page.evaluate(() => window.state), 'before');
  assert.equal(settled, false, 'the wait goes on while the state has not come');
  await page.evaluate(() => (window.state = 'after'));
  assert.equal(await waiting, 'after');
  // A text predicate is Playwright's own expression, passed on as it is.
  assert.equal(await (await page.waitForFunction('window.state')).jsonValue(), 'after');
});
