// The account client against the local double of the maker's service, through Node's fetch.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { closedOrigin, startMakerDouble, type MakerDouble } from '../../../e2e/maker-double.mjs';
import { getSetting } from '../lib/settings';
import { memoryAccountStore } from '../adapters/browser';
import type { AccountStore } from '../platform/types';
import { openTestDb, type TestDb } from '../seed/testing';
import {
  type AccountPlace,
  type ServiceContext,
  SignedOutError,
  apiRequest,
  codeFormMessage,
  deviceName,
  emailFormMessage,
  getAccount,
  refreshAccount,
  requireAccount,
  saveAccount,
  signOut,
  startSignIn,
  teamRequest,
  unreachableMessage,
  verifySignIn,
} from './account';

let maker: MakerDouble;
let api: ServiceContext;
let offline: ServiceContext;
beforeAll(async () => {
  maker = await startMakerDouble();
  api = { fetch, base: maker.origin + '/' };
  offline = { fetch, base: await closedOrigin() };
});
afterAll(() => maker.close());

let t: TestDb;
let store: AccountStore;
let place: AccountPlace;
beforeEach(async () => {
  maker.reset();
  t = await openTestDb();
  store = memoryAccountStore();
  place = { db: t.db, store };
});
afterEach(() => t.close());

const failureOf = (work: Promise<unknown>) =>
  work.then(
    () => 'resolved',
    (failure: unknown) => failure,
  );

/** Signs in through the double's own code, as the sign-in dialog does. */
async function signedIn(email = 'ana@studio.test', device = 'Ana-Laptop') {
  await startSignIn(api, email);
  return verifySignIn(api, place, t.clock, email, maker.lastCode(email)!, device);
}

describe('apiRequest', () => {
  it('sends JSON to the base without its trailing slash, with the token only when given', async () => {
    expect(await apiRequest(api, 'POST', '/x/one', { a: 1 }, 'tok-1')).toEqual({});
    await apiRequest(api, 'GET', '/x/two');
    const [post, get] = maker.requests;
    expect(post).toMatchObject({ method: 'POST', path: '/x/one', body: { a: 1 } });
    expect(post?.headers['content-type']).toBe('application/json');
    expect(post?.headers.authorization).toBe('Bearer tok-1');
    expect(get).toMatchObject({ method: 'GET', path: '/x/two', body: '' });
    expect(get?.headers['content-type']).toBe('application/json');
    expect(get?.headers.authorization).toBeUndefined();
  });

  it.each([
    ['a JSON answer', { status: 200, body: { email: 'a@b.c' } }, { email: 'a@b.c' }],
    ['an HTML 200', { status: 200, body: '<p>ok</p>' }, {}],
    ['an empty 200', { status: 204, body: '' }, {}],
    ['a JSON list', { status: 200, body: [1, 2] }, {}],
  ])('answers %s as the object it holds, else {}', async (_name, answer, expected) => {
    maker.answer('/x', answer);
    expect(await apiRequest(api, 'GET', '/x')).toEqual(expected);
  });

  it.each([
    ['500 with HTML', { status: 500, body: '<html>down</html>' }, "Tolvar's server answered 500. Try again in a minute."],
    ['422 with its error', { status: 422, body: { error: 'That team is full.' } }, 'That team is full.'],
    ['403 with an empty error', { status: 403, body: { error: '' } }, "Tolvar's server answered 403. Try again in a minute."],
    ['429 with an error that is no text', { status: 429, body: { error: { why: 1 } } }, "Tolvar's server answered 429. Try again in a minute."],
    ['a dropped connection', { drop: true as const }, unreachableMessage],
    // A server's text is outside this program: bounded before it is shown.
    ['an error of 10 MB', { status: 500, body: { error: `${'Too big. '}${'x'.repeat(10_000_000)}` } }, 'Too big.'],
    ['an error of controls', { status: 500, body: { error: '\u0000\u001b\u202e\u0085' } }, "Tolvar's server answered 500. Try again in a minute."],
    ['the error "undefined"', { status: 502, body: { error: 'undefined' } }, "Tolvar's server answered 502. Try again in a minute."],
    ['an error over lines', { status: 422, body: { error: 'That code\r\nhas expired.\u0007' } }, 'That code has expired.'],
  ])('fails on %s with the message the user sees', async (_name, answer, message) => {
    maker.answer('/x', answer);
    const failure = await failureOf(apiRequest(api, 'POST', '/x', {}));
    expect(failure).toBeInstanceOf(Error);
    expect(failure).not.toBeInstanceOf(SignedOutError);
    expect((failure as Error).message).toBe(message);
  });

  it('fails with the unreachable message when nothing listens, and with SignedOutError on 401 whatever the body', async () => {
    expect(((await failureOf(apiRequest(offline, 'GET', '/me'))) as Error).message).toBe(unreachableMessage);
    maker.answer('/x', { status: 401, body: { error: 'Token revoked' } });
    expect(await failureOf(apiRequest(api, 'GET', '/x'))).toBeInstanceOf(SignedOutError);
  });
});

