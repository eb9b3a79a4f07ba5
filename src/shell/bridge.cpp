/*
 * Carries calls from the page to the host, and answers and events back. The injected script
 * prefixes each call with its document's token; receive parses the message, maps the token to a
 * load and passes a Call to on_call_. The reply may come from another thread, so its text is
 * encoded there, queued to the main loop and given only if that load is still live. navigating
 * must run before the document is created, and committed once its load commits, since the token is
 * what ties calls to loads.
 */
#include "shell/bridge.h"

#include <atomic>
#include <memory>

#include "os/main_loop.h"

namespace tolvar {

std::string bridge_script(std::string_view token) {
  // The token goes in as a JSON string literal (base64 has no character that needs escaping).
  std::string script = R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolvar;
  if (!channel || window.__TOLVAR_IPC__) return;
  const token = __TOKEN__;
  const listeners = new Map();
  // The document's token, a line of name, then the arguments' JSON text, so the host reads them
  // in the page's key order.
  const encode = (cmd, args) => {
    const head = token + '\n' + String(cmd) + '\n';
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return head + 'bytes';
    return head + JSON.stringify(args === undefined ? {} : args);
  };
  const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  const settle = (answer) => {
    if (has(answer, 'ok')) return answer.ok;
    throw answer.err;
  };
  // A large answer is fetched from the app origin, once: as the reply's string it would stay in
  // the host long after the page has it. Taken now, before any page script could replace fetch.
  const fetchAnswer = window.fetch.bind(window);
  const invoke = (cmd, args) =>
    channel.postMessage(encode(cmd, args))
      .then((text) => {
        const answer = JSON.parse(text);
        if (!has(answer, 'fetch')) return settle(answer);
        return fetchAnswer(answer.fetch, { cache: 'no-store' })
          .then((response) => {
            if (!response.ok) throw 'The answer of the program was lost. Try again.';
            return response.text();
          }, () => { throw 'The answer of the program was lost. Try again.'; })
          .then((whole) => settle(JSON.parse(whole)));
      });
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const set = listeners.get(event);
    const entry = (payload) => handler({ event, payload });
    set.add(entry);
    return () => set.delete(entry);
  };
  const emit = (event, payloadText) => {
    const set = listeners.get(event);
    if (!set) return;
    const payload = JSON.parse(payloadText);
    for (const entry of [...set]) {
      try { entry(payload); } catch (e) { setTimeout(() => { throw e; }); }
    }
  };
  Object.defineProperty(window, '__TOLVAR_IPC__', {
    value: Object.freeze({ invoke, listen, emit }),
    enumerable: false, configurable: false, writable: false,
  });
})();
)JS";
  const std::string literal = Json(std::string(token)).dump();
  // Nine is the length of the placeholder, which stands once in the script. The literal from dump
  // brings its own quotes, so none surround the placeholder.
  script.replace(script.find("__TOKEN__"), 9, literal);
  return script;
}

// Only the first two line feeds split the text. T, save and {"a":1} on three lines give token T,
// name save and the JSON left unparsed in args.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  auto first = text.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  BridgeMessage out;
  out.token = std::string(text.substr(0, first));
  text.remove_prefix(first + 1);
  auto nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  out.name = std::string(text.substr(0, nl));
  std::string_view args = text.substr(nl + 1);
  // JSON text can't be mistaken for this marker: a string argument bytes would arrive with its
  // quotes.
  if (args == "bytes")
    out.bytes_payload = true;
  else
    out.args = std::string(args);
  return out;
}
std::string encode_reply(const Result<Json>& result) {
  // The value already holds encoded JSON as bytes, so it is wrapped as it stands instead of being
  // parsed and dumped again, which also keeps its key order. The wrapper adds 7 bytes, within the
  // 8 reserved.
  if (result.ok() && is_json_text(result.value())) {
    const auto& bytes = result.value().get_binary();
    std::string out;
    out.reserve(bytes.size() + 8);
    out += "{\"ok\":";
    out.append(bytes.begin(), bytes.end());
    out += '}';
    return out;
  }
  Json out = Json::object();
  if (result.ok())
    out["ok"] = result.value();
  else
    out["err"] = result.error();
  // Bytes that are not valid UTF-8 become replacement characters; the default handler would throw
  // and leave the call without this answer.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string event_script(std::string_view event, const Json& payload) {
  Json name = std::string(event);
  // Encoded twice on purpose: the payload becomes JSON text, then that text becomes a JavaScript
  // string literal, which emit parses. A payload {"n":1} is passed as "{\"n\":1}".
  Json text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  return "window.__TOLVAR_IPC__ && window.__TOLVAR_IPC__.emit(" + name.dump() + ", " +
         text.dump() + ");";
}

void BridgeProtocol::navigating() { set_script_impl(bridge_script(loads_.mint())); }

void BridgeProtocol::committed() { loads_.commit(); }

namespace {

// A call's side of the engine's handle (Message::resolve and what it holds: the reply and the
// script context its answer is made in). Those are the main loop's: the last release of the call's
// copies queues the delete there, since a worker that answered may be the last to let go.
struct PendingAnswer {
  std::function<void(const std::string& text)> resolve;
  std::uint64_t load = 0;
  std::atomic<bool> answered{false};
};

std::shared_ptr<PendingAnswer> pending_answer(std::function<void(const std::string&)> resolve,
                                              std::uint64_t load) {
  return std::shared_ptr<PendingAnswer>(new PendingAnswer{std::move(resolve), load},
                                        [](PendingAnswer* a) { run_on_main([a] { delete a; }); });
}

}  // namespace

void BridgeProtocol::receive(Message message) {
  if (!message.from_app_origin || !message.text) return message.reject("Refused.");
  auto parsed = parse_bridge_message(*message.text);
  if (!parsed) return message.reject("Malformed call.");
  // The call belongs to the load whose document's token it carries, if that is still live.
  const auto load = loads_.receive(parsed->token, parsed->name);
  // Resolved with an err reply rather than rejected, so the page's settle throws kPageGone as it
  // does any other error reply.
  if (!load) return message.resolve(encode_reply(Result<Json>::fail(kPageGone)));
  // resolve moves into the shared state here, so message.resolve must not be used below.
  auto pending = pending_answer(std::move(message.resolve), *load);
  Call call;
  call.name = std::move(parsed->name);
  call.args = std::move(parsed->args);
  call.bytes_payload = parsed->bytes_payload;
  call.window = window_impl();
  call.load = *load;
  call.reply = [pending, loads = &loads_](Result<Json> result) {
    // exchange returns the earlier value: the first reply sees false and goes on, a second from
    // any thread sees true and stops.
    if (pending->answered.exchange(true)) return;
    std::string text = encode_reply(result);
    run_on_main([pending, loads, text = std::move(text)] {
      // Given only while the asking document is the live one, asked right before giving: the
      // context of a document already replaced may be gone with it.
      if (loads->live() == pending->load) pending->resolve(text);
    });
  };
  on_call_(std::move(call));
}

void BridgeProtocol::send_event(std::string_view event, const Json& payload) {
  std::string script = event_script(event, payload);
  run_on_main([this, script = std::move(script)] { eval_impl(script); });
}

}  // namespace tolvar
