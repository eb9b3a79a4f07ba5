// A stand-in for the maker's service on 127.0.0.1, in memory, for tests only: sign-in by an
// e-mailed code, the account check, teams with their keys, the team file relay, and (unscripted)
// plain 200 answers for the mail relay and estimate links. It records every request, answers CORS
// preflights, and lets a test script any path's answers ahead of the service's own rules.
//
//   const maker = await startMakerDouble();
//   maker.answer('/estimates/link', { status: 200, body: { code: 'c1', url: 'https://x/c1' } });
//   maker.answer('/mail/send', { status: 500, body: '<html>oops</html>' });   // text as it is
//   maker.answer('/team/files/get', { drop: true });                          // connection dropped
//   ... POST /auth/start {email} ...; maker.lastCode('ana@studio.test')      // the e-mailed code
//   maker.advance(11 * 60_000);                                              // codes run out
//   const team = maker.seedTeam('owner@studio.test', [{ email: 'b@x.test', status: 'invited' }]);
//   maker.requestsTo('/mail/send')[0].body   // the parsed JSON body
//   await maker.close();
import { randomBytes, randomInt } from 'node:crypto';
import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';

const codeLifeMs = 10 * 60_000;

/**
 * Starts the double on a free port of 127.0.0.1; with `tls` ({key, cert}) it speaks HTTPS, as the
 * real host's fetch needs (see the host's TOLVAR_TEST_FETCH_HOSTS).
 */
