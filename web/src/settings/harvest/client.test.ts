import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import {
  HARVEST_API_ORIGIN,
  harvestRouting,
  startHarvestDouble,
  type HarvestDouble,
  type HarvestDoubleFault,
} from '../../../../e2e/harvest-double.mjs';
import {
  HarvestAddressError,
  HarvestAuthError,
  HarvestNetworkError,
  HarvestNotFoundError,
  HarvestPermissionError,
  HarvestRateLimitError,
  HarvestRefusedError,
  harvestClient,
  harvestResourceName,
  importPages,
  listHarvestAccounts,
  type HarvestFetch,
} from './client';

const token = 'pat-123.secret';
const company = { name: 'Studio Nord', week_start_day: 'Monday' };

let harvest: HarvestDouble;
let fetchVia: HarvestFetch;
let waits: number[];

beforeAll(async () => {
  harvest = await startHarvestDouble();
  fetchVia = harvestRouting(harvest) as HarvestFetch;
});
afterAll(() => harvest.close());

beforeEach(() => {
  waits = [];
  harvest.pageSize = 2;
  harvest.linkOrigin = HARVEST_API_ORIGIN;
  harvest.seed({
    token,
    accounts: [
      { id: 7, name: 'Studio', product: 'harvest' },
      { id: 8, name: 'Studio forecasts', product: 'forecast' },
    ],
    company,
    lists: {
      time_entries: [1, 2, 3, 4, 5, 6].map((id) => ({ id, user: { id: id === 6 ? 9 : 5 }, spent_date: `2026-03-0${id}` })),
    },
  });
});

function client() {
  return harvestClient({ token, accountId: '7', fetch: fetchVia, sleep: async (ms) => void waits.push(ms) });
}

async function outcome(work: Promise<unknown>): Promise<unknown> {
  try {
    return await work;
  } catch (failure) {
    return failure;
  }
}

