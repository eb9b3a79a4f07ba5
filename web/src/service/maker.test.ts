// The relay and link clients against a local double of the maker's service, through Node's fetch.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { closedOrigin, startMakerDouble, type MakerDouble } from '../../../e2e/maker-double.mjs';
import { addClient } from '../clients/test-fixtures';
import type { DbHandle } from '../platform/types';
import { openTestDb, type TestDb } from '../seed/testing';
import { createEstimate, getEstimate, setEstimateState } from '../invoicing/estimates';
import { createEstimateLinkClient, ensureAcceptUrl, pollEstimateAnswers } from '../invoicing/mail/accept-links';
import { RelayError, createRelayClient, type RelayMessage } from './relay';

let maker: MakerDouble;
beforeAll(async () => {
  maker = await startMakerDouble();
});
afterAll(() => maker.close());
beforeEach(() => maker.reset());

const message: RelayMessage = {
  to: ['ana@acme.test'],
  cc: [],
  subject: 'Invoice INV-0001',
  body: 'Hi',
  replyTo: '',
  fromName: 'Tolvar',
  attachments: [{ filename: 'a.pdf', content: 'JVBERg==' }],
};

describe('mail relay client', () => {
  it('posts the message as JSON with the bearer token under the base without trailing slashes', async () => {
    await createRelayClient(maker.origin + '/mail//', 'tok-1', fetch).send(message);
    const [request] = maker.requests;
    expect(request?.method).toBe('POST');
    expect(request?.path).toBe('/mail/send');
    expect(request?.headers['content-type']).toBe('application/json');
    expect(request?.headers.authorization).toBe('Bearer tok-1');
    expect(request?.body).toEqual(message);
  });

  it.each([
    [{ status: 202, body: 'not json, and never read' }, null],
    [{ status: 401, body: { error: 'expired' } }, 'You were signed out of Tolvar. Sign in again in Settings, or open it in your mail app instead.'],
    [{ status: 429, body: {} }, 'You have sent a lot of email today. Try again later, or open it in your mail app instead.'],
    [{ status: 500, body: { error: 'The recipient address was refused.' } }, 'The recipient address was refused.'],
    [{ status: 500, body: '<html><body>Bad gateway</body></html>' }, 'Tolvar could not send this email. Open it in your mail app instead.'],
    [{ status: 503, body: { error: 42 } }, 'Tolvar could not send this email. Open it in your mail app instead.'],
  ])('answer %j', async (answer, failure) => {
    maker.answer('/mail/send', answer);
    const sending = createRelayClient(maker.origin + '/mail', 't', fetch).send(message);
    if (failure === null) return expect(sending).resolves.toBeUndefined();
    const error = await sending.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RelayError);
    expect((error as RelayError).message).toBe(failure);
    expect((error as RelayError).status).toBe(answer.status);
  });

  it('a closed port is the could-not-reach failure', async () => {
    const error = await createRelayClient((await closedOrigin()) + '/mail', 't', fetch)
      .send(message)
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RelayError);
    expect((error as RelayError).message).toBe(
      'Could not reach Tolvar to send the email. Check your internet connection, or open it in your mail app instead.',
    );
  });
});

