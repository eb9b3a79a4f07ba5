// The page's HTTP fetch against local HTTPS servers on 127.0.0.1, with certificates made for the
// test and trusted by that test's client only: the head, the body in chunks, redirects judged hop
// by hop, credentials kept from other origins, cancellation and the refusals before sending; and
// the window tests' switch that lets the fetch reach such a server.
#include <gtest/gtest.h>

#include <libsoup/soup.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <atomic>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "os/http_fetch.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;

// ---- certificates -------------------------------------------------------------------------

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  // The nodb call marks the context as having no configuration database, so each value must be
  // complete in itself and cannot refer to a section. Issuer and subject are both set because some
  // extensions are built from them.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  // A failed assert returns from this helper only. The test is marked as failed, but make_cert
  // carries on with a certificate that lacks the extension.
  ASSERT_NE(ext, nullptr);
  // The certificate takes a copy, at the end of its list (-1), so this function still owns ext and
  // frees it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Builds and signs a certificate that the caller must free. A null issuer gives a self-signed one:
// its own subject becomes the issuer name and its own key signs. With an issuer, issuer_key must
// be the private key that belongs to that issuer's certificate, or the chain will not verify.
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                long serial) {
  X509* cert = X509_new();
  // Versions count from zero, so 2 means X.509 v3, the first version that may carry the extensions
  // added below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago until a day from now. The hour back keeps small clock differences from
  // making the certificate look not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // For a self-signed certificate this copies the subject, so the CN entry must already have been
  // added to the name.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (ca) {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
    // TLS clients match the host against these names, so both forms are needed: origin() uses
    // localhost and loopback_origin() uses 127.0.0.1.
    add_ext(cert, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  // Signing comes last because the signature covers all the fields above; a field changed
  // afterwards would make it invalid.
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

// Writes whichever of the two is given and skips a null one, so certificate and key can go to
// separate files.
void write_pem(const fs::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  if (cert) PEM_write_X509(f, cert);
  // With no cipher the key is written unencrypted, which lets the server load it without a
  // passphrase.
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

// A CA of the test's own and a server certificate for "localhost" that it signed.
struct TestPki {
  fs::path dir;
  fs::path ca_file, cert_file, key_file;
  TestPki() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tolvar-fetch-XXXXXX";
    dir = mkdtemp(tmpl);
    ca_file = dir / "ca.pem";
    cert_file = dir / "server.pem";
    key_file = dir / "server.key";
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* key = EVP_EC_gen("P-256");
    // The CA must exist before the leaf, which takes its issuer name from this certificate and its
    // signature from ca_key. The serials 1 and 2 keep the two apart under one issuer name.
    X509* ca = make_cert(ca_key, "Tolvar test CA", nullptr, nullptr, true, 1);
    X509* leaf = make_cert(key, "localhost", ca, ca_key, false, 2);
    write_pem(ca_file, ca, nullptr);
    write_pem(cert_file, leaf, nullptr);
    write_pem(key_file, nullptr, key);
    // The servers and clients work from the PEM files, so the objects in memory are no longer
    // needed once those are written.
    X509_free(leaf);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
  }
  ~TestPki() { fs::remove_all(dir); }
};

// ---- server -------------------------------------------------------------------------------

// An HTTPS server on 127.0.0.1 with a few fixed paths, on a thread and main context of its own.
class LocalServer {
 public:
  // Starts the thread and blocks until run() reports a port, so port() and origin() are usable as
  // soon as the object exists. The promise lives in this stack frame, so run() must set it on each
  // way out and leave it alone afterwards. The thread starts in the body, when context_ and loop_
  // are already built.
  LocalServer(const TestPki& pki) : pki_(pki) {
    std::promise<int> started;
    auto port = started.get_future();
    thread_ = std::thread([this, &started] { run(started); });
    port_ = port.get();
  }
  ~LocalServer() {
    // The server thread holds the context, so the call is queued there and the quit happens inside
    // the running loop rather than on the test's thread.
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    // run() uses loop_ and context_ until it returns, so the join has to come before both are
    // released.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  int port() const { return port_; }
  std::string origin() const { return "https://localhost:" + std::to_string(port_); }
  std::string loopback_origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // Chunks "/endless" has sent, and whether its answer has ended (the client went away).
  std::atomic<int> endless_chunks{0};
  // Atomic, like the count above, because the handlers write on the server thread while the test
  // reads from its own.
  std::atomic<bool> endless_over{false};
  // Where "/to-other" sends the client.
  std::string other_origin;

 private:
  void run(std::promise<int>& started) {
    // libsoup attaches its sources to the thread's default context, so this must come before the
    // server is created and listens. loop_ runs the same context, which is how handle() ends up on
    // this thread.
    g_main_context_push_thread_default(context_);
    GError* err = nullptr;
    GTlsCertificate* cert =
        g_tls_certificate_new_from_files(pki_.cert_file.c_str(), pki_.key_file.c_str(), &err);
    if (cert == nullptr) {
      ADD_FAILURE() << err->message;
      // The constructor is blocked on this promise, so a failure must answer it too; port 0 stands
      // for no server.
      started.set_value(0);
      return;
    }
    SoupServer* server = soup_server_new("tls-certificate", cert, nullptr);
    g_object_unref(cert);
    // A null path registers the handler for all paths, which leaves the choice between them to
    // handle().
    soup_server_add_handler(server, nullptr, &LocalServer::handle, this, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system pick a free port, so the two servers of a test, and tests running
    // side by side, do not collide.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    if (!soup_server_listen(server, address, SOUP_SERVER_LISTEN_HTTPS, &err)) {
      ADD_FAILURE() << err->message;
      started.set_value(0);
      return;
    }
    g_object_unref(address);
    GSList* uris = soup_server_get_uris(server);
    // Asks the server for the port it really got. It is already listening, so a client that
    // connects before the loop below starts simply waits to be accepted.
    started.set_value(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    g_main_loop_run(loop_);
    // Shutting down stays on the server's own thread. The loop after it runs the sources that are
    // still ready, so their callbacks finish before the context is given up.
    soup_server_disconnect(server);
    g_object_unref(server);
    while (g_main_context_pending(context_)) g_main_context_iteration(context_, FALSE);
    g_main_context_pop_thread_default(context_);
  }

  // Runs on the server thread for each request. Paths are compared whole, and each branch sets an
  // answer, starts a stream or pauses the message; what matches nothing falls through to the 404
  // at the end.
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                     gpointer self_ptr) {
    auto* self = static_cast<LocalServer*>(self_ptr);
    std::string p = path;
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    // The target goes into Location unchanged, so a branch can send a relative address as well as
    // an absolute one.
    auto redirect = [&](int status, const std::string& to) {
      soup_message_headers_replace(out, "Location", to.c_str());
      soup_server_message_set_status(msg, status, nullptr);
    };
    auto text = [&](int status, const std::string& body) {
      soup_server_message_set_status(msg, status, nullptr);
      // Copied because the text is often a temporary, gone by the time libsoup writes the answer
      // after the handler has returned.
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, body.data(),
                                       body.size());
    };
    if (p == "/big") {
      soup_message_headers_replace(out, "X-Tolvar-Test", "big");
      return text(200, big_body());
    }
    if (p == "/echo") {
      // What arrived: method, the credentials headers, a custom header and the body.
      SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
      // A dash marks a header that did not arrive, which keeps it apart from one that arrived
      // empty.
      auto get = [in](const char* name) {
        const char* v = soup_message_headers_get_one(in, name);
        return std::string(v ? v : "-");
      };
      SoupMessageBody* body = soup_server_message_get_request_body(msg);
      // Without a request body the data pointer may be null, and std::string must not be built
      // from null.
      std::string received(body->data ? body->data : "", body->length);
      // The status 201 tells this answer from the 200 of other paths. A plain GET with no headers
      // set gives "GET|-|-|-|-|", with the empty body after the last bar.
      return text(201, std::string(soup_server_message_get_method(msg)) + "|" +
                           get("Authorization") + "|" + get("Cookie") + "|" + get("X-Custom") +
                           "|" + get("Content-Type") + "|" + received);
    }
    if (p == "/headers") {
      SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
      auto get = [in](const char* name) {
        // Reads the whole list, so a header sent twice comes back joined by a comma and fails the
        // comparison in the test.
        const char* v = soup_message_headers_get_list(in, name);
        return std::string(v ? v : "-");
      };
      return text(200, get("User-Agent") + "|" + get("Harvest-Account-Id"));
    }
    if (p == "/accept") {
      const char* accept =
          soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Accept");
      return text(200, accept ? accept : "-");
    }
    if (p == "/endless") {
      // A body that never ends: one more chunk each time the last one was written.
      soup_server_message_set_status(msg, 200, nullptr);
      // Chunked encoding needs no length up front, so the body can go on for as long as the client
      // reads.
      soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
      // The plus turns the lambda into a plain function pointer, which the signal needs and which
      // can also be called directly below.
      auto more = +[](SoupServerMessage* m, gpointer self_ptr) {
        auto* me = static_cast<LocalServer*>(self_ptr);
        ++me->endless_chunks;
        // Static storage outlives the handler, so SOUP_MEMORY_STATIC can hand out the same 16 KiB
        // each time without a copy.
        static const std::string chunk(16 * 1024, 'A');
        soup_message_body_append(soup_server_message_get_response_body(m), SOUP_MEMORY_STATIC,
                                 chunk.data(), chunk.size());
      };
      g_signal_connect(msg, "wrote-chunk", G_CALLBACK(more), self);
      // This signal also comes when the connection is lost midway, which is the only way this body
      // ends.
      g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer self_ptr) {
                         static_cast<LocalServer*>(self_ptr)->endless_over = true;
                       }),
                       self);
      // The first chunk has to be added by hand: "wrote-chunk" fires only after a chunk was
      // written, and each firing then adds the next.
      return more(msg, self);
    }
    if (p == "/to-echo") return redirect(302, "/echo");
    // Relative on purpose: "echo" resolved against "/see-other" gives "/echo", so this path also
    // tests how the client resolves Location.
    if (p == "/see-other") return redirect(303, "echo");
    if (p == "/temporary") return redirect(307, "/echo");
    if (p == "/to-other") return redirect(302, self->other_origin + "/echo");
    if (p == "/to-http")
      return redirect(302, "http://localhost:" + std::to_string(self->port_) + "/echo");
    if (p == "/loop") return redirect(302, "/loop");
    // A paused message gets no answer, so the client waits until it cancels or closes.
    if (p == "/hang") return soup_server_message_pause(msg);
    text(404, "not here");
  }

 public:
  static std::string big_body() {
    std::string body;
    // Numbered lines make a lost, doubled or swapped chunk visible in a comparison. The loop stops
    // at the first line that reaches the limit: 10,000 lines give 98,890 bytes and 101 more of 11
    // bytes each end at 100,001.
    for (int i = 0; body.size() < 100'000; ++i) body += "line " + std::to_string(i) + "\n";
    return body;
  }

 private:
  // Held by reference, so the TestPki must outlive the server, whose thread reads the certificate
  // files from it.
  const TestPki& pki_;
  GMainContext* context_ = g_main_context_new();
  // Built from context_, so it must stay declared after it; members are initialised in order of
  // declaration.
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  std::thread thread_;
  int port_ = 0;
};

