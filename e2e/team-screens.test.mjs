// Two PCs of a team in headless Chromium against the maker's service double: the owner signs in
// and starts the team, a member signs in and waits, the owner lets that PC in after comparing the
// code of its key, and the member's dialog sees it is on the team.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fixturePolicy, openFixtureBrowser, serveFixturePage } from './fixture-page.mjs';
import { startMakerDouble } from './maker-double.mjs';
import { generateKeyPairSync } from 'node:crypto';

let maker;
let fixture;
const browsers = [];

before(async () => {
  maker = await startMakerDouble();
  fixture = await serveFixturePage({
    entry: 'src/fixtures/sync/team-fixture.tsx',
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

const pages = new Map();

/** The PC's page, opened once and loaded afresh (signed out, no team record) for each test. */
async function openPc(name) {
  if (pages.has(name)) return loadPc(pages.get(name), name);
  const browser = await openFixtureBrowser(`team-${name}`);
  browsers.push(browser);
  pages.set(name, browser.page);
  return loadPc(browser.page, name);
}

async function loadPc(page, name, more = '') {
  await page.setViewportSize({ width: 1000, height: 900 });
  await page.emulateMedia({ reducedMotion: 'reduce', colorScheme: 'light' });
  await page.goto(`${fixture.origin}/team.html?api=${encodeURIComponent(maker.origin)}&pc=${name}${more}`);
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
  await shot(page, 'code');
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
}

test('Team for a PC where nobody ever signed in: the No team card, with the way to sign in', async () => {
  const page = await loadPc(await openPc('NEW-PC'), 'NEW-PC', '&settings');
  const card = page.locator('.card', { hasText: 'No team' });
  await card.getByText('Sign in to Tolvar to start a team, or to join one you were invited to.').waitFor();
  assert.equal(await page.getByText('You were signed out of Tolvar.').count(), 0);
  await card.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByLabel('Email').waitFor();
});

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

const shots = process.env.TEAM_SHOTS;
const shot = (page, name) => (shots ? page.screenshot({ path: `${shots}/${name}.png`, fullPage: true }) : null);

async function startTeamAs(page, owner) {
  await signIn(page, owner);
  const keyStep = dialog(page, 'Save your recovery key');
  await keyStep.getByLabel("I've saved it somewhere safe, away from this PC").check();
  await keyStep.getByRole('button', { name: 'Continue' }).click();
  await toast(page, 'Your team is ready').waitFor();
}

async function waitingCode(page) {
  return (await dialog(page, 'Almost in').locator('.team-code b').innerText()).trim();
}

test('two PCs asking: not now, turned down, asking again with a new code, a key the service swapped, and the member’s section', async () => {
  const owner = 'owner2@team.test';
  const carol = 'carol@team.test';
  const dan = 'dan@team.test';
  maker.seedTeam(owner, [
    { email: carol, status: 'invited' },
    { email: dan, status: 'invited' },
  ]);
  const [a, b, c] = [await openPc('DESK-A'), await openPc('LAPTOP-B'), await openPc('LAPTOP-C')];
  await startTeamAs(a, owner);
  await signIn(b, carol);
  await signIn(c, dan);
  const danCode = await waitingCode(c);
  await shot(c, 'waiting');

  await a.evaluate(() => window.fixture.sync());
  const prompt = dialog(a, 'Let this PC join your team?');
  await prompt.getByText(carol).waitFor();
  await shot(a, 'prompt');
  await prompt.getByRole('button', { name: 'Not now' }).click();
  await prompt.getByText(dan).waitFor();
  assert.equal((await prompt.locator('.team-code b').innerText()).trim(), danCode);
  await prompt.getByRole('button', { name: 'Not now' }).click();
  await prompt.waitFor({ state: 'detached' });

  // Both requests stay in the list, each with its own buttons, once the window has the focus again.
  await a.evaluate(() => window.dispatchEvent(new Event('focus')));
  const list = a.getByRole('list', { name: 'People on the team' });
  await list.getByRole('button', { name: `Let in ${carol}` }).waitFor();
  await list.getByRole('button', { name: `Let in ${dan}` }).waitFor();
  assert.equal(await list.getByRole('button', { name: `Remove ${owner}` }).count(), 0, 'the owner cannot be removed');
  await shot(a, 'people');
  await list.getByRole('button', { name: `Turn down ${dan}` }).click();
  await toast(a, 'Turned down').waitFor();

  const refused = dialog(c, 'Not let in');
  await refused.getByText(`${owner} turned this PC down. Check with them, then ask again.`).waitFor({ timeout: 30_000 });
  await refused.getByRole('button', { name: 'Ask again' }).click();
  await dialog(c, 'Almost in').locator('.team-code b').waitFor();
  await dialog(c, 'Almost in').getByText("Tolvar asks them to let this PC in").waitFor({ timeout: 30_000 });
  const newCode = await waitingCode(c);
  assert.notEqual(newCode, danCode, 'asking again posts a new key');

  await list.getByRole('button', { name: `Let in ${carol}` }).click();
  await toast(a, `${carol}'s PC is let in`).waitFor();
  await toast(b, "You're on the team. Its data is on this PC now.").waitFor({ timeout: 30_000 });

  // The member's own Team section: the member card, the list without buttons, no invite form.
  await b.getByText(`You're on ${owner}'s team`).waitFor();
  const seen = b.getByRole('list', { name: 'People on the team' });
  await seen.getByText(dan).waitFor();
  assert.equal(await seen.getByRole('button').count(), 0);
  assert.equal(await b.getByText('Invite by email').count(), 0);
  await shot(b, 'member');

  // When the service lists a key that is not the one that PC posted, the codes differ. The owner's
  // own token reads the service's answer, which then goes out with the key swapped.
  const { token } = await a.evaluate(() => window.fixture.account());
  const listed = await (await fetch(`${maker.origin}/team`, { headers: { authorization: `Bearer ${token}` } })).json();
  const swapped = generateKeyPairSync('ec', { namedCurve: 'P-256' }).publicKey.export({ type: 'spki', format: 'der' }).toString('base64');
  for (const m of listed.team.members) if (m.email === dan) m.publicKey = swapped;
  maker.answer('/team', { status: 200, body: listed });
  try {
    await a.evaluate(() => window.fixture.sync());
    await prompt.getByText(dan).waitFor();
    const shown = (await prompt.locator('.team-code b').innerText()).trim();
    assert.notEqual(shown, newCode);
  } finally {
    maker.reset();
  }
});

test('Approvals: a waiting week sent back with a note, the other approved, then no weeks waiting', async () => {
  const page = pages.get('DESK-A');
  await page.goto(`${fixture.origin}/team.html?approvals`);
  await page.waitForSelector('#fx');
  const run = (sql, values = []) => page.evaluate(([q, v]) => window.fixture.run(q, v), [sql, values]);
  await run(`INSERT INTO settings(key, value) VALUES ('teamRole', '"admin"')`);
  await run(`INSERT INTO people(id, email, name, role) VALUES (1, 'ana@team.test', 'Ana', 'admin'), (2, 'ben@team.test', '', 'member'), (3, 'cy@team.test', 'Cy', 'member')`);
  await run(
    `INSERT INTO timesheet_weeks(person_id, week_start, status, submitted_at, updated_at) VALUES (2, '2026-12-07', 'submitted', 1, 1), (3, '2026-12-07', 'submitted', 1, 1)`,
  );
  const list = page.getByRole('list', { name: 'Weeks waiting for approval' });
  // A person without a name goes by their e-mail.
  await list.getByRole('button', { name: "Send back ben@team.test's week" }).click();
  await page.getByLabel('What should they change?').fill('Friday is missing');
  await page.getByRole('dialog').getByRole('button', { name: 'Send back' }).click();
  await toast(page, 'Week sent back').waitFor();
  await list.getByRole('button', { name: "Approve Cy's week" }).click();
  await toast(page, 'Week approved').waitFor();
  await page.getByText('No weeks waiting').waitFor();
  const rows = await page.evaluate(() => window.fixture.all('SELECT person_id, status, note FROM timesheet_weeks ORDER BY id'));
  assert.deepEqual(
    rows.filter((r) => r.status !== 'submitted').map((r) => [r.person_id, r.status, r.note]),
    [
      [2, 'returned', 'Friday is missing'],
      [3, 'approved', ''],
    ],
  );
});
