/*
 * Turns a granted page call into work on requests, notifications, keys, events or program facts,
 * and answers it. dispatch_plugin checks the grant before it reads arguments, splits the name,
 * parses the JSON once into PluginArgs and passes both to that plugin's handler. A bool handler
 * returns true once it has taken charge of the answer, even a failure, so the dispatcher replies
 * only for what none took; the http handler answers by itself. Some answers come after the
 * dispatcher has returned, so those paths keep a copy of the reply. The fetcher, the key grabs and
 * the listener counter live in one shared PluginHost.
 */
#include "shell/plugins.h"

#include <glib.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "base/config.h"
#include "base/http_scope.h"
#include "core/args.h"
#include "core/json_node.h"
#include "os/http_fetch.h"
#include "os/notify.h"
#include "os/shortcut.h"
#include "shell/capability.h"

namespace tolvar {
namespace {

// The plugins' state, one for the process. Deliberately never freed: the fetch thread may still
// be finishing a request when the main loop has ended, and the X grabs go with the process.
struct PluginHost {
  std::once_flag http_once;
  std::unique_ptr<HttpFetch> http;  // made on first use
  GlobalShortcuts shortcuts;        // main loop only
  std::atomic<std::int64_t> next_listener{1};

  // Builds the fetcher on the first http call and gives that same one to later calls; call_once
  // keeps two threads from building it twice. The environment is read at that moment, so changing
  // it afterwards has no effect.
  HttpFetch& fetch() {
    std::call_once(http_once, [this] {
      HttpFetch::Options options;
      auto test_switch = fetch_test_switch(std::getenv);
      // The fixed list was checked when built; only the switch's origin can be new here.
      auto scope = HttpScope::from_patterns(test_switch.patterns);
      // A switch whose patterns give no valid scope falls back to fetch_scope(), so the fetcher
      // has a scope in either case.
      options.scope = scope ? std::move(scope).value() : fetch_scope();
      options.trusted_ca_file = std::move(test_switch.trusted_ca_file);
      options.loopback_hosts = std::move(test_switch.loopback_hosts);
      http = std::make_unique<HttpFetch>(std::move(options));
    });
    return *http;
  }
};

// Created on the first call. Initialising a local static is safe against concurrent callers, and
// as the static is a bare pointer, no destructor runs at exit.
PluginHost& host() {
  static PluginHost* h = new PluginHost;
  return *h;
}

// Reads the keys of one plugin call, with the named commands' wording for a bad key.
class PluginArgs {
 public:
  // Fails only when the argument text is not readable JSON; keys are checked later, one by one, as
  // a handler asks for them. Empty text counts as an empty object, so commands without arguments
  // can be called with nothing.
  static Result<PluginArgs> parse(const Call& call) {
    PluginArgs a;
    a.command_ = call.name;
    if (call.bytes_payload) return a;
    auto root = parse_json_node(call.args.empty() ? "{}" : call.args);
    if (!root) return Result<PluginArgs>::fail(call.name + ": " + root.error());
    a.root_ = std::move(root).value();
    return a;
  }

  const JsonNode* find(std::string_view key) const { return root_.find(key); }