// ---- helpers ------------------------------------------------------------------------------

// Waits for one callback of the client; the limit only keeps a broken build from hanging.
template <class T>
Result<T> await(const std::function<void(std::function<void(Result<T>)>)>& start) {
  // Shared because std::function needs a copyable callable and a promise can only be moved. It
  // also keeps the promise alive for a callback that comes after the wait has given up.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  // The callback has to run before start returns or on another thread, as this one blocks next. A
  // second call would throw, since a promise takes one value.
  start([promise](Result<T> r) { promise->set_value(std::move(r)); });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return Result<T>::fail("no answer");
  return future.get();
}

Result<FetchHead> head_of(HttpFetch& client, std::uint64_t id) {
  return await<FetchHead>([&](auto done) { client.head(id, std::move(done)); });
}

// The whole body, read chunk by chunk; counts the chunks.
Result<std::string> body_of(HttpFetch& client, std::uint64_t id, int* chunks = nullptr) {
  std::string body;
  for (;;) {
    // Each read is awaited before the next is asked for, so only one is open at a time. An error
    // midway replaces the part already collected.
    auto chunk = await<BodyChunk>([&](auto done) { client.read(id, std::move(done)); });
    if (!chunk) return Result<std::string>::fail(chunk.error());
    if (chunk->done) return body;
    // An empty chunk that is not the last would tell the reader nothing, so it counts as a
    // failure.
    EXPECT_FALSE(chunk->bytes.empty());
    body += chunk->bytes;
    if (chunks) ++*chunks;
  }
}

