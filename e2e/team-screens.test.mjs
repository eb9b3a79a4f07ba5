// Two PCs of a team in headless Chromium against the maker's service double: the owner signs in
// and starts the team, a member signs in and waits, the owner lets that PC in after comparing the
// code of its key, and the member's dialog sees it is on the team.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fixturePolicy, openFixtureBrowser, serveFixturePage } from './fixture-page.mjs';
import { startMakerDouble } from './maker-double.mjs';

let maker;
let fixture;
const browsers = [];

before(async () => {
  maker = await startMakerDouble();
  fixture = await serveFixturePage({
    entry: 'src/sync/fixture/team-fixture.tsx',
    name: 'team',
    title: 'Team fixture',
    csp: `${fixturePolicy}; connect-src 'self' ${maker.origin}`,
  });
});

after(async () => {
  for (const b of browsers) await b.close();
  await fixture?.close();
  await maker?.close();
});

async function openPc(name) {
  const browser = await openFixtureBrowser(`team-${name}`);
  browsers.push(browser);
  const { page } = browser;
  await page.setViewportSize({ width: 1000, height: 900 });
  await page.emulateMedia({ reducedMotion: 'reduce', colorScheme: 'light' });
  await page.goto(`${fixture.origin}/team.html?api=${encodeURIComponent(maker.origin)}&pc=${name}`);
  await page.waitForSelector('#fx');
  return page;
}

const dialog = (page, title) => page.locator(`[role="dialog"][aria-label="${title}"]`);
const toast = (page, text) => page.locator('.toasts', { hasText: text });

async function signIn(page, email) {
  await page.getByRole('button', { name: 'Open sign-in' }).click();
  await page.getByLabel('Email').fill(email);
  await page.getByRole('button', { name: 'Email me a code' }).click();
  await page.getByLabel('6-digit code').waitFor();
  // Blanks and a hyphen are dropped from the code.
  const code = maker.lastCode(email);
  await page.getByLabel('6-digit code').fill(` ${code.slice(0, 3)}-${code.slice(3)} `);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
}

test('the owner starts the team and lets the member’s PC in once both show the same code', async () => {
  const owner = 'owner@team.test';
  const bo = 'bo@team.test';
  maker.seedTeam(owner, [{ email: bo, status: 'invited' }]);
  const [a, b] = [await openPc('DESK-A'), await openPc('LAPTOP-B')];

  await signIn(a, owner);
  const keyStep = dialog(a, 'Save your recovery key');
  await keyStep.getByText('Shown once, when the team starts.').waitFor();
  await keyStep.getByLabel("I've saved it somewhere safe, away from this PC").check();
  await keyStep.getByRole('button', { name: 'Continue' }).click();
  await toast(a, 'Your team is ready. Invite people in Settings, Team.').waitFor();
  await a.getByRole('list', { name: 'People on the team' }).getByText(bo).waitFor();

  await signIn(b, bo);
  const almost = dialog(b, 'Almost in');
  await almost.getByText(`${owner}'s Tolvar asks them to let this PC in the next time it's open.`).waitFor();
  const memberCode = (await almost.locator('.team-code b').innerText()).trim();
  assert.match(memberCode, /^[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){3}$/);

  await a.evaluate(() => window.fixture.sync());
  const prompt = dialog(a, 'Let this PC join your team?');
  await prompt.getByText('a PC named').waitFor();
  assert.match(await prompt.innerText(), new RegExp(`${bo.replace('.', '\\.')} is asking to join the team from a PC named LAPTOP-B\\.`));
  assert.equal((await prompt.locator('.team-code b').innerText()).trim(), memberCode);
  await prompt.getByRole('button', { name: 'Let in' }).click();
  await toast(a, `${bo}'s PC is let in`).waitFor();
  await prompt.waitFor({ state: 'detached' });

  // The member's dialog runs every five seconds and finishes once the state is on.
  await toast(b, "You're on the team. Its data is on this PC now.")
    .waitFor({ timeout: 30_000 })
    .catch(async (e) => {
      throw new Error(`${e.message}\n${JSON.stringify(await b.evaluate(() => [window.fixture.kind(), window.fixture.status()]))}`);
    });
  await almost.waitFor({ state: 'detached' });
  assert.equal(await b.evaluate(() => window.fixture.kind()), 'on');
});