describe('signing in', () => {
  it('sends the e-mail trimmed with its capitals, and refuses a malformed one without a request', async () => {
    await startSignIn(api, '  Ana.Lee@Studio.TEST ');
    expect(maker.requestsTo('/auth/start').map((r) => r.body)).toEqual([{ email: 'Ana.Lee@Studio.TEST' }]);
    for (const bad of ['ana@studio', 'ana studio@x.test', '@x.test', 'ana@@x.test', '']) {
      expect(((await failureOf(startSignIn(api, bad))) as Error).message).toBe(emailFormMessage);
    }
    expect(maker.requests).toHaveLength(1);
  });

  it('checks the code locally, sends six digits only, and keeps the token out of the database', async () => {
    await startSignIn(api, 'ana@studio.test');
    const code = maker.lastCode('ana@studio.test')!;
    for (const bad of ['12345', '1234567', 'abcdef', '']) {
      expect(((await failureOf(verifySignIn(api, place, t.clock, 'ana@studio.test', bad, 'PC'))) as Error).message).toBe(codeFormMessage);
    }
    expect(maker.requestsTo('/auth/verify')).toEqual([]);

    const spaced = `${code.slice(0, 3)} ${code.slice(3)}`;
    const account = await verifySignIn(api, place, t.clock, ' ana@studio.test ', spaced, 'Ana-Laptop');
    expect(maker.requestsTo('/auth/verify').map((r) => r.body)).toEqual([{ email: 'ana@studio.test', code, device: 'Ana-Laptop' }]);
    expect(account).toEqual({ email: 'ana@studio.test', token: expect.any(String), checkedAt: t.clock.now() });
    expect(await store.load()).toEqual({ email: 'ana@studio.test', token: account.token });
    expect(await getSetting(t.db, 'account', null)).toEqual({ email: 'ana@studio.test', checkedAt: t.clock.now() });
    expect(await getAccount(place)).toEqual(account);
    expect(Buffer.from(t.engine.export()).includes(account.token)).toBe(false);
  });

  it("shows the service's words for a wrong or expired code, and stores nothing", async () => {
    await startSignIn(api, 'ana@studio.test');
    const code = maker.lastCode('ana@studio.test')!;
    const wrong = code === '000000' ? '111111' : '000000';
    const refusal = (await failureOf(verifySignIn(api, place, t.clock, 'ana@studio.test', wrong, ''))) as Error;
    expect(refusal.message).toBe('That code is wrong or has expired. Ask for a new one.');
    maker.advance(10 * 60_000 + 1);
    expect(((await failureOf(verifySignIn(api, place, t.clock, 'ana@studio.test', code, ''))) as Error).message).toBe(refusal.message);
    expect(await getAccount(place)).toBeNull();
  });

  it('a 401 at sign-in itself changes nothing stored', async () => {
    const before = await signedIn();
    maker.answer('/auth/verify', { status: 401, body: {} });
    expect(await failureOf(verifySignIn(api, place, t.clock, 'bo@studio.test', '123456', ''))).toBeInstanceOf(SignedOutError);
    expect(await getAccount(place)).toEqual(before);
  });

  it('names the computer as the platform does, "" when it has no name or fails', async () => {
    expect(await deviceName({ computerName: async () => 'Ana-Laptop' })).toBe('Ana-Laptop');
    expect(await deviceName({})).toBe('');
    expect(await deviceName({ computerName: () => Promise.reject('No name.') })).toBe('');
  });
});

