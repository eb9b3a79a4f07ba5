/*
 * Performs the page's HTTP requests with libsoup on one private thread that runs its own GLib main
 * loop. The public methods post closures to that thread, where each request lives as an Entry
 * found by its id. An entry goes through start_hop and on_sent, round again through follow for
 * each redirect, and then to answer_head; after that pump_reads and on_read serve the queued reads
 * one at a time. Asynchronous operations carry the id instead of a pointer, because the entry may
 * be closed before they finish. Closing an entry frees it, so nothing may touch it afterwards.
 */
#include "os/http_fetch.h"

#include <libsoup/soup.h>

#include "base/config.h"
#include "os/main_loop.h"

#include <atomic>
#include <cctype>
#include <deque>
#include <optional>
#include <map>
#include <thread>

namespace tolvar {
namespace {

constexpr const char* kCancelled = "The request was cancelled.";
// How libsoup itself reads http URLs; the hop check must read them the same way.
constexpr GUriFlags kSoupUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// Header names and methods must pass this: "X-Id" does, while "X Id" fails at the space and an
// empty name fails at once.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              marks.find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool same_name(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

// The method as a browser's fetch sends it: the common ones upper-cased, the rest as given.
Result<std::string> normalise_method(std::string_view method) {
  if (!is_token(method))
    return Result<std::string>::fail("The request method " + std::string(method) +
                                     " is not valid.");
  // Tested in upper case, so "connect" is refused as well. "get" comes out as "GET", while "patch"
  // is not in the list below and stays "patch".
  std::string up = upper(method);
  if (up == "CONNECT" || up == "TRACE" || up == "TRACK")
    return Result<std::string>::fail("The request method " + up + " is not allowed.");
  for (const char* common : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"})
    if (up == common) return up;
  return std::string(method);
}

// The port is always written out, so two origins are equal only when scheme, host and port all
// agree.
std::string origin_of(const UrlParts& u) {
  return u.scheme + "://" + u.host + ":" + std::to_string(effective_port(u));
}

// Parses the URL the way libsoup does and makes sure it names the same host and port the scope
// judged, so no difference between the two readers can widen the scope.
GUri* parse_for_soup(const std::string& url, const UrlParts& judged, std::string& error) {
  GError* err = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), kSoupUriFlags, &err);
  if (uri == nullptr) {
    error = std::string("The address is not a valid URL: ") + err->message + ".";
    g_error_free(err);
    return nullptr;
  }
  auto lower = [](const char* text) {
    std::string out = text ? text : "";
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  // The path is left empty because only scheme, host and port are compared. Both names are
  // lower-cased, as the comparison is exact.
  UrlParts seen{lower(g_uri_get_scheme(uri)), lower(g_uri_get_host(uri)), g_uri_get_port(uri), ""};
  if (seen.scheme != judged.scheme || seen.host != judged.host ||
      effective_port(seen) != effective_port(judged) || g_uri_get_userinfo(uri) != nullptr) {
    // A URL with user information also ends here, even when host and port agree.
    error = scope_refusal(url);
    g_uri_unref(uri);
    return nullptr;
  }
  // The caller owns the returned GUri. On null, error holds the sentence to report.
  return uri;
}

}  // namespace

std::string unknown_request(std::uint64_t id) {
  return "The request " + std::to_string(id) + " is not open.";
}

// The state behind HttpFetch. The client's thread uses it through a raw pointer, which stays valid
// because ~HttpFetch joins that thread before impl_ is destroyed.
struct HttpFetch::Impl {
  // One request from open() until it is closed. head has three states: empty while the answer is
  // awaited, a value once the final response is in, or a failure waiting to be collected.
  struct Entry {
    std::uint64_t id = 0;
    FetchRequest request;  // the current hop's method, URL, headers and body
    UrlParts parts;        // of request.url
    int redirects = 0;
    GCancellable* cancellable = g_cancellable_new();
    SoupMessage* message = nullptr;
    GInputStream* stream = nullptr;
    std::optional<Result<FetchHead>> head;  // set once the last hop answered or the request failed
    std::vector<std::function<void(Result<FetchHead>)>> head_waiters;
    std::deque<std::function<void(Result<BodyChunk>)>> read_waiters;
    // True while a read is in flight; a GInputStream allows only one pending operation at a time.
    bool reading = false;

    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() {
      // Cancel first, so a read still in flight ends instead of holding the connection.
      g_cancellable_cancel(cancellable);
      if (stream != nullptr) g_object_unref(stream);
      if (message != nullptr) g_object_unref(message);
      g_object_unref(cancellable);
    }
  };

