// A stand-in for the maker's service (mail relay and estimate links) on 127.0.0.1, in memory,
// for tests only. It records every request and answers each path from a script, so a test can
// give any status and body; unscripted requests get a plain 200.
//
//   const maker = await startMakerDouble();
//   maker.answer('/estimates/link', { status: 200, body: { code: 'c1', url: 'https://x/c1' } });
//   maker.answer('/mail/send', { status: 500, body: '<html>oops</html>' });   // text as it is
//   ... createRelayClient(maker.origin + '/mail', 'token', fetch) ...
//   maker.requestsTo('/mail/send')[0].body   // the parsed JSON body
//   await maker.close();
import { createServer } from 'node:http';

/** Starts the double on a free port of 127.0.0.1. */
export async function startMakerDouble() {
  const scripted = new Map();
  const lasting = new Map();

  const double = {
    origin: '',
    /** Every request: { method, path, headers (lower-case names), body (parsed JSON, or the text when it is not JSON) }. */
    requests: [],

    /**
     * Answers the next requests to `path` with these answers, one each, in order; the last
     * one also answers every later request. An answer is { status, body } where a string
     * body is sent as HTML text and anything else as JSON.
     */
    answer(path, ...answers) {
      scripted.set(path, [...(scripted.get(path) ?? []), ...answers.slice(0, -1)]);
      lasting.set(path, answers.at(-1));
    },

    requestsTo(path) {
      return double.requests.filter((r) => r.path === path);
    },

    /** Forgets requests and scripts. */
    reset() {
      scripted.clear();
      lasting.clear();
      double.requests.length = 0;
    },

    close() {
      return new Promise((done) => {
        server.closeAllConnections?.();
        server.close(() => done());
      });
    },
  };

  function next(path) {
    const queue = scripted.get(path);
    if (queue && queue.length > 0) return queue.shift();
    return lasting.get(path) ?? { status: 200, body: {} };
  }

  const server = createServer((req, res) => {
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
      double.requests.push({ method: req.method ?? '', path, headers: { ...req.headers }, body });
      const { status, body: answer } = next(path);
      const isText = typeof answer === 'string';
      // A fresh connection per request: a kept-alive socket that the server times out just as
      // the client reuses it would fail a request on a slow machine.
      res.writeHead(status, {
        'Content-Type': isText ? 'text/html; charset=utf-8' : 'application/json; charset=utf-8',
        Connection: 'close',
      });
      res.end(isText ? answer : JSON.stringify(answer ?? {}));
    });
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', () => ready()));
  const address = server.address();
  double.origin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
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