describe('the stored account', () => {
  it.each([
    ['an empty token', { email: 'a@b.c', token: '' }],
    ['a token that is no text', { email: 'a@b.c', token: 7 }],
    ['nothing', null],
  ])('reads %s as signed out', async (_name, record) => {
    await store.save(record as never);
    expect(await getAccount(place)).toBeNull();
    expect(await failureOf(requireAccount(place))).toBeInstanceOf(SignedOutError);
  });

  it('reads a store that cannot be opened as signed out, and a missing checkedAt as 0', async () => {
    await store.save({ email: 'a@b.c', token: 'tok' });
    expect(await getAccount(place)).toEqual({ email: 'a@b.c', token: 'tok', checkedAt: 0 });
    const broken: AccountStore = { load: () => Promise.reject('The saved sync key is damaged.'), save: store.save };
    expect(await getAccount({ db: t.db, store: broken })).toBeNull();
  });

  it('null clears the token and the setting', async () => {
    await saveAccount(place, { email: 'a@b.c', token: 'tok', checkedAt: 5 });
    await saveAccount(place, null);
    expect(await store.load()).toBeNull();
    expect(await getSetting(t.db, 'account', 'absent')).toBeNull();
  });
});

describe('checking and signing out', () => {
  it('refreshAccount: no request without an account; the e-mail and time renewed on success', async () => {
    expect(await refreshAccount(api, place, t.clock)).toBeNull();
    expect(maker.requests).toEqual([]);
    const account = await signedIn();
    t.clock.advance(60_000);
    maker.answer('/me', { status: 200, body: { email: 'ana.lee@studio.test' } });
    const renewed = await refreshAccount(api, place, t.clock);
    expect(renewed).toEqual({ email: 'ana.lee@studio.test', token: account.token, checkedAt: t.clock.now() });
    expect(maker.requestsTo('/me')[0]?.headers.authorization).toBe(`Bearer ${account.token}`);
    expect(await getAccount(place)).toEqual(renewed);
  });

  it('refreshAccount: a 401 signs out quietly; a 503 or no network throws and keeps the account', async () => {
    const account = await signedIn();
    maker.answer('/me', { status: 503, body: '<html>busy</html>' });
    expect(((await failureOf(refreshAccount(api, place, t.clock))) as Error).message).toBe(
      "Tolvar's server answered 503. Try again in a minute.",
    );
    expect(((await failureOf(refreshAccount(offline, place, t.clock))) as Error).message).toBe(unreachableMessage);
    expect(await getAccount(place)).toEqual(account);
    maker.answer('/me', { status: 401, body: {} });
    expect(await refreshAccount(api, place, t.clock)).toBeNull();
    expect(await store.load()).toBeNull();
  });

  it('signOut clears at once and tells the service with the old token; offline it still signs out', async () => {
    const account = await signedIn();
    await signOut(api, place);
    expect(await getAccount(place)).toBeNull();
    expect(maker.requestsTo('/auth/signout')[0]?.headers.authorization).toBe(`Bearer ${account.token}`);
    expect(maker.requestsTo('/auth/signout')[0]?.body).toBe('');
    // The service no longer takes the token.
    expect(await failureOf(apiRequest(api, 'GET', '/me', undefined, account.token))).toBeInstanceOf(SignedOutError);

    await signedIn();
    await expect(signOut(offline, place)).resolves.toBeUndefined();
    expect(await getAccount(place)).toBeNull();
    await expect(signOut(api, place)).resolves.toBeUndefined();
    expect(maker.requestsTo('/auth/signout')).toHaveLength(1);
  });

  it('teamRequest: signed out before any request; a 401 clears the account; other failures keep it', async () => {
    const ctx = { db: t.db, accountStore: store, api };
    expect(await failureOf(teamRequest(ctx, 'GET', '/team'))).toBeInstanceOf(SignedOutError);
    expect(maker.requests).toEqual([]);
    const account = await signedIn();
    expect(await teamRequest(ctx, 'GET', '/team')).toEqual({ team: null });
    expect(maker.requestsTo('/team')[0]?.headers.authorization).toBe(`Bearer ${account.token}`);
    maker.answer('/team', { status: 500, body: 'x' }, { status: 401, body: {} });
    await failureOf(teamRequest(ctx, 'GET', '/team'));
    expect(await getAccount(place)).toEqual(account);
    expect(await failureOf(teamRequest(ctx, 'GET', '/team'))).toBeInstanceOf(SignedOutError);
    expect(await getAccount(place)).toBeNull();
  });
});