  Options options;
  GMainContext* context = nullptr;  // owned; iterated only by `thread`
  GMainLoop* loop = nullptr;        // owned
  SoupSession* session = nullptr;   // created, used and freed on `thread` only
  std::map<std::string, SoupSession*> loopback_sessions;  // the same, one per mapped host name
  std::thread thread;
  std::atomic<std::uint64_t> next_id{1};
  // Raised by open() on the caller's thread and lowered by close() on the client's, hence atomic.
  std::atomic<std::size_t> open{0};
  std::map<std::uint64_t, std::unique_ptr<Entry>> entries;  // touched on `thread` only

  GTlsDatabase* trusted = nullptr;  // owned; the injected trust store, when one was given
  std::string setup_error;          // when set, every request is refused with it

  explicit Impl(Options o) : options(std::move(o)) {
    if (!options.trusted_ca_file.empty()) {
      GError* err = nullptr;
      trusted = g_tls_file_database_new(options.trusted_ca_file.c_str(), &err);
      if (trusted == nullptr) {
        // Never fall back to another store than the one asked for.
        setup_error = std::string("The certificates to trust could not be read: ") +
                      err->message + ".";
        g_error_free(err);
      }
    }
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    // Started last, because run() uses the context, the loop and the trust store set up above.
    thread = std::thread([this] { run(); });
  }

  void run() {
    // GLib delivers asynchronous results to the context that is the thread's default when the
    // operation starts, so this comes before any session exists.
    g_main_context_push_thread_default(context);
    // No session User-Agent: libsoup would put it over the page's own (see start_hop).
    session = soup_session_new();
    if (trusted != nullptr) soup_session_set_tls_database(session, trusted);
    for (const auto& [name, port] : options.loopback_hosts) {
      GSocketConnectable* local = g_network_address_new("127.0.0.1", static_cast<guint16>(port));
      // The session connects to this address whatever host the URL names; start_hop picks it by
      // the host of the current hop.
      SoupSession* mapped = soup_session_new_with_options("remote-connectable", local, nullptr);
      g_object_unref(local);
      if (trusted != nullptr) soup_session_set_tls_database(mapped, trusted);
      loopback_sessions[name] = mapped;
    }
    // Blocks until ~HttpFetch quits the loop.
    g_main_loop_run(loop);
    // Entries are gone; let the cancelled operations finish so their objects are freed.
    soup_session_abort(session);
    for (auto& [name, mapped] : loopback_sessions) soup_session_abort(mapped);
    while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
    g_object_unref(session);
    for (auto& [name, mapped] : loopback_sessions) g_object_unref(mapped);
    loopback_sessions.clear();
    while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
    g_main_context_pop_thread_default(context);
  }

  // Queues fn onto the client's thread.
  void post(std::function<void()> fn) { run_on_context(context, std::move(fn)); }

  // Null for an id that was closed or never given, which callbacks arriving late rely on.
  Entry* find(std::uint64_t id) {
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : it->second.get();
  }

  void close(std::uint64_t id) {
    // Lowers the count only when an entry was really removed, so closing twice is harmless.
    // References to the entry dangle after this.
    if (entries.erase(id) != 0) --open;
  }

  // Ends the request with a failure: waiting callbacks get it; when nobody waits yet, the entry
  // keeps it for the first one who asks.
  void fail(Entry& e, const std::string& message) {
    e.head = Result<FetchHead>::fail(message);
    if (e.head_waiters.empty() && e.read_waiters.empty()) {
      // The entry stays in the map, and still counts as open, until head(), read() or cancel()
      // comes for it.
      g_cancellable_cancel(e.cancellable);
      return;
    }
    deliver_failure_and_close(e, message);
  }

  void deliver_failure_and_close(Entry& e, const std::string& message) {
    // The callbacks are moved out first because close() destroys the entry that holds them. They
    // run with the request already gone from the map.
    auto heads = std::move(e.head_waiters);
    auto reads = std::move(e.read_waiters);
    close(e.id);  // e is gone from here on
    for (auto& w : heads) w(Result<FetchHead>::fail(message));
    for (auto& w : reads) w(Result<BodyChunk>::fail(message));
  }