class HttpFetchTest : public ::testing::Test {
 protected:
  // Declared before the servers because they read its files while being constructed; destruction
  // runs in reverse, so the directory goes last. Each test gets a fresh CA and two fresh servers.
  TestPki pki;
  LocalServer server{pki};
  LocalServer other{pki};

  void SetUp() override {
    // The ports are known only once both servers are running, so the link is made here. It must
    // happen before the first request, because handle() reads this string on the server thread.
    server.other_origin = other.origin();
    other.other_origin = server.origin();
  }

  std::unique_ptr<HttpFetch> client(std::vector<std::string> patterns, bool trust = true) {
    HttpFetch::Options options{HttpScope::from_patterns(patterns).value(), "", 20, 4096, {}};
    // Without this the CA path stays empty, and the client has no reason to accept the servers'
    // certificates.
    if (trust) options.trusted_ca_file = pki.ca_file;
    return std::make_unique<HttpFetch>(std::move(options));
  }

  FetchRequest get(const std::string& url) {
    FetchRequest r;
    r.url = url;
    return r;
  }
};

// ---- tests --------------------------------------------------------------------------------

TEST_F(HttpFetchTest, FetchesTheHeadThenTheBodyInChunks) {
  auto c = client({server.origin() + "/*"});
  auto id = c->open(get(server.origin() + "/big"));
  ASSERT_TRUE(id) << id.error();
  auto head = head_of(*c, *id);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->status_text, "OK");
  EXPECT_EQ(head->url, server.origin() + "/big");
  bool custom = false;
  // The flag gathers over all headers, since their order and what else the server adds do not
  // matter here.
  for (const auto& [k, v] : head->headers) custom |= k == "X-Tolvar-Test" && v == "big";
  EXPECT_TRUE(custom);
  int chunks = 0;
  auto body = body_of(*c, *id, &chunks);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, LocalServer::big_body());
  EXPECT_GT(chunks, 1);
  // The last chunk closed the request.
  EXPECT_EQ(c->open_count(), 0u);
  auto again = await<BodyChunk>([&](auto done) { c->read(*id, std::move(done)); });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), unknown_request(*id));
}