export async function startMakerDouble({ tls } = {}) {
  const scripted = new Map();
  const lasting = new Map();
  let shift = 0;
  // Sign-in: e-mail (lower case) -> {code, at}; token -> {email, device}.
  const codes = new Map();
  const tokens = new Map();
  // Teams by id: {id, owner, members: Map email -> member, files: Map relay path -> base64}.
  const teams = new Map();
  const removed = new Set();
  let teamCount = 0;

  const double = {
    origin: '',
    port: 0,
    /** Every request but preflights: { method, path, headers (lower-case names), body (parsed JSON, or the text when it is not JSON) }. */
    requests: [],
    /** How many CORS preflights were answered. */
    preflights: 0,

    /**
     * Answers the next requests to `path` with these answers, one each, in order; the last
     * one also answers every later request. An answer is { status, body } where a string
     * body is sent as HTML text and anything else as JSON, or { drop: true } to close the
     * connection without an answer.
     */
    answer(path, ...answers) {
      scripted.set(path, [...(scripted.get(path) ?? []), ...answers.slice(0, -1)]);
      lasting.set(path, answers.at(-1));
    },

    requestsTo(path) {
      return double.requests.filter((r) => r.path === path);
    },

    /** Forgets requests and scripts (the service's accounts and teams stay). */
    reset() {
      scripted.clear();
      lasting.clear();
      double.requests.length = 0;
      double.preflights = 0;
    },

    /** The double's clock: real time moved by `advance`. */
    now: () => Date.now() + shift,
    advance(ms) {
      shift += ms;
    },

    /** The last sign-in code e-mailed to that address, or undefined. */
    lastCode(email) {
      return codes.get(canonical(email))?.code;
    },

    /** A new team whose owner is an active admin; `members` are {email, role?, status?}. Answers its id. */
    seedTeam(owner, members = []) {
      const id = `team-${++teamCount}`;
      const team = { id, owner: canonical(owner), members: new Map(), files: new Map() };
      team.members.set(team.owner, member(team.owner, 'admin', 'active', true));
      for (const m of members) team.members.set(canonical(m.email), member(m.email, m.role ?? 'member', m.status ?? 'invited', false));
      teams.set(id, team);
      return id;
    },

    /** The relay files of a team: relay path -> base64 content. */
    teamFiles(id) {
      return teams.get(id)?.files ?? new Map();
    },

    close() {
      return new Promise((done) => {
        server.closeAllConnections?.();
        server.close(() => done());
      });
    },
  };

  function canonical(email) {
    return String(email).trim().toLowerCase();
  }

  function member(email, role, status, owner) {
    return { email: canonical(email), role, owner, status, needsKey: false, publicKey: null, pc: null, denied: false, sealed: new Map() };
  }

  function next(path) {
    const queue = scripted.get(path);
    if (queue && queue.length > 0) return queue.shift();
    return lasting.get(path);
  }

  const fail = (status, error) => ({ status, body: { error } });
  const ok = (body = {}) => ({ status: 200, body });

  function signedIn(headers) {
    const header = headers.authorization;
    const token = typeof header === 'string' && header.startsWith('Bearer ') ? header.slice(7) : '';
    return tokens.get(token) ?? null;
  }

  function teamOf(email) {
    for (const team of teams.values()) if (team.members.has(email)) return team;
    return null;
  }

  function teamInfo(team, email) {
    const me = team.members.get(email);
    return {
      id: team.id,
      ownerEmail: team.owner,
      owner: me.owner,
      role: me.role,
      status: me.status,
      ...(me.denied ? { denied: true } : {}),
      ...(me.publicKey && me.sealed.has(me.publicKey) ? { sealed: me.sealed.get(me.publicKey) } : {}),
      members: [...team.members.values()].map((m) => ({
        email: m.email,
        role: m.role,
        owner: m.owner,
        status: m.status,
        needsKey: m.needsKey,
        ...(m.publicKey ? { publicKey: m.publicKey } : {}),
        ...(m.pc !== null ? { pc: m.pc } : {}),
      })),
    };
  }

  // The relay's direct children of a folder, like a folder listing.
  function listNames(files, dir) {
    const prefix = dir === '' ? '' : `${dir}/`;
    const names = new Set();
    for (const path of files.keys()) {
      if (!path.startsWith(prefix)) continue;
      const rest = path.slice(prefix.length);
      if (rest !== '') names.add(rest.split('/')[0]);
    }
    return [...names].sort();
  }

  const adminPaths = new Set(['/team/invite', '/team/remove', '/team/role', '/team/grant', '/team/deny']);

  // The service's own rules; undefined for a path it does not know.
  function serve(method, path, headers, body) {
    const input = typeof body === 'object' && body !== null ? body : {};
    if (path === '/auth/start') {
      const email = canonical(input.email ?? '');
      if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) return fail(400, 'Enter your email address.');
      codes.set(email, { code: String(randomInt(0, 1_000_000)).padStart(6, '0'), at: double.now() });
      return ok();
    }
    if (path === '/auth/verify') {
      const email = canonical(input.email ?? '');
      const sent = codes.get(email);
      if (!sent || sent.code !== input.code || double.now() - sent.at > codeLifeMs)
        return fail(400, 'That code is wrong or has expired. Ask for a new one.');
      codes.delete(email);
      const token = randomBytes(24).toString('base64url');
      tokens.set(token, { email, device: typeof input.device === 'string' ? input.device : '' });
      return ok({ token, email });
    }
    if (!path.startsWith('/auth/') && path !== '/me' && path !== '/team' && !path.startsWith('/team/')) return undefined;

    const who = signedIn(headers);
    if (!who) return fail(401, 'Sign in first.');
    if (path === '/me') return ok({ email: who.email });
    if (path === '/auth/signout') {
      for (const [token, holder] of tokens) if (holder === who) tokens.delete(token);
      return ok();
    }
    const team = teamOf(who.email);
    if (path === '/team' && method === 'GET') {
      return ok(team ? { team: teamInfo(team, who.email) } : { team: null, ...(removed.has(who.email) ? { removed: true } : {}) });
    }
    if (!team) return fail(403, 'You are not on a team.');
    const me = team.members.get(who.email);

    if (path.startsWith('/team/files/')) {
      if (me.status !== 'active') return fail(403, 'Only active members can reach the team files.');
      const { files } = team;
      switch (path) {
        case '/team/files/put':
          files.set(String(input.path), String(input.data ?? ''));
          return ok();
        case '/team/files/get':
          if (!files.has(String(input.path))) return fail(404, 'There is no such file.');
          return ok({ data: files.get(String(input.path)) });
        case '/team/files/list':
          return ok({ names: listNames(files, String(input.dir ?? '')) });
        case '/team/files/delete':
          files.delete(String(input.path));
          return ok();
        default:
          return fail(404, 'Unknown relay call.');
      }
    }
    if (path === '/team/key') {
      if (typeof input.publicKey !== 'string' || input.publicKey === '') return fail(422, 'A public key is needed.');
      if (me.status === 'invited') me.status = 'waiting';
      me.needsKey = true;
      me.publicKey = input.publicKey;
      me.pc = who.device;
      me.denied = false;
      return ok();
    }
    if (adminPaths.has(path)) {
      if (me.role !== 'admin' || me.status !== 'active') return fail(403, 'Only admins can do that.');
      const email = canonical(input.email ?? '');
      const target = team.members.get(email);
      if (path === '/team/invite') {
        if (teamOf(email) && !target) return fail(409, 'That person is on another team.');
        if (!target) team.members.set(email, member(email, input.role === 'admin' ? 'admin' : 'member', 'invited', false));
        removed.delete(email);
        return ok();
      }
      if (!target) return fail(404, 'That person is not on the team.');
      if (path === '/team/remove') {
        if (target.owner) return fail(422, "The team's owner can't be removed.");
        team.members.delete(email);
        removed.add(email);
        return ok();
      }
      if (path === '/team/role') {
        if (target.owner) return fail(422, "The team's owner stays an admin.");
        target.role = input.role === 'admin' ? 'admin' : 'member';
        return ok();
      }
      if (target.publicKey !== input.publicKey) return fail(409, 'That PC has asked again with another key.');
      if (path === '/team/grant') {
        target.sealed.set(target.publicKey, String(input.sealed ?? ''));
        target.status = 'active';
        target.needsKey = false;
        target.denied = false;
        return ok();
      }
      target.denied = true;
      target.needsKey = false;
      return ok();
    }
    return fail(404, 'Unknown team call.');
  }

  const server = (tls ? (handler) => createTlsServer(tls, handler) : createServer)((req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': 'content-type, authorization',
      'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
    };
    if (req.method === 'OPTIONS') {
      double.preflights++;
      res.writeHead(204, { ...cors, Connection: 'close' });
      res.end();
      return;
    }
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      let body = text;
      try {
        body = JSON.parse(text);
      } catch {
        // Kept as the text it was.
      }
      const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
      const headers = { ...req.headers };
      double.requests.push({ method: req.method ?? '', path, headers, body });
      const reply = next(path) ?? serve(req.method ?? '', path, headers, body) ?? ok();
      if (reply.drop) {
        req.socket.destroy();
        return;
      }
      const { status, body: answer } = reply;
      const isText = typeof answer === 'string';
      // A fresh connection per request: a kept-alive socket that the server times out just as
      // the client reuses it would fail a request on a slow machine.
      res.writeHead(status, {
        ...cors,
        'Content-Type': isText ? 'text/html; charset=utf-8' : 'application/json; charset=utf-8',
        Connection: 'close',
      });
      res.end(isText ? answer : JSON.stringify(answer ?? {}));
    });
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', () => ready()));
  const address = server.address();
  double.origin = `${tls ? 'https' : 'http'}://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
  double.port = typeof address === 'object' && address ? address.port : 0;
  return double;
}

/** An origin on 127.0.0.1 where nothing listens, for the unreachable case. */
export async function closedOrigin() {
  const server = createServer();
  await new Promise((ready) => server.listen(0, '127.0.0.1', () => ready()));
  const address = server.address();
  await new Promise((done) => server.close(() => done()));
  return `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
}