  // For a required key: only an absent one is reported as missing. A null is present, so it goes
  // to read_text like other values.
  Result<std::string> text(std::string_view key) const {
    const JsonNode* n = find(key);
    if (n == nullptr) return fail<std::string>(key, missing(key));
    return wrap(key, read_text(*n));
  }
  // Absent or null gives the fallback.
  Result<std::string> text_or(std::string_view key, std::string fallback) const {
    const JsonNode* n = find(key);
    if (n == nullptr || n->kind == JsonNode::Kind::null) return fallback;
    return wrap(key, read_text(*n));
  }
  // Keeps "no text" apart from an empty text, which the fallback form above cannot do.
  Result<std::optional<std::string>> text_or_null(std::string_view key) const {
    const JsonNode* n = find(key);
    if (n == nullptr || n->kind == JsonNode::Kind::null) return std::optional<std::string>();
    auto t = read_text(*n);
    if (!t) return fail<std::optional<std::string>>(key, t.error());
    return std::optional<std::string>(std::move(t).value());
  }
  Result<std::int64_t> integer(std::string_view key) const {
    const JsonNode* n = find(key);
    if (n == nullptr) return fail<std::int64_t>(key, missing(key));
    return wrap(key, read_i64(*n));
  }
  Result<std::vector<std::string>> texts(std::string_view key) const {
    const JsonNode* n = find(key);
    if (n == nullptr) return fail<std::vector<std::string>>(key, missing(key));
    return wrap(key, read_texts(*n));
  }
  // [[name, value], ...] or {name: value, ...}; absent or null is none.
  Result<HeaderList> headers(std::string_view key) const {
    HeaderList out;
    const JsonNode* n = find(key);
    if (n == nullptr || n->kind == JsonNode::Kind::null) return out;
    if (n->kind == JsonNode::Kind::object) {
      for (const auto& [name, value] : n->members) {
        auto v = read_text(value);
        if (!v) return fail<HeaderList>(key, v.error());
        out.emplace_back(name, std::move(v).value());
      }
      return out;
    }
    if (n->kind != JsonNode::Kind::array)
      return fail<HeaderList>(key, reason::invalid_type(*n, "a sequence"));
    for (const auto& pair : n->items) {
      if (pair.kind != JsonNode::Kind::array)
        return fail<HeaderList>(key, reason::invalid_type(pair, "a tuple of size 2"));
      if (pair.items.size() != 2)
        return fail<HeaderList>(
            key, reason::invalid_length(pair.items.size(), "a tuple of size 2"));
      auto name = read_text(pair.items[0]);
      if (!name) return fail<HeaderList>(key, name.error());
      auto value = read_text(pair.items[1]);
      if (!value) return fail<HeaderList>(key, value.error());
      out.emplace_back(std::move(name).value(), std::move(value).value());
    }
    return out;
  }

 private:
  // command_ is the full call name, so a fetch without its address gives the reason "command
  // plugin:http|fetch missing required key url".
  std::string missing(std::string_view key) const {
    return "command " + command_ + " missing required key " + std::string(key);
  }
  template <class T>
  Result<T> fail(std::string_view key, const std::string& why) const {
    return Result<T>::fail("invalid args `" + std::string(key) + "` for command `" + command_ +
                           "`: " + why);
  }
  // Passes a good value through and puts the key and command in front of a bad one's reason. T is
  // deduced from the argument, so the readers need not name it.
  template <class T>
  Result<T> wrap(std::string_view key, Result<T> r) const {
    if (!r) return fail<T>(key, r.error());
    return r;
  }