  // Sends the current hop. request.url and parts must describe the same address, since
  // parse_for_soup compares them and a mismatch fails the request.
  void start_hop(Entry& e) {
    std::string error;
    GUri* uri = parse_for_soup(e.request.url, e.parts, error);
    if (uri == nullptr) return fail(e, error);
    if (e.message != nullptr) g_object_unref(e.message);
    e.message = soup_message_new_from_uri(e.request.method.c_str(), uri);
    g_uri_unref(uri);
    // Each hop is judged here before it is followed.
    soup_message_add_flags(e.message, SOUP_MESSAGE_NO_REDIRECT);
    if (e.request.has_body) {
      GBytes* bytes = g_bytes_new(e.request.body.data(), e.request.body.size());
      // No content type is passed here; the request's own headers, appended below, carry one if it
      // was given.
      soup_message_set_request_body_from_bytes(e.message, nullptr, bytes);
      g_bytes_unref(bytes);
    }
    SoupMessageHeaders* headers = soup_message_get_request_headers(e.message);
    for (const auto& [name, value] : e.request.headers)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The product's own agent string is a default, used only when the request names none.
    if (soup_message_headers_get_one(headers, "User-Agent") == nullptr) {
      const std::string agent = std::string(config::kProductName) + "/" + config::kVersion;
      soup_message_headers_append(headers, "User-Agent", agent.c_str());
    }
    // Freed by the completion callback, which runs exactly once, also after a cancellation.
    struct Ctx {
      Impl* impl;
      std::uint64_t id;
    };
    auto mapped = loopback_sessions.find(e.parts.host);
    soup_session_send_async(
        mapped == loopback_sessions.end() ? session : mapped->second, e.message, G_PRIORITY_DEFAULT, e.cancellable,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Ctx> ctx(static_cast<Ctx*>(data));
          GError* err = nullptr;
          GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), res, &err);
          ctx->impl->on_sent(ctx->id, stream, err);
        },
        new Ctx{this, e.id});
  }

  // Owns whichever of stream and err is set, so each path must store or free it.
  void on_sent(std::uint64_t id, GInputStream* stream, GError* err) {
    Entry* e = find(id);
    if (e == nullptr || e->head) {  // cancelled meanwhile
      if (stream != nullptr) g_object_unref(stream);
      if (err != nullptr) g_error_free(err);
      return;
    }
    if (stream == nullptr) {
      std::string message = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                                ? kCancelled
                                : "The request to " + e->parts.host + " failed: " + err->message;
      g_error_free(err);
      return fail(*e, message);
    }
    if (e->stream != nullptr) g_object_unref(e->stream);
    e->stream = stream;
    guint status = soup_message_get_status(e->message);
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(e->message), "Location");
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 ||
                    status == 308;
    // A redirect status without a Location is handed to the caller as an ordinary answer, as is a
    // 304, which is not in the list.
    if (redirect && location != nullptr) return follow(*e, location, status);
    answer_head(*e);
  }

  // Turns the entry into its next hop. location points into the headers of e.message, so it has to
  // be used before start_hop releases that message.
  void follow(Entry& e, const char* location, guint status) {
    // The redirect's own body is of no interest.
    g_input_stream_close_async(e.stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
    // The pending close holds its own reference to the stream.
    g_object_unref(e.stream);
    e.stream = nullptr;
    // With a limit of 20, the twentieth redirect is still followed and the twenty-first fails.
    if (++e.redirects > options.max_redirects) return fail(e, "There were too many redirects.");
    GError* err = nullptr;
    char* next = g_uri_resolve_relative(e.request.url.c_str(), location, kSoupUriFlags, &err);
    if (next == nullptr) {
      g_error_free(err);
      return fail(e, "The server redirected to an address that is not a valid URL.");
    }
    std::string url = next;
    g_free(next);
    auto parts = parse_url(url);
    // Judged before anything is sent to the new address; a refused hop ends the request.
    if (!parts || !options.scope.allows(*parts)) return fail(e, scope_refusal(url));

    FetchRequest& r = e.request;
    // A POST answered with 302 goes on as a GET without its body, and so does a PUT answered with
    // 303. A PUT answered with 302, or any method with 307 or 308, keeps both method and body.
    bool to_get = (status == 303 && r.method != "HEAD") ||
                  ((status == 301 || status == 302) && r.method == "POST");
    // Headers are erased from the entry itself, so one dropped at this hop stays dropped, even if
    // a later redirect leads back to the first origin.
    auto drop = [&r](std::initializer_list<const char*> names) {
      std::erase_if(r.headers, [&](const auto& h) {
        for (const char* n : names)
          if (same_name(h.first, n)) return true;
        return false;
      });
    };
    if (to_get) {
      r.method = "GET";
      r.body.clear();
      r.has_body = false;
      // These describe the body that was just removed.
      drop({"Content-Type", "Content-Encoding", "Content-Language", "Content-Location",
            "Content-Length"});
    }
    // Credentials meant for one origin never travel to another.
    if (origin_of(*parts) != origin_of(e.parts))
      drop({"Authorization", "Cookie", "Proxy-Authorization"});
    // The origins were compared above while e.parts still held the old address. URL and parts are
    // now replaced together, as start_hop expects.
    r.url = std::move(url);
    e.parts = std::move(parts).value();
    start_hop(e);
  }

  void answer_head(Entry& e) {
    FetchHead head;
    head.status = static_cast<int>(soup_message_get_status(e.message));
    if (const char* reason = soup_message_get_reason_phrase(e.message)) head.status_text = reason;
    head.url = e.request.url;
    // Called once per header value, so a repeated name such as Set-Cookie gives several pairs.
    soup_message_headers_foreach(
        soup_message_get_response_headers(e.message),
        [](const char* name, const char* value, gpointer data) {
          static_cast<HeaderList*>(data)->emplace_back(name, value);
        },
        &head.headers);
    // Stored before the callbacks run and kept afterwards, so later head() calls get the same
    // answer.
    e.head = head;
    auto waiters = std::move(e.head_waiters);
    for (auto& w : waiters) w(head);
    // Reads asked for before the head arrived have been waiting for this call.
    pump_reads(e);
  }

  void pump_reads(Entry& e) {
    // May be called at any time: it starts a read only when none is in flight, someone waits and
    // the head has succeeded. Otherwise a later call picks the work up.
    if (e.reading || e.read_waiters.empty() || !e.head || !e.head->ok()) return;
    e.reading = true;
    struct Ctx {
      Impl* impl;
      std::uint64_t id;
    };
    // chunk_size is an upper limit; a read may return fewer bytes before the body ends.
    g_input_stream_read_bytes_async(
        e.stream, options.chunk_size, G_PRIORITY_DEFAULT, e.cancellable,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Ctx> ctx(static_cast<Ctx*>(data));
          GError* err = nullptr;
          GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, &err);
          ctx->impl->on_read(ctx->id, bytes, err);
        },
        new Ctx{this, e.id});
  }

  void on_read(std::uint64_t id, GBytes* bytes, GError* err) {
    Entry* e = find(id);
    // The request was closed while this read was in flight, and its callbacks were answered then.
    if (e == nullptr) {
      if (bytes != nullptr) g_bytes_unref(bytes);
      if (err != nullptr) g_error_free(err);
      return;
    }
    e->reading = false;
    if (bytes == nullptr) {
      std::string message = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                                ? kCancelled
                                : "Reading the answer from " + e->parts.host +
                                      " failed: " + err->message;
      g_error_free(err);
      // One failed read ends the whole request, so the reads queued behind it fail with the same
      // message.
      return deliver_failure_and_close(*e, message);
    }
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    BodyChunk chunk;
    chunk.bytes.assign(data ? data : "", size);
    g_bytes_unref(bytes);
    // For a GInputStream, zero bytes is the end of the stream, not an empty piece.
    chunk.done = size == 0;
    // The queue cannot be empty here: pump_reads started with a waiter in it, and waiters leave it
    // only here or when their entry is closed.
    auto waiter = std::move(e->read_waiters.front());
    e->read_waiters.pop_front();
    // With three reads queued on a body that fits in one chunk, the first gets the bytes, the
    // second gets done and the third is told that the request is not open.
    if (chunk.done) {
      auto rest = std::move(e->read_waiters);
      close(id);
      waiter(chunk);
      for (auto& w : rest) w(Result<BodyChunk>::fail(unknown_request(id)));
      return;
    }
    waiter(std::move(chunk));
    // Looked up again by id, since e must not be used if the request was closed during the
    // callback.
    if (Entry* still = find(id)) pump_reads(*still);
  }

  // Runs on the thread: the waiting callbacks learn of the cancellation, the entry goes.
  void cancel_now(std::uint64_t id) {
    Entry* e = find(id);
    if (e == nullptr) return;
    deliver_failure_and_close(*e, kCancelled);
  }
};

