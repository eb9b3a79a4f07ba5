// The maker's service from the real window: the page keeps its configured address, and the host's
// test switch sends that name to the service double on 127.0.0.1, checking the scope on the name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invoke, openWindow } from './host.mjs';
import { startMakerDouble } from './maker-double.mjs';
import { makeCertificates } from './test-pki.mjs';

async function fetchText(driver, url, method, body) {
  const rid = await invoke(driver, 'plugin:http|fetch', {
    url,
    method,
    headers: [['content-type', 'application/json']],
    body: body === undefined ? null : JSON.stringify(body),
  });
  if (rid.err !== undefined) return { err: rid.err };
  const head = await invoke(driver, 'plugin:http|fetch_send', { rid: rid.ok });
  assert.ok(head.ok, JSON.stringify(head));
  let text = '';
  for (;;) {
    const chunk = await invoke(driver, 'plugin:http|fetch_read_body', { rid: rid.ok });
    assert.ok(chunk.ok, JSON.stringify(chunk));
    if (chunk.ok.done) break;
    text += Buffer.from(chunk.ok.data, 'base64').toString('utf8');
  }
  return { status: head.ok.status, text };
}

test('the window signs in at the configured address, served by the double', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'tolvar-maker-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const pki = makeCertificates(dir);
  const maker = await startMakerDouble({ tls: { key: pki.key, cert: pki.cert } });
  t.after(() => maker.close());

  const { driver } = await openWindow(t, {
    env: { TOLVAR_TEST_FETCH_HOSTS: `api.tolvar.app=${maker.port}`, TOLVAR_TEST_FETCH_CA: pki.ca },
    started: false,
  });
  await driver.wait(async () => (await driver.getCurrentUrl()).startsWith('tolvar://localhost/'), 20000);

  const started = await fetchText(driver, 'https://api.tolvar.app/auth/start', 'POST', { email: 'ana@studio.test' });
  assert.equal(started.status, 200, JSON.stringify(started));
  const code = maker.lastCode('ana@studio.test');
  const verified = await fetchText(driver, 'https://api.tolvar.app/auth/verify', 'POST', { email: 'ana@studio.test', code, device: 'PC' });
  assert.equal(verified.status, 200, JSON.stringify(verified));
  assert.equal(JSON.parse(verified.text).email, 'ana@studio.test');
  assert.deepEqual(maker.requests.map((r) => [r.method, r.path]), [['POST', '/auth/start'], ['POST', '/auth/verify']]);

  // The double's own port is still no address the page may reach.
  const direct = await fetchText(driver, `${maker.origin}/me`, 'GET');
  assert.match(String(direct.err), /may not connect to https:\/\/127\.0\.0\.1:/);
});