TEST_F(HttpFetchTest, ErrorStatusIsAnOrdinaryAnswer) {
  auto c = client({server.origin() + "/*"});
  auto id = c->open(get(server.origin() + "/missing"));
  auto head = head_of(*c, *id);
  // A 404 is still a successful Result: failure is kept for requests that got no usable answer, so
  // the page can read the status and the body.
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 404);
  EXPECT_EQ(*body_of(*c, *id), "not here");
}

TEST_F(HttpFetchTest, RedirectsInsideTheScopeAreFollowed) {
  auto c = client({server.origin() + "/*"});
  static const struct {
    const char* path;
    const char* method;
    const char* echoed;  // what /echo saw
  } cases[] = {
      {"/to-echo", "GET", "GET|Bearer t|-|x|-|"},
      // 302 and 303 turn a POST into a GET without its body; 307 keeps both.
      {"/to-echo", "POST", "GET|Bearer t|-|x|-|"},
      {"/see-other", "POST", "GET|Bearer t|-|x|-|"},
      {"/temporary", "POST", "POST|Bearer t|-|x|application/json|{\"a\":1}"},
  };
  for (const auto& tc : cases) {
    FetchRequest r = get(server.origin() + tc.path);
    r.method = tc.method;
    r.headers = {{"Authorization", "Bearer t"}, {"X-Custom", "x"}};
    // Only a POST carries a body and its Content-Type. The dash expected after 302 and 303 shows
    // that the type is dropped along with the body.
    if (std::string(tc.method) == "POST") {
      r.headers.emplace_back("Content-Type", "application/json");
      r.body = "{\"a\":1}";
      r.has_body = true;
    }
    auto id = c->open(r);
    ASSERT_TRUE(id) << id.error();
    auto head = head_of(*c, *id);
    ASSERT_TRUE(head) << tc.path << ": " << head.error();
    EXPECT_EQ(head->status, 201) << tc.path;
    // The head reports the address that finally answered, not the one that was asked for.
    EXPECT_EQ(head->url, server.origin() + "/echo") << tc.path;
    EXPECT_EQ(*body_of(*c, *id), tc.echoed) << tc.path << " " << tc.method;
  }
}