describe('one call', () => {
  const busy = (retryAfter?: string): HarvestDoubleFault => (retryAfter === undefined ? { status: 429 } : { status: 429, retryAfter });
  const cases: {
    name: string;
    path?: string;
    faults: HarvestDoubleFault[];
    waits: number[];
    error?: { kind: new (...args: never[]) => Error; name: string; message: string; also?: (new (...args: never[]) => Error)[] };
  }[] = [
    { name: 'Retry-After 0', faults: [busy('0')], waits: [1000] },
    { name: 'an empty Retry-After', faults: [busy('')], waits: [1000] },
    { name: 'no Retry-After', faults: [busy()], waits: [15000] },
    { name: 'a date', faults: [busy('Wed, 21 Oct 2026 07:28:00 GMT')], waits: [15000] },
    { name: 'a word', faults: [busy('soon')], waits: [15000] },
    { name: 'a negative number', faults: [busy('-5')], waits: [15000] },
    { name: 'Retry-After 20', faults: [busy(' 20 ')], waits: [20000] },
    {
      name: 'five rate-limited answers',
      faults: [busy('1'), busy('1'), busy('1'), busy('1'), busy('1')],
      waits: [1000, 1000, 1000, 1000],
      error: { kind: HarvestRateLimitError, name: 'HarvestRateLimitError', message: 'Harvest is busy right now. Wait a minute and try again.' },
    },
    { name: 'a 502, then the data', faults: [{ status: 502 }], waits: [1000] },
    { name: 'a body that breaks off, then the data', faults: [{ cut: true }], waits: [1000] },
    {
      name: 'four failures to connect',
      faults: [{ drop: true }, { drop: true }, { drop: true }, { drop: true }],
      waits: [1000, 2000, 4000],
      error: {
        kind: HarvestNetworkError,
        name: 'HarvestNetworkError',
        message: 'Lost the connection to Harvest. Check your internet connection and try again.',
      },
    },
    {
      name: 'rate limits use up no retry',
      faults: [{ status: 500 }, busy('1'), { status: 503 }, busy('1'), { drop: true }, { status: 500 }],
      waits: [1000, 1000, 2000, 1000, 4000],
      error: {
        kind: HarvestNetworkError,
        name: 'HarvestNetworkError',
        message: 'Lost the connection to Harvest. Check your internet connection and try again.',
      },
    },
    {
      name: 'a success that is not JSON',
      faults: [{ body: '<html>maintenance</html>' }],
      waits: [],
      error: {
        kind: HarvestNetworkError,
        name: 'HarvestNetworkError',
        message: 'Lost the connection to Harvest. Check your internet connection and try again.',
      },
    },
    {
      name: '401',
      faults: [{ status: 401 }],
      waits: [],
      error: {
        kind: HarvestAuthError,
        name: 'HarvestAuthError',
        message: 'Harvest rejected this token. Create a new one at id.getharvest.com/developers.',
      },
    },
    {
      name: '403 on users',
      path: 'users',
      faults: [{ status: 403 }],
      waits: [],
      error: { kind: HarvestPermissionError, name: 'HarvestPermissionError', message: "Your Harvest role can't see users." },
    },
    {
      name: '404 on invoices/7/payments',
      path: 'invoices/7/payments',
      faults: [{ status: 404 }],
      waits: [],
      error: {
        kind: HarvestNotFoundError,
        name: 'HarvestNotFoundError',
        message:
          "This Harvest account doesn't include invoices, so Tolvar couldn't read it. Try the import again; if it keeps happening, check the account's plan in Harvest.",
        also: [HarvestNetworkError],
      },
    },
    {
      name: '422 on time_entries',
      path: 'time_entries',
      faults: [{ status: 422 }],
      waits: [],
      error: {
        kind: HarvestRefusedError,
        name: 'HarvestRefusedError',
        message:
          "Harvest didn't accept a request for time entries (code 422). Your connection is fine: this is a fault in Tolvar, so please report it.",
        also: [HarvestNetworkError],
      },
    },
  ];

  test.each(cases)('$name', async ({ path = 'company', faults, waits: expected, error }) => {
    harvest.fault(path, ...faults);
    const result = await outcome(client().getJson(path));
    expect(waits).toEqual(expected);
    // Every scripted answer was asked for, and nothing after a failure.
    expect(harvest.requestsTo(path)).toHaveLength(error ? faults.length : faults.length + 1);
    if (!error) {
      expect(result).toEqual(company);
      return;
    }
    expect(result).toBeInstanceOf(error.kind);
    const failure = result as Error;
    expect(failure.name).toBe(error.name);
    expect(failure.message).toBe(error.message);
    for (const kind of error.also ?? []) expect(failure).toBeInstanceOf(kind);
    if (error.kind !== HarvestNetworkError && !error.also) expect(failure).not.toBeInstanceOf(HarvestNetworkError);
    expect(JSON.stringify({ ...failure, cause: String(failure.cause) })).not.toContain(token);
  });

  test('the error fields name what was asked', async () => {
    harvest.fault('time_entries', { status: 422 });
    harvest.fault('invoices/7/payments', { status: 404 });
    harvest.fault('users', { status: 403 });
    const refused = (await outcome(client().getJson('time_entries'))) as HarvestRefusedError;
    expect([refused.path, refused.status, String(refused.cause)]).toEqual(['time_entries', 422, 'Error: HTTP 422 time_entries']);
    const missing = (await outcome(client().getJson('/invoices/7/payments'))) as HarvestNotFoundError;
    expect([missing.path, String(missing.cause)]).toEqual(['/invoices/7/payments', 'Error: HTTP 404 /invoices/7/payments']);
    expect(((await outcome(client().getJson('users'))) as HarvestPermissionError).path).toBe('users');
  });
});