HttpFetch::HttpFetch(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpFetch::~HttpFetch() {
  Impl* impl = impl_.get();
  impl->post([impl] {
    // The ids are copied first because cancel_now erases from the map, which would invalidate the
    // loop's iterator.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, _] : impl->entries) ids.push_back(id);
    for (auto id : ids) impl->cancel_now(id);
    g_main_loop_quit(impl->loop);
  });
  // run() still uses the loop, the context and the sessions while it winds down, so they are
  // released only after the join.
  impl->thread.join();
  if (impl->trusted != nullptr) g_object_unref(impl->trusted);
  g_main_loop_unref(impl->loop);
  g_main_context_unref(impl->context);
}

// The checks run on the caller's thread, so a refusal is returned directly and uses up no id.
Result<std::uint64_t> HttpFetch::open(FetchRequest request) {
  if (!impl_->setup_error.empty()) return Result<std::uint64_t>::fail(impl_->setup_error);
  auto method = normalise_method(request.method);
  if (!method) return Result<std::uint64_t>::fail(method.error());
  // Stored in its normalised form, which the GET and HEAD check below relies on: "get" with a body
  // is refused too.
  request.method = std::move(method).value();
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name))
      return Result<std::uint64_t>::fail("The header name " + name + " is not valid.");
    // The explicit length 3 makes the NUL part of the searched set; without it the literal would
    // end before the NUL.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return Result<std::uint64_t>::fail("The value of the header " + name +
                                         " holds a line break or a NUL character.");
  }
  auto parts = parse_url(request.url);
  if (!parts) return Result<std::uint64_t>::fail(parts.error());
  if (!impl_->options.scope.allows(*parts))
    return Result<std::uint64_t>::fail(scope_refusal(request.url));
  if (request.has_body && (request.method == "GET" || request.method == "HEAD"))
    return Result<std::uint64_t>::fail("A " + request.method + " request cannot have a body.");

  std::uint64_t id = impl_->next_id++;
  // Counted before the entry exists, so the close() that lowers the count cannot come first.
  ++impl_->open;
  Impl* impl = impl_.get();
  impl->post([impl, id, request = std::move(request), parts = std::move(parts).value()]() mutable {
    auto entry = std::make_unique<Impl::Entry>();
    entry->id = id;
    entry->request = std::move(request);
    entry->parts = std::move(parts);
    // Still valid after the move below, because the map owns the entry through a pointer and the
    // object itself does not move.
    Impl::Entry& e = *entry;
    impl->entries.emplace(id, std::move(entry));
    impl->start_hop(e);
  });
  return id;
}