TEST_F(HttpFetchTest, EveryRedirectHopIsJudgedByTheScope) {
  auto c = client({server.origin() + "/*"});
  static const struct {
    const char* path;
    const char* error_part;
  } cases[] = {
      {"/to-other", "may not connect to https://localhost:"},  // another origin
      {"/to-http", "may not connect to http://localhost:"},    // plain http, same host and port
      {"/loop", "There were too many redirects."},
  };
  for (const auto& tc : cases) {
    auto id = c->open(get(server.origin() + tc.path));
    ASSERT_TRUE(id) << id.error();
    // The first address is inside the scope, so open() accepts it; the refusal can only show once
    // the redirect arrives, as an error of the head.
    auto head = head_of(*c, *id);
    ASSERT_FALSE(head) << tc.path;
    EXPECT_NE(head.error().find(tc.error_part), std::string::npos)
        << tc.path << ": " << head.error();
  }
  // A request that fails at its head is closed at once, with no read or cancel needed.
  EXPECT_EQ(c->open_count(), 0u);
}

TEST_F(HttpFetchTest, CredentialsStayWithTheirOrigin) {
  // Both origins are in the scope, so the redirect is followed and only the treatment of the
  // headers decides the result.
  auto c = client({server.origin() + "/*", other.origin() + "/*"});
  FetchRequest r = get(server.origin() + "/to-other");
  r.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "s=1"}, {"X-Custom", "kept"}};
  auto id = c->open(r);
  auto head = head_of(*c, *id);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->url, other.origin() + "/echo");
  EXPECT_EQ(*body_of(*c, *id), "GET|-|-|kept|-|");
}

TEST_F(HttpFetchTest, RefusedBeforeAnythingIsSent) {
  auto c = client({server.origin() + "/*"});
  // Starts from a request that would be accepted and lets each case spoil one thing, so the error
  // can be put down to that change.
  auto with = [&](auto edit) {
    FetchRequest r = get(server.origin() + "/echo");
    edit(r);
    return c->open(r);
  };
  static const struct {
    std::function<void(FetchRequest&)> edit;
    const char* error_part;
  } cases[] = {
      {[](FetchRequest& r) { r.url = "https://localhost:1/echo"; }, "may not connect to"},
      {[](FetchRequest& r) { r.url = "ftp://localhost/x"; }, "may not connect to"},
      {[](FetchRequest& r) { r.url = "not a url"; }, "not a valid URL"},
      {[](FetchRequest& r) { r.method = "GET X"; }, "method"},
      {[](FetchRequest& r) { r.method = "connect"; }, "CONNECT is not allowed"},
      {[](FetchRequest& r) { r.headers = {{"X-A", "1\r\nHost: evil"}}; }, "line break"},
      {[](FetchRequest& r) { r.headers = {{"Bad Name", "1"}}; }, "header name"},
      {[](FetchRequest& r) { r.body = "x", r.has_body = true; }, "cannot have a body"},
  };
  for (const auto& tc : cases) {
    auto id = with(tc.edit);
    // The refusal comes from open() itself, so there is no id to ask a head for or to clean up.
    ASSERT_FALSE(id);
    EXPECT_NE(id.error().find(tc.error_part), std::string::npos) << id.error();
  }
  EXPECT_EQ(c->open_count(), 0u);
  // A lower-case common method goes out upper-cased.
  auto id = with([](FetchRequest& r) { r.method = "delete"; });
  ASSERT_TRUE(id);
  ASSERT_TRUE(head_of(*c, *id));
  // The path echoes the method first, and "DELETE|" is seven characters long.
  EXPECT_EQ(body_of(*c, *id)->substr(0, 7), "DELETE|");
}