describe('requests', () => {
  test('every request is a GET with the four headers, per_page ahead of the caller’s query', async () => {
    const pages = [];
    for await (const page of importPages(client(), 'time_entries', 'time_entries', { user_id: '5' })) pages.push(page);
    expect(pages.map((p) => (p.records as { id: number }[]).map((r) => r.id))).toEqual([[1, 2], [3, 4], [5]]);
    expect(pages.map((p) => p.totalEntries)).toEqual([5, 5, 5]);
    const sent = harvest.requestsTo('time_entries');
    expect(sent.map((r) => r.query)).toEqual([
      [['per_page', '2000'], ['user_id', '5']],
      [['per_page', '2000'], ['user_id', '5'], ['page', '2']],
      [['per_page', '2000'], ['user_id', '5'], ['page', '3']],
    ]);
    for (const r of harvest.requests) {
      expect(r.method).toBe('GET');
      expect([r.headers.authorization, r.headers['harvest-account-id'], r.headers['user-agent'], r.headers.accept]).toEqual([
        `Bearer ${token}`,
        '7',
        'Tolvar (https://tolvar.app)',
        'application/json',
      ]);
    }
  });

  test('addresses: one leading slash dropped, a query after "&" when the address has one', async () => {
    const c = client();
    await c.getJson('company');
    await c.getJson('/company');
    await c.getJson(`${HARVEST_API_ORIGIN}/v2/time_entries?page=2`, { user_id: '5', note: 'a b&c' });
    expect(harvest.requests.map((r) => [r.path, r.query])).toEqual([
      ['company', []],
      ['company', []],
      ['time_entries', [['page', '2'], ['user_id', '5'], ['note', 'a b&c']]],
    ]);
  });

  test('a consumer that stops leaves the later pages unread', async () => {
    harvest.seed({ token, lists: { clients: [1, 2, 3, 4, 5, 6].map((id) => ({ id })) } });
    let seen = 0;
    for await (const page of importPages(client(), 'clients', 'clients')) {
      seen += page.records.length;
      if (seen === 4) break;
    }
    expect(harvest.requestsTo('clients')).toHaveLength(2);
  });

  test.each([
    ['a next link to the page itself', (n: number) => ({ clients: [{ id: n }], total_pages: 1, links: { next: `${HARVEST_API_ORIGIN}/v2/clients?page=1` } }), 2],
    ['next links past the counted pages', (n: number) => ({ clients: [{ id: n }], total_pages: 2, links: { next: `${HARVEST_API_ORIGIN}/v2/clients?page=${n + 1}` } }), 4],
    ['next links without a count, back and forth', (n: number) => ({ clients: [{ id: n }], links: { next: `${HARVEST_API_ORIGIN}/v2/clients?page=${(n % 2) + 1}` } }), 3],
  ])('pages that never end stop as a lost connection: %s', async (_name, answer, asked) => {
    let requests = 0;
    const endless = { getJson: async () => answer(++requests) };
    const seen: unknown[] = [];
    const failure = await outcome(
      (async () => {
        for await (const page of importPages(endless, 'clients', 'clients')) seen.push(...page.records);
      })(),
    );
    expect(failure).toBeInstanceOf(HarvestNetworkError);
    expect(requests).toBe(asked);
    expect(seen).toHaveLength(asked);
  });

  test('one page without a next link; no records member gives no records', async () => {
    harvest.fault('projects', { status: 200, body: { total_entries: 3, links: { next: null } } });
    harvest.fault('tasks', { status: 200, body: { tasks: [{ id: 1 }] } });
    const read = async (path: string) => {
      const pages = [];
      for await (const page of importPages(client(), path, path)) pages.push(page);
      return pages;
    };
    expect(await read('projects')).toEqual([{ records: [], totalEntries: 3 }]);
    expect(await read('tasks')).toEqual([{ records: [{ id: 1 }], totalEntries: null }]);
  });
});