void HttpFetch::head(std::uint64_t id, std::function<void(Result<FetchHead>)> done) {
  Impl* impl = impl_.get();
  impl->post([impl, id, done = std::move(done)]() mutable {
    Impl::Entry* e = impl->find(id);
    if (e == nullptr) return done(Result<FetchHead>::fail(unknown_request(id)));
    // Kept until answer_head or a failure calls it.
    if (!e->head) return e->head_waiters.push_back(std::move(done));
    if (!e->head->ok()) {
      std::string message = e->head->error();
      // The first caller to ask collects the stored failure and closes the request; later ones are
      // told that it is not open.
      impl->close(id);
      return done(Result<FetchHead>::fail(message));
    }
    // A successful head leaves the request open for its body, so it can be asked for again.
    done(*e->head);
  });
}

void HttpFetch::read(std::uint64_t id, std::function<void(Result<BodyChunk>)> done) {
  Impl* impl = impl_.get();
  impl->post([impl, id, done = std::move(done)]() mutable {
    Impl::Entry* e = impl->find(id);
    if (e == nullptr) return done(Result<BodyChunk>::fail(unknown_request(id)));
    if (e->head && !e->head->ok()) {
      std::string message = e->head->error();
      impl->close(id);
      return done(Result<BodyChunk>::fail(message));
    }
    // Queued first, then pumped: before the head has arrived pump_reads does nothing and the
    // callback simply waits.
    e->read_waiters.push_back(std::move(done));
    impl->pump_reads(*e);
  });
}

void HttpFetch::cancel(std::uint64_t id) {
  Impl* impl = impl_.get();
  impl->post([impl, id] { impl->cancel_now(id); });
}

void HttpFetch::cancel_body(std::uint64_t id) { cancel(id); }

// Includes requests whose entry has not been created yet, and failed ones that nobody has
// collected.
std::size_t HttpFetch::open_count() const { return impl_->open.load(); }

}  // namespace tolvar