TEST_F(HttpFetchTest, CancelEndsAWaitingRequest) {
  auto c = client({server.origin() + "/*"});
  auto id = c->open(get(server.origin() + "/hang"));
  ASSERT_TRUE(id);
  // Written out instead of using await, because the cancel has to come between asking for the head
  // and waiting for it.
  auto promise = std::make_shared<std::promise<Result<FetchHead>>>();
  auto future = promise->get_future();
  c->head(*id, [promise](Result<FetchHead> r) { promise->set_value(std::move(r)); });
  c->cancel(*id);
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto head = future.get();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), "The request was cancelled.");
  EXPECT_EQ(c->open_count(), 0u);
  // A fresh request on the same client still works.
  auto next = c->open(get(server.origin() + "/echo"));
  EXPECT_TRUE(head_of(*c, *next));
}

TEST_F(HttpFetchTest, FailureBeforeAnyoneAsksReachesTheFirstAsker) {
  // The bad escape passes the scope's reading of the address but not libsoup's, so the client's
  // thread fails the request in the step that opens it, which runs before the head asked for
  // below: the failure is there, with nobody waiting, whatever the machine's pace.
  auto c = client({"https://localhost:1/*"});
  auto id = c->open(get("https://localhost:1/%zz"));
  ASSERT_TRUE(id) << id.error();
  auto head = head_of(*c, *id);
  ASSERT_FALSE(head);
  EXPECT_NE(head.error().find("The address is not a valid URL"), std::string::npos)
      << head.error();
  EXPECT_EQ(c->open_count(), 0u);
}

TEST_F(HttpFetchTest, ServerCertificateMustBeTrusted) {
  // The system's store does not know the test's CA.
  auto c = client({server.origin() + "/*"}, /*trust=*/false);
  auto id = c->open(get(server.origin() + "/echo"));
  auto head = head_of(*c, *id);
  // The scope admits this address, so the failure comes from checking the certificate, and the
  // message names the host.
  ASSERT_FALSE(head);
  EXPECT_NE(head.error().find("The request to localhost failed"), std::string::npos)
      << head.error();
}

TEST_F(HttpFetchTest, ClosingTheClientAnswersWhatWaits) {
  auto c = client({server.origin() + "/*"});
  auto id = c->open(get(server.origin() + "/hang"));
  auto promise = std::make_shared<std::promise<Result<FetchHead>>>();
  auto future = promise->get_future();
  c->head(*id, [promise](Result<FetchHead> r) { promise->set_value(std::move(r)); });
  c.reset();
  // A wait of zero seconds: the waiting callback must have been answered before the client's
  // destructor returned, not some time later.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(future.get().error(), "The request was cancelled.");
}

TEST_F(HttpFetchTest, PageHeadersArriveAsThePageSetThem) {
  // Harvest tells callers apart by these two; the client's own User-Agent is only a default.
  auto c = client({server.origin() + "/*"});
  static const struct {
    HeaderList headers;
    const char* echoed;
  } cases[] = {
      {{{"User-Agent", "Tolvar (https://tolvar.app)"}, {"Harvest-Account-Id", "123456"}},
       "Tolvar (https://tolvar.app)|123456"},
      {{}, "Tolvar/1.0.2|-"},
  };
  for (const auto& tc : cases) {
    FetchRequest r = get(server.origin() + "/headers");
    r.headers = tc.headers;
    auto id = c->open(r);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(head_of(*c, *id));
    auto body = body_of(*c, *id);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, tc.echoed);
  }
}

TEST_F(HttpFetchTest, TheAcceptHeaderArrivesAsGiven) {
  auto c = client({server.origin() + "/*"});
  FetchRequest r = get(server.origin() + "/accept");
  r.headers = {{"Accept", "text/calendar, text/plain, */*"}};
  auto id = c->open(r);
  ASSERT_TRUE(head_of(*c, *id));
  EXPECT_EQ(*body_of(*c, *id), "text/calendar, text/plain, */*");
}