  std::string command_;
  JsonNode root_;  // null when the call carried bytes: every key is then missing
};

// Unwraps a read argument or answers the call with its failure.
#define TAKE(var, expr)                                                   \
  auto var##_read = (expr);                                               \
  if (!var##_read) return call.reply(Result<Json>::fail(var##_read.error())); \
  auto var = std::move(var##_read).value()

// GLib allocates the text, so it is copied and then released with g_free. Zero bytes give an empty
// text.
std::string base64(const std::string& bytes) {
  char* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = text;
  g_free(text);
  return out;
}

// A list of pairs rather than an object, because a response may repeat a header name and an object
// would hold one value for each name.
Json header_pairs(const HeaderList& headers) {
  Json out = Json::array();
  for (const auto& [name, value] : headers) out.push_back(Json::array({name, value}));
  return out;
}

// Bytes are taken as unsigned because std::isalnum is undefined for negative values, which a plain
// char can hold for non-ASCII text. "a:b/c" passes; "a b" does not.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

Result<std::string> event_name(const PluginArgs& args, const std::string& command) {
  auto name = args.text("event");
  if (name && !valid_event_name(*name))
    return Result<std::string>::fail("invalid args `event` for command `" + command +
                                     "`: Event name must include only alphanumeric characters, "
                                     "`-`, `/`, `:` and `_`.");
  return name;
}

// fetch yields a request id, and the other commands work on such an id, so rid is read once for
// all of them after the fetch branch.
void http_call(const std::string& command, const PluginArgs& args, Call& call) {
  HttpFetch& fetch = host().fetch();
  // Copied because the callbacks below may run after this function has returned, when the caller's
  // Call is gone.
  Reply reply = call.reply;
  if (command == "fetch") {
    TAKE(url, args.text("url"));
    TAKE(method, args.text_or("method", "GET"));
    TAKE(headers, args.headers("headers"));
    TAKE(body, args.text_or_null("body"));
    FetchRequest request;
    request.url = std::move(url);
    request.method = std::move(method);
    request.headers = std::move(headers);
    // Set apart from the text so that an empty body still counts as a body, while an absent or
    // null one does not.
    request.has_body = body.has_value();
    if (body) request.body = std::move(*body);
    auto id = fetch.open(std::move(request));
    if (!id) return reply(Result<Json>::fail(id.error()));
    return reply(Json(*id));
  }
  TAKE(rid, args.integer("rid"));
  // Must come before the cast: -1 would turn into 18446744073709551615 and be looked up as an id.
  if (rid < 0)
    return reply(Result<Json>::fail("The request " + std::to_string(rid) + " is not open."));
  auto id = static_cast<std::uint64_t>(rid);
  if (command == "fetch_send") {
    return fetch.head(id, [reply](Result<FetchHead> head) {
      if (!head) return reply(Result<Json>::fail(head.error()));
      reply(Json{{"status", head->status},
                 {"statusText", head->status_text},
                 {"url", head->url},
                 {"headers", header_pairs(head->headers)}});
    });
  }
  if (command == "fetch_read_body") {
    return fetch.read(id, [reply](Result<BodyChunk> chunk) {
      if (!chunk) return reply(Result<Json>::fail(chunk.error()));
      reply(Json{{"data", base64(chunk->bytes)}, {"done", chunk->done}});
    });
  }
  // Whatever command was not matched above ends in cancel_body, so a newly granted http command
  // needs its own branch before this point.
  if (command == "fetch_cancel") fetch.cancel(id);
  else fetch.cancel_body(id);
  reply(Json(nullptr));
}

// Notifications wait on the session bus, so they run on the pool.
bool notification_call(AppState& app, const std::string& command, const PluginArgs& args,
                       Call& call) {
  Reply reply = call.reply;
  if (command == "permission_state" || command == "request_permission") {
    app.pool.spawn([reply] { reply(Json(permission_text(notify_permission()))); });
    return true;
  }
  if (command == "is_permission_granted") {
    app.pool.spawn([reply] { reply(Json(notify_permission() == NotifyPermission::granted)); });
    return true;
  }
  if (command == "notify") {
    auto title = args.text("title");
    if (!title) return reply(Result<Json>::fail(title.error())), true;
    auto body = args.text_or("body", "");
    if (!body) return reply(Result<Json>::fail(body.error())), true;
    // The texts are captured by value, since args does not outlive the dispatch but the task may.
    app.pool.spawn([reply, title = *title, body = *body] {
      auto shown = show_notification(title, body);
      if (!shown) return reply(Result<Json>::fail(shown.error()));
      reply(Json(nullptr));
    });
    return true;
  }
  return false;
}

bool shortcut_call(AppState& app, const std::string& command, const PluginArgs& args,
                   Call& call) {
  GlobalShortcuts& shortcuts = host().shortcuts;
  Reply reply = call.reply;
  if (command == "register") {
    auto list = args.texts("shortcuts");
    if (!list) return reply(Result<Json>::fail(list.error())), true;
    // Holds what this call alone has added. With A and B added and C failing, A and B are removed
    // again, while shortcuts from earlier calls stay.
    std::vector<std::string> taken;
    for (const auto& accelerator : *list) {
      AppState* a = &app;
      // The accelerator is copied into the handler because the list ends with this call, while key
      // presses come later. The shell is looked up at each press, as it may be gone by then.
      auto added = shortcuts.add(accelerator, [a, accelerator] {
        if (a->shell != nullptr)
          a->shell->emit(kShortcutEvent, Json{{"shortcut", accelerator}, {"state", "Pressed"}});
      });
      if (!added) {
        for (const auto& t : taken) shortcuts.remove(t);
        return reply(Result<Json>::fail(added.error())), true;
      }
      taken.push_back(accelerator);
    }
    return reply(Json(nullptr)), true;
  }
  if (command == "unregister") {
    // The whole list is read before anything is removed, so one mistyped entry leaves the
    // registrations as they were.
    auto list = args.texts("shortcuts");
    if (!list) return reply(Result<Json>::fail(list.error())), true;
    for (const auto& accelerator : *list) shortcuts.remove(accelerator);
    return reply(Json(nullptr)), true;
  }
  if (command == "unregister_all") {
    shortcuts.clear();
    return reply(Json(nullptr)), true;
  }
  if (command == "is_registered") {
    auto one = args.text("shortcut");
    if (!one) return reply(Result<Json>::fail(one.error())), true;
    return reply(Json(shortcuts.contains(*one))), true;
  }
  return false;
}

bool event_call(AppState& app, const std::string& command, const PluginArgs& args, Call& call) {
  Reply reply = call.reply;
  // Checked before the command is looked at, so each event command needs a valid event name,
  // unlisten included.
  auto name = event_name(args, call.name);
  if (!name) return reply(Result<Json>::fail(name.error())), true;
  // Ids count up from 1 and are not reused: the first call gets 1, the next 2. Nothing else is
  // stored for a listener.
  if (command == "listen") return reply(Json(host().next_listener++)), true;
  if (command == "unlisten") {
    // The id is checked for its type only; with no listener stored, there is nothing to remove.
    auto id = args.integer("eventId");
    if (!id) return reply(Result<Json>::fail(id.error())), true;
    return reply(Json(nullptr)), true;
  }
  if (command == "emit" || command == "emit_to") {
    if (command == "emit_to") {
      auto target = args.text("target");
      if (!target) return reply(Result<Json>::fail(target.error())), true;
      // Another target is no error: the call succeeds with null and delivers nothing.
      if (*target != config::kMainWindow) return reply(Json(nullptr)), true;
    }
    const JsonNode* payload = args.find("payload");
    // An absent payload is delivered as null. Without a shell the event is dropped and the call
    // still succeeds.
    if (app.shell != nullptr) app.shell->emit(*name, payload ? to_json(*payload) : Json(nullptr));
    return reply(Json(nullptr)), true;
  }
  return false;
}

bool app_call(const std::string& command, Call& call) {
  if (command == "name") return call.reply(Json(config::kProductName)), true;
  if (command == "version") return call.reply(Json(config::kVersion)), true;
  if (command == "identifier") return call.reply(Json(config::kIdentifier)), true;
  return false;
}

}  // namespace

// A name shorter than seven characters is simply compared as it is, since substr cuts at the end
// of the text.
bool is_plugin_call(std::string_view name) { return name.substr(0, 7) == "plugin:"; }

void dispatch_plugin(AppState& app, Call call) {
  if (!is_granted(call.name)) return call.reply(Result<Json>::fail(call.name + " not allowed"));
  // A granted name always has the form "plugin:<plugin>|<command>".
  std::string_view full = call.name;
  auto bar = full.find('|');
  // For "plugin:http|fetch" the bar is at 11, so four characters from 7 give "http" and the rest
  // from 12 gives "fetch".
  std::string plugin(full.substr(7, bar - 7));
  std::string command(full.substr(bar + 1));

  // Done for all plugins alike, so unreadable JSON is refused even for commands that use no
  // arguments.
  auto args = PluginArgs::parse(call);
  if (!args) return call.reply(Result<Json>::fail(args.error()));

  if (plugin == "http") return http_call(command, *args, call);
  bool handled = false;
  if (plugin == "notification") handled = notification_call(app, command, *args, call);
  else if (plugin == "global-shortcut") handled = shortcut_call(app, command, *args, call);
  else if (plugin == "event") handled = event_call(app, command, *args, call);
  else if (plugin == "app") handled = app_call(command, call);
  // Reached for an unknown plugin or a command its handler did not know. The handlers only copied
  // the reply, so call.reply is still usable here.
  if (!handled) call.reply(Result<Json>::fail(call.name + " is not available on this system."));
}

}  // namespace tolvar