describe('estimate accept links', () => {
  let t: TestDb;
  let db: DbHandle;
  let acme: number;
  beforeEach(async () => {
    t = await openTestDb();
    db = t.db;
    acme = await addClient(db, 'Acme');
  });
  afterEach(() => t.close());

  const links = () => createEstimateLinkClient(maker.origin + '/', 'tok-2', fetch);
  const estimate = () => createEstimate(db, t.clock, { clientId: acme, issueDate: '2026-03-16', lines: [] });
  async function sentWithCode(code: string): Promise<number> {
    const id = await estimate();
    await setEstimateState(db, t.clock, id, 'sent');
    await db.run('update estimates set accept_code = ?, accept_url = ? where id = ?', [code, `https://x.test/${code}`, id]);
    return id;
  }

  it('asks for a link once and keeps it', async () => {
    maker.answer('/estimates/link', { status: 200, body: { code: 'c1', url: 'https://x.test/c1' } });
    const id = await estimate();
    expect(await ensureAcceptUrl(db, links(), id, 'EST-0001', 'Studio')).toBe('https://x.test/c1');
    expect(await ensureAcceptUrl(db, links(), id, 'EST-0001', 'Studio')).toBe('https://x.test/c1');
    const asked = maker.requestsTo('/estimates/link');
    expect(asked).toHaveLength(1);
    expect(asked[0]?.body).toEqual({ number: 'EST-0001', business: 'Studio' });
    expect(asked[0]?.headers.authorization).toBe('Bearer tok-2');
    expect((await db.all('select accept_code, accept_url from estimates where id = ?', [id]))[0]).toEqual({
      accept_code: 'c1',
      accept_url: 'https://x.test/c1',
    });
  });

  it('a failed link request answers null and stores nothing', async () => {
    maker.answer('/estimates/link', { status: 500, body: {} });
    const id = await estimate();
    expect(await ensureAcceptUrl(db, links(), id, 'EST-0001', '')).toBeNull();
    const broken = createEstimateLinkClient(await closedOrigin(), 't', fetch);
    expect(await ensureAcceptUrl(db, broken, id, 'EST-0001', '')).toBeNull();
    expect((await getEstimate(db, id))?.acceptUrl).toBeNull();
  });

  it('asks nothing without a sent estimate holding a code', async () => {
    await estimate();
    const draftWithCode = await estimate();
    await db.run("update estimates set accept_code = 'd' where id = ?", [draftWithCode]);
    await setEstimateState(db, t.clock, await estimate(), 'sent');
    expect(await pollEstimateAnswers(db, t.clock, links())).toEqual([]);
    expect(maker.requests).toHaveLength(0);
  });

  it('records accepted and declined answers in the service order, and nothing else', async () => {
    const first = await sentWithCode('a1');
    const second = await sentWithCode('a2');
    const third = await sentWithCode('a3');
    const byHand = await sentWithCode('a4');
    maker.answer('/estimates/answers', {
      status: 200,
      body: {
        answers: [
          { code: 'a2', answer: 'declined', name: 'Bo', at: 1_700_000_000_000 },
          { code: 'zz', answer: 'accepted', name: 'Nobody', at: 1 },
          { code: 'a3', answer: 'maybe', name: 'Cy', at: 2 },
          { code: 'a1', answer: 'accepted', name: 'Ana', at: 1_700_000_100_000 },
          { code: 'a4', answer: 'declined', name: 'Di', at: 3 },
        ],
      },
    });
    // Accepted by hand before the client's answer comes in.
    const poll = pollEstimateAnswers(db, t.clock, links());
    await setEstimateState(db, t.clock, byHand, 'accepted');
    const answers = await poll;
    expect(maker.requestsTo('/estimates/answers')[0]?.body).toEqual({ codes: ['a1', 'a2', 'a3', 'a4'] });
    expect(answers).toEqual([
      { id: second, number: 'EST-0002', client: 'Acme', answer: 'declined', name: 'Bo' },
      { id: first, number: 'EST-0001', client: 'Acme', answer: 'accepted', name: 'Ana' },
    ]);
    const read = async (id: number) => {
      const e = await getEstimate(db, id);
      return [e?.state, e?.answeredBy, e?.answeredAt];
    };
    expect(await read(first)).toEqual(['accepted', 'Ana', 1_700_000_100_000]);
    expect(await read(second)).toEqual(['declined', 'Bo', 1_700_000_000_000]);
    expect(await read(third)).toEqual(['sent', null, null]);
    expect(await read(byHand)).toEqual(['accepted', null, null]);
    // Answered ones leave the poll.
    maker.reset();
    maker.answer('/estimates/answers', { status: 200, body: { answers: [] } });
    await pollEstimateAnswers(db, t.clock, links());
    expect(maker.requestsTo('/estimates/answers')[0]?.body).toEqual({ codes: ['a3'] });
  });

  it('a failed poll tells the status', async () => {
    await sentWithCode('a1');
    maker.answer('/estimates/answers', { status: 502, body: '<html></html>' });
    await expect(pollEstimateAnswers(db, t.clock, links())).rejects.toThrow("Tolvar's server answered 502.");
  });
});