// The page reads a body up to its limit, then drops the rest: the request closes and the server
// stops sending.
TEST_F(HttpFetchTest, TheBodyStopsWhereThePageDropsIt) {
  auto c = client({server.origin() + "/*"});
  auto id = c->open(get(server.origin() + "/endless"));
  ASSERT_TRUE(head_of(*c, *id));
  std::size_t read = 0;
  // 200 KiB is 12.5 of the server's 16 KiB chunks, so the server must have refilled the body many
  // times before the page drops it.
  while (read < 200 * 1024) {
    auto chunk = await<BodyChunk>([&](auto done) { c->read(*id, std::move(done)); });
    ASSERT_TRUE(chunk) << chunk.error();
    ASSERT_FALSE(chunk->done);
    read += chunk->bytes.size();
  }
  // The id is forgotten by the time the next read is handled, so that read gets the same error as
  // one for an id that never existed.
  c->cancel_body(*id);
  auto after = await<BodyChunk>([&](auto done) { c->read(*id, std::move(done)); });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), unknown_request(*id));
  EXPECT_EQ(c->open_count(), 0u);
  // The server learns of the closed connection in its own time, so this polls for up to 100 times
  // 50 ms, about five seconds.
  for (int i = 0; i < 100 && !server.endless_over; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(server.endless_over);
  // Taken after the answer has ended; an unchanged count 200 ms later shows that no further chunk
  // was queued.
  int sent = server.endless_chunks;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server.endless_chunks, sent);
}

