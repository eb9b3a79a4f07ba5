// Two hundred clients in the real window: the Clients page lays out and paints only the cards in
// view (the others skipped by the engine, content-visibility), yet every card is in the page: Tab
// walks from one card into the next however far down, and over AT-SPI each card's button is there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { dbRun, openWindow, ownAccessibilityBus, started, tempUser, until } from './host.mjs';

const CLIENTS = 200;

// The cards' menu buttons the session's accessibility tree holds, by their names.
const countButtons = `
import pyatspi
seen = set()
def walk(node, depth=0):
    if node is None or depth > 200:
        return
    try:
        name = node.name or ''
        if name.startswith('More actions for Client '):
            seen.add(name)
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            walk(node.getChildAtIndex(i), depth + 1)
        except Exception:
            pass
for app in pyatspi.Registry.getDesktop(0):
    walk(app)
print(len(seen))
`;

function atspiButtons(user) {
  return new Promise((ok, fail) => {
    execFile('/usr/bin/python3', ['-c', countButtons], { env: user.env, timeout: 120_000 }, (error, stdout, stderr) =>
      error ? fail(new Error(`${error.message}\n${stderr}`)) : ok(Number(stdout.trim())),
    );
  });
}

// The cards, and which of them the engine lays out and paints now.
// A skipped card is itself laid out, as a box of its guessed size; what it holds is not.
const cardsScript = `const cards = [...document.querySelectorAll('#content .client-grid > .card.client')];
  const drawn = (card) => card.querySelector('.client-head').checkVisibility({ contentVisibilityAuto: true });
  const box = document.querySelector('main#content').getBoundingClientRect();
  const focused = document.activeElement?.closest('.card.client');
  return {
    count: cards.length,
    drawn: cards.filter(drawn).length,
    focusedAt: focused ? cards.indexOf(focused) : -1,
    focusedInView: (() => {
      if (!focused) return false;
      const r = document.activeElement.getBoundingClientRect();
      return r.height > 0 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1 && drawn(focused);
    })(),
  };`;

const frames = (driver) =>
  driver.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done));');

test('two hundred client cards: those out of view are skipped, yet Tab and a screen reader reach every one', async (t) => {
  const user = tempUser();
  // The bridge is on for this test, on an accessibility bus of its own.
  const bus = await ownAccessibilityBus(user);
  const { driver } = await openWindow(t, { user, after: () => bus.kill() });
  for (const sql of [
    "INSERT INTO settings (key, value) VALUES ('welcomeDone', 'true'), ('firstTips', 'done')",
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${CLIENTS})
     INSERT INTO clients (id, name, color) SELECT i, 'Client ' || substr('00' || i, -3), '#2E6FD8' FROM n`,
    'INSERT INTO projects (id, client_id, name, rate_cents) SELECT id, id, \'Project \' || id, 10000 FROM clients',
  ]) await dbRun(driver, sql);
  await driver.navigate().refresh();
  await started(driver);
  await driver.manage().window().setRect({ x: 0, y: 0, width: 1240, height: 800 });
  await driver.executeScript(`document.querySelector('nav.side button.nav[title="Clients"]').click()`);
  const first = await until('the client cards', async () => {
    const cards = await driver.executeScript(cardsScript);
    return cards.count === CLIENTS ? cards : null;
  });
  await frames(driver);
  const shown = await driver.executeScript(cardsScript);
  assert.ok(shown.drawn > 0 && shown.drawn < 40, `cards laid out and painted of ${first.count}: ${shown.drawn}`);

  // From the one before last, Tab goes on into the last card, which comes into view drawn.
  await driver.executeScript(`const cards = document.querySelectorAll('#content .card.client');
    cards[cards.length - 2].querySelector('.prow').focus();`);
  await driver.actions().sendKeys('\uE004').perform();
  await frames(driver);
  const last = await until('the last card drawn with the focus', async () => {
    const cards = await driver.executeScript(cardsScript);
    return cards.focusedAt === CLIENTS - 1 && cards.focusedInView ? cards : null;
  });
  assert.ok(last.drawn < 60, `cards drawn at the end: ${last.drawn}`);

  // A screen reader has every card, drawn or not.
  assert.equal(await atspiButtons(user), CLIENTS);
});