describe('the token goes to Harvest only', () => {
  test.each([
    ['another host', 'https://harvest.example.net', 'https://harvest.example.net'],
    ['plain http of the same host', 'http://api.harvestapp.com', 'http://api.harvestapp.com'],
    ['a look-alike host', 'https://api.harvestapp.com.example.net', 'https://api.harvestapp.com.example.net'],
  ])('a next page on %s is refused before it is sent', async (_name, linkOrigin, shown) => {
    harvest.linkOrigin = linkOrigin;
    const sent: string[] = [];
    const c = harvestClient({ token, accountId: '7', fetch: (url, o) => (sent.push(url), fetchVia(url, o)), sleep: async () => {} });
    const pages = importPages(c, 'time_entries', 'time_entries');
    expect((await pages.next()).value).toMatchObject({ totalEntries: 6 });
    const failure = await outcome(pages.next());
    expect(failure).toBeInstanceOf(HarvestAddressError);
    expect(failure).not.toBeInstanceOf(HarvestNetworkError);
    expect((failure as Error).name).toBe('HarvestAddressError');
    expect((failure as Error).message).toBe(
      `Harvest sent the next page to ${shown}, which isn't Harvest's address, so Tolvar stopped rather than send your token there.`,
    );
    expect(sent).toHaveLength(1);
    expect(harvest.requests).toHaveLength(1);
  });

  test('an absolute address that does not parse is refused too', async () => {
    const sent: string[] = [];
    const c = harvestClient({ token, accountId: '7', fetch: (url, o) => (sent.push(url), fetchVia(url, o)) });
    for (const address of ['https://', 'javascript:alert(1)']) {
      expect(await outcome(c.getJson(address))).toBeInstanceOf(HarvestAddressError);
    }
    expect(sent).toEqual([]);
  });
});

describe('accounts', () => {
  test('only Harvest accounts, ids as text, and no account header', async () => {
    expect(await listHarvestAccounts(token, fetchVia)).toEqual([{ id: '7', name: 'Studio' }]);
    const [request] = harvest.requestsTo('accounts');
    expect(request?.headers['harvest-account-id']).toBeUndefined();
    expect([request?.method, request?.headers.authorization, request?.headers['user-agent'], request?.headers.accept]).toEqual([
      'GET',
      `Bearer ${token}`,
      'Tolvar (https://tolvar.app)',
      'application/json',
    ]);
  });

  test.each<[string, HarvestDoubleFault | null, unknown]>([
    ['only other products', { status: 200, body: { accounts: [{ id: 1, name: 'F', product: 'forecast' }] } }, []],
    ['no accounts member', { status: 200, body: { user: { id: 1 } } }, []],
    ['a rejected token', { status: 401 }, HarvestAuthError],
    ['403', { status: 403 }, HarvestPermissionError],
    ['a server error, not retried', { status: 500 }, HarvestNetworkError],
    ['a body that is not JSON', { body: 'nope' }, HarvestNetworkError],
    ['no connection', { drop: true }, HarvestNetworkError],
  ])('%s', async (_name, fault, expected) => {
    if (fault) harvest.fault('accounts', fault);
    const result = await outcome(listHarvestAccounts(token, fetchVia));
    if (Array.isArray(expected)) expect(result).toEqual(expected);
    else expect(result).toBeInstanceOf(expected as typeof Error);
    if (result instanceof HarvestPermissionError) expect(result.message).toBe("Your Harvest role can't see accounts.");
    expect(harvest.requestsTo('accounts')).toHaveLength(1);
  });
});

test.each([
  ['invoices/42/messages', 'invoices'],
  ['/time_entries', 'time entries'],
  [`${HARVEST_API_ORIGIN}/v2/expense_categories?page=2&per_page=2000`, 'expense categories'],
  ['https://api.harvestapp.com/other/place', 'this part of Harvest'],
  ['users', 'users'],
  ['Users', 'this part of Harvest'],
  ['mailto:someone', 'this part of Harvest'],
  ['hTTps://x', 'this part of Harvest'],
  ['reports/uninvoiced', 'reports'],
  ['', 'this part of Harvest'],
])('harvestResourceName(%j) is %j', (target, words) => {
  expect(harvestResourceName(target)).toBe(words);
});