class EnvFake {
 public:
  std::map<std::string, std::string> vars;
  EnvReader reader() {
    // Looks the name up at each call, so later changes to vars are seen, and gives null for an
    // unset name as getenv does. The reader points back to this object, which must outlive it, and
    // a returned pointer lasts only until that variable changes.
    return [this](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
  }
};

TEST(FetchTestSwitch, CountsOnlyWhenAutomationIsOne) {
  EnvFake env;
  env.vars = {{"TOLVAR_TEST_FETCH_ORIGIN", "https://127.0.0.1:8443"},
              {"TOLVAR_TEST_FETCH_CA", "/tmp/test-ca.pem"}};
  // The null case must come first, since the loop only sets the variable and never removes it. "
  // 1" and "11" show that the value is compared whole, not parsed as a number or matched by its
  // start.
  for (const char* automation : {static_cast<const char*>(nullptr), "0", "true", " 1", "11"}) {
    if (automation) env.vars["TOLVAR_AUTOMATION"] = automation;
    auto off = fetch_test_switch(env.reader());
    EXPECT_EQ(off.patterns, fetch_scope_patterns()) << (automation ? automation : "unset");
    EXPECT_EQ(off.trusted_ca_file, "") << (automation ? automation : "unset");
  }
  env.vars["TOLVAR_AUTOMATION"] = "1";
  auto on = fetch_test_switch(env.reader());
  ASSERT_EQ(on.patterns.size(), 12u);
  EXPECT_EQ(on.patterns.back(), "https://127.0.0.1:8443/*");
  EXPECT_TRUE(std::equal(fetch_scope_patterns().begin(), fetch_scope_patterns().end(),
                         on.patterns.begin()));
  EXPECT_EQ(on.trusted_ca_file, "/tmp/test-ca.pem");
  auto scope = HttpScope::from_patterns(on.patterns);
  ASSERT_TRUE(scope);
  EXPECT_TRUE(scope->allows("https://127.0.0.1:8443/feed.ics"));
  EXPECT_FALSE(scope->allows("https://127.0.0.1:8444/feed.ics"));
  // An https address without a port means 443, so it does not match a pattern for 8443.
  EXPECT_FALSE(scope->allows("https://127.0.0.1/feed.ics"));
  EXPECT_TRUE(scope->allows("https://calendar.google.com/x.ics"));

  // Each entry breaks one part of the accepted form: no port, plain http, a name instead of the
  // address, a path, another loopback address, a hexadecimal spelling, a foreign host, nothing at
  // all. Automation is still "1" here, so a bad origin alone brings back the plain list.
  for (const char* origin : {"https://127.0.0.1", "http://127.0.0.1:8443", "https://localhost:8443",
                             "https://127.0.0.1:8443/x", "https://127.0.0.2:8443",
                             "https://0x7f.0.0.1:8443", "https://evil.com:443", ""}) {
    env.vars["TOLVAR_TEST_FETCH_ORIGIN"] = origin;
    EXPECT_EQ(fetch_test_switch(env.reader()).patterns, fetch_scope_patterns()) << origin;
  }
}

TEST(FetchTestSwitch, MapsOnlyTheServiceNamesAndOnlyWhenAutomationIsOne) {
  EnvFake env;
  // Only the first three entries survive. The others have a name that may not be mapped, an empty
  // name, no port, a port not written in decimal, or one above 65535. The bad repeats at the end
  // do not disturb earlier good ones: api.tolvar.app stays at 8443 despite the later 99999.
  env.vars = {{"TOLVAR_TEST_FETCH_HOSTS",
               "api.tolvar.app=8443,api.harvestapp.com=8444,id.getharvest.com=8444,"
               "evil.com=1,calendar.google.com=8445,api.tolvar.app.evil.com=2,"
               "=3,api.harvestapp.com,id.getharvest.com=0x10,api.tolvar.app=99999"}};
  EXPECT_TRUE(fetch_test_switch(env.reader()).loopback_hosts.empty());
  env.vars["TOLVAR_AUTOMATION"] = "1";
  auto on = fetch_test_switch(env.reader());
  EXPECT_EQ(on.loopback_hosts, (std::map<std::string, int>{{"api.tolvar.app", 8443},
                                                           {"api.harvestapp.com", 8444},
                                                           {"id.getharvest.com", 8444}}));
  EXPECT_EQ(on.patterns, fetch_scope_patterns()) << "mapping a name admits nothing new";
}

// A mapped name reaches the server on 127.0.0.1 while the scope is checked on the name itself.
TEST_F(HttpFetchTest, AMappedNameReachesTheLocalServer) {
  EnvFake env;
  env.vars = {{"TOLVAR_AUTOMATION", "1"},
              {"TOLVAR_TEST_FETCH_HOSTS", "api.tolvar.app=" + std::to_string(server.port())},
              {"TOLVAR_TEST_FETCH_CA", pki.ca_file.string()}};
  auto test_switch = fetch_test_switch(env.reader());
  HttpFetch::Options options{HttpScope::from_patterns(test_switch.patterns).value(),
                             test_switch.trusted_ca_file, 20, 4096, test_switch.loopback_hosts};
  HttpFetch c(std::move(options));
  // The address names no port; the mapping alone leads the connection to the port of the local
  // server.
  auto id = c.open(get("https://api.tolvar.app/accept"));
  ASSERT_TRUE(id) << id.error();
  auto head = head_of(c, *id);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  // The page sees the name it asked for, and nothing of the mapping to 127.0.0.1.
  EXPECT_EQ(head->url, "https://api.tolvar.app/accept");
  // The port itself stays outside the scope.
  EXPECT_FALSE(c.open(get(server.loopback_origin() + "/accept")));
}

// What the window tests do: the switch's origin and CA reach a server on 127.0.0.1.
TEST_F(HttpFetchTest, TheSwitchReachesALocalServer) {
  EnvFake env;
  env.vars = {{"TOLVAR_AUTOMATION", "1"},
              {"TOLVAR_TEST_FETCH_ORIGIN", server.loopback_origin()},
              {"TOLVAR_TEST_FETCH_CA", pki.ca_file.string()}};
  auto test_switch = fetch_test_switch(env.reader());
  HttpFetch c(HttpFetch::Options{HttpScope::from_patterns(test_switch.patterns).value(),
                                 test_switch.trusted_ca_file, 20, 4096, {}});
  auto id = c.open(get(server.loopback_origin() + "/accept"));
  ASSERT_TRUE(id) << id.error();
  auto head = head_of(c, *id);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  // Other ports on the same address stay outside.
  auto other_port = c.open(get(other.loopback_origin() + "/accept"));
  // The second server is really listening, with the same certificate, so the refusal comes from
  // the scope and not from a failed connection.
  ASSERT_FALSE(other_port);
  EXPECT_NE(other_port.error().find("may not connect to https://127.0.0.1:"), std::string::npos);
}

}  // namespace
}  // namespace tolvar
