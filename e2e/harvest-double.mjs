// A stand-in for the Harvest API v2 and its identity service's accounts list, on 127.0.0.1,
// in memory, for tests only. It pages every list in small pages whatever `per_page` asks, with
// absolute next-page links under a settable origin, honours `user_id`, `from` and `to`, records
// every request, answers faults scripted per path, and speaks CORS so a page can read it.
//
//   const harvest = await startHarvestDouble();
//   harvest.seed({ token: 't', accounts: [{ id: 7, name: 'Studio', product: 'harvest' }],
//                  lists: { clients: [{ id: 1, name: 'Acme' }] } });
//   harvest.fault('clients', { status: 429, retryAfter: '0' }, { status: 502 });
//   const fetch = harvestRouting(harvest);   // Harvest's own origins sent to the double
//   ...
//   await harvest.close();
import { createServer } from 'node:http';
import { HARVEST_API_ORIGIN } from './harvest-routing.mjs';

export { HARVEST_API_ORIGIN, HARVEST_ID_ORIGIN, harvestRouting } from './harvest-routing.mjs';

// Lists whose records sit under another member than the path's last segment.
const recordKeys = [
  [/^invoices\/[^/]+\/messages$/, 'invoice_messages'],
  [/^invoices\/[^/]+\/payments$/, 'invoice_payments'],
  [/^reports\//, 'results'],
];

function recordKey(path) {
  for (const [pattern, key] of recordKeys) if (pattern.test(path)) return key;
  return path.slice(path.lastIndexOf('/') + 1);
}

const bareDay = (day) => String(day).replaceAll('-', '');

function filtered(records, params) {
  const user = params.get('user_id');
  const from = params.get('from');
  const to = params.get('to');
  return records.filter((r) => {
    if (user !== null && String(r?.user?.id) !== user) return false;
    if (from !== null && typeof r?.spent_date === 'string' && bareDay(r.spent_date) < bareDay(from)) return false;
    if (to !== null && typeof r?.spent_date === 'string' && bareDay(r.spent_date) > bareDay(to)) return false;
    return true;
  });
}

/** Starts the double on a free port of 127.0.0.1. */
export async function startHarvestDouble() {
  let data = {};
  const faults = [];

  const double = {
    origin: '',
    /** Records per page, whatever `per_page` says. */
    pageSize: 100,
    /** The origin of absolute next-page links. */
    linkOrigin: HARVEST_API_ORIGIN,
    /** Every request: { method, path, query: [[name, value]...] in order, headers (lower-case names) }. */
    requests: [],

    /**
     * Replaces what the double holds: `token`; `accounts` (the identity service's list, and the
     * account ids it accepts); `user` (users/me); `company`; `lists`, a map from a list's path
     * ("clients", "invoices/7/payments", "reports/uninvoiced") to its records, or to a function
     * (URLSearchParams) -> records; `other` maps any further path to a whole JSON answer.
     */
    seed(next) {
      data = { ...next };
      faults.length = 0;
      double.requests.length = 0;
    },

    /**
     * Answers the next requests to `match` with these faults, one each, in order. `match` is a
     * path ("time_entries"), optionally with query values that must also match
     * ("time_entries?page=2"). A fault is { status, retryAfter?, body? } (a missing `retryAfter`
     * sends no header), { drop: true } (the connection closes unanswered), { cut: true } (a 200
     * whose body breaks off) or { body: 'text' } (a 200 with that body).
     */
    fault(match, ...answers) {
      const [path, query = ''] = match.split('?');
      faults.push(...answers.map((answer) => ({ path, params: [...new URLSearchParams(query)], answer })));
    },

    /** Requests to one path, optionally of one method. */
    requestsTo(path, method) {
      return double.requests.filter((r) => r.path === path && (method === undefined || r.method === method));
    },

    close() {
      return new Promise((done) => {
        server.closeAllConnections?.();
        server.close(() => done());
      });
    },
  };

  function takeFault(path, params) {
    const at = faults.findIndex((f) => f.path === path && f.params.every(([k, v]) => params.get(k) === v));
    if (at < 0) return undefined;
    return faults.splice(at, 1)[0].answer;
  }

  function cors(req) {
    return {
      'Access-Control-Allow-Origin': req.headers.origin ?? '*',
      'Access-Control-Expose-Headers': 'Retry-After',
      Vary: 'Origin',
    };
  }

  function send(req, res, status, body, extra = {}) {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    const type = typeof body === 'string' ? 'text/html; charset=utf-8' : 'application/json; charset=utf-8';
    res.writeHead(status, { 'Content-Type': type, ...cors(req), ...extra });
    res.end(text);
  }

  function authorised(req, identity) {
    if (data.token === undefined || req.headers.authorization !== `Bearer ${data.token}`) return false;
    if (identity || data.accounts === undefined) return true;
    return data.accounts.some((a) => String(a.id) === req.headers['harvest-account-id']);
  }

  function page(path, params, records) {
    const size = Math.max(1, double.pageSize);
    const number = Math.max(1, Math.floor(Number(params.get('page') ?? '1')) || 1);
    const pages = Math.max(1, Math.ceil(records.length / size));
    const link = (n) => {
      const query = new URLSearchParams(params);
      query.set('page', String(n));
      return `${double.linkOrigin}/v2/${path}?${query}`;
    };
    return {
      [recordKey(path)]: records.slice((number - 1) * size, number * size),
      per_page: size,
      total_pages: pages,
      total_entries: records.length,
      next_page: number < pages ? number + 1 : null,
      previous_page: number > 1 ? number - 1 : null,
      page: number,
      links: {
        first: link(1),
        next: number < pages ? link(number + 1) : null,
        previous: number > 1 ? link(number - 1) : null,
        last: link(pages),
      },
    };
  }

  function answer(req, res) {
    const url = new URL(req.url, 'http://double');
    const identity = url.pathname.startsWith('/api/v2/');
    const path = url.pathname.replace(/^\/(api\/)?v2\//, '');
    const params = url.searchParams;
    double.requests.push({ method: req.method, path, query: [...params], headers: { ...req.headers } });

    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        ...cors(req),
        'Access-Control-Allow-Methods': 'GET',
        'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '',
        'Access-Control-Max-Age': '600',
      });
      res.end();
      return;
    }

    const fault = takeFault(path, params);
    if (fault?.drop) {
      req.socket.destroy();
      return;
    }
    if (fault?.cut) {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': '1000', ...cors(req) });
      res.write('{"clients": [');
      setTimeout(() => req.socket.destroy(), 10);
      return;
    }
    if (fault?.status !== undefined) {
      const extra = fault.retryAfter === undefined ? {} : { 'Retry-After': fault.retryAfter };
      const body = fault.body ?? (fault.status >= 500 ? '<html><body>Server error</body></html>' : { error: `status ${fault.status}` });
      send(req, res, fault.status, body, extra);
      return;
    }
    if (fault?.body !== undefined) {
      send(req, res, 200, String(fault.body));
      return;
    }

    if (req.method !== 'GET') return send(req, res, 405, { error: 'method_not_allowed' });
    if (!authorised(req, identity)) {
      return send(req, res, 401, { error: 'invalid_token', error_description: 'The access token provided is expired, revoked, malformed or invalid for other reasons.' });
    }
    if (identity) {
      if (path === 'accounts') return send(req, res, 200, { user: data.user ?? {}, accounts: data.accounts ?? [] });
      return send(req, res, 404, { error: 'not_found' });
    }
    if (path === 'users/me' && data.user) return send(req, res, 200, data.user);
    if (path === 'company' && data.company) return send(req, res, 200, data.company);
    const list = data.lists?.[path];
    if (list !== undefined) {
      const records = typeof list === 'function' ? list(params) : filtered(list, params);
      return send(req, res, 200, page(path, params, records));
    }
    if (data.other?.[path] !== undefined) return send(req, res, 200, data.other[path]);
    send(req, res, 404, { error: 'not_found' });
  }

  const server = createServer(answer);
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  double.origin = `http://127.0.0.1:${server.address().port}`;
  return double;
}
