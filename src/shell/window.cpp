#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>
#include <vector>

#include "base/config.h"
#include "core/call_trace.h"
#include "core/start_trace.h"
#include "os/folders.h"
#include "os/main_loop.h"
#include "shell/bridge.h"

namespace tolvar {
namespace {

bool in_app_origin(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  std::string_view origin = config::kStartUrl;  // "tolvar://localhost/"
  return u.substr(0, origin.size()) == origin;
}

// Holds the engine's handle of one message of the page until its answer is given. Made, used and
// released on the main loop only (BridgeProtocol::receive keeps it so).
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main loop only.
  void give(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
  // Main loop only.
  void refuse(const char* message) { webkit_script_message_reply_return_error_message(reply, message); }
};

// How many times in a row the web process may end before its page has sent a message, and the
// page is still loaded again.
constexpr int kEndsWithoutMessage = 3;

// Under the start trace: the page's performance marks ("first-route") become start marks, each
// sent as its name and its moment on the wall clock.
constexpr const char* kTraceScript =
    "new PerformanceObserver((list) => { for (const e of list.getEntries()) "
    "window.webkit.messageHandlers.tolvarTrace.postMessage("
    "[e.name, performance.timeOrigin + e.startTime]); }).observe({type: 'mark'});";

// For the window tests (automation only, when TOLVAR_FRAME_TRACE is set): what each of the first
// five seconds' frames shows of the day's first row, recorded before any page script runs, so a
// test can tell what the first painted frame held and whether a later frame moved it.
constexpr const char* kFrameTraceScript =
    "window.__tolvarFrames = []; const until = performance.now() + 5000;"
    "const frame = (at) => { const row = document.querySelector('#content .entries > .entry');"
    "const box = row && row.getBoundingClientRect();"
    "window.__tolvarFrames.push(row ? {at, row: row.textContent, x: box.x, y: box.y,"
    " opacity: getComputedStyle(row).opacity} : {at, row: null,"
    " content: !!document.querySelector('#app .shell:not([hidden]), #app .boot')});"
    "if (at < until) requestAnimationFrame(frame); }; requestAnimationFrame(frame);";

// Without accelerated compositing WebKit draws no backdrop blur, so the page's translucent glass
// would show the text behind it; the page makes it solid under this class, set before it paints.
constexpr const char* kNoCompositingScript =
    "document.documentElement.classList.add('no-compositing');";

// Compositing is off when the environment switches it off (any value but "0", as WebKit reads
// it) or the settings never allow hardware acceleration.
bool compositing_off(WebKitSettings* settings) {
  const char* mode = g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  if (mode != nullptr && std::string_view(mode) != "0") return true;
  return webkit_settings_get_hardware_acceleration_policy(settings) ==
         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// A script of ours for the top frame of the app origin, injected at document start (owned by the
// caller).
WebKitUserScript* page_script(const char* source) {
  static const std::string origin_pattern = std::string(config::kOrigin).append("/*");
  const char* allow[] = {origin_pattern.c_str(), nullptr};
  return webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
}

void add_page_script(WebKitUserContentManager* content, const char* source) {
  WebKitUserScript* script = page_script(source);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Finishes `request` with `body`, which the response's stream owns from here (no copy).
void finish_with(WebKitURISchemeRequest* request, std::string body, const char* content_type,
                 const std::string& content_security_policy, bool keep_no_copy = false) {
  auto* owned = new std::string(std::move(body));
  const gsize size = owned->size();
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size,
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  // Also as a header: without it the page's fetch() sees no content type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  if (!content_security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy.c_str());
  if (keep_no_copy) soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve_request(WebKitURISchemeRequest* request, const AssetTable* assets, AnswerStore& answers) {
  start_mark("first-request");
  if (!in_app_origin(webkit_uri_scheme_request_get_uri(request))) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path != nullptr && std::string_view(path).substr(0, AnswerStore::kPathPrefix.size()) == AnswerStore::kPathPrefix) {
    auto answer = answers.take(path);
    if (!answer) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The answer was read already.");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    call_trace_event("fetched", 0, std::to_string(answer->size()) + " bytes of an answer");
    finish_with(request, std::move(*answer), "application/json", {}, true);
    return;
  }
  ServedAsset asset;
  if (!serve_asset(*assets, path, make_style_nonce(), asset)) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "The page is missing.");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  finish_with(request, std::move(asset.body), asset.content_type.c_str(), asset.content_security_policy);
}

}  // namespace

void MainWindow::serve(WebKitURISchemeRequest* request, void* self) {
  auto* window = static_cast<MainWindow*>(self);
  serve_request(request, &window->options_.assets, *window->answers_);
}

struct MainWindow::Signals {
  std::vector<std::pair<gpointer, gulong>> handlers;
  void connect(gpointer instance, const char* name, GCallback cb, gpointer data) {
    handlers.emplace_back(instance, g_signal_connect(instance, name, cb, data));
  }
  void disconnect_all() {
    for (auto& [instance, id] : handlers)
      if (g_signal_handler_is_connected(instance, id)) g_signal_handler_disconnect(instance, id);
    handlers.clear();
  }
};

MainWindow::MainWindow(GtkApplication* app, WindowOptions options)
    : BridgeProtocol(*options.loads, options.on_call),
      options_(std::move(options)),
      signals_(new Signals) {
  context_ = make_context();
  content_ = make_content();
  view_ = make_view();
  window_ = make_window(app);
  // Our own references keep both objects valid until the destructor, whoever destroys them.
  g_object_ref(window_);
  g_object_ref(view_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, config::kStartUrl);
  gtk_widget_show_all(GTK_WIDGET(window_));
}

WebKitWebContext* MainWindow::make_context() {
  // The web view's own storage sits beside the database, its cache in the user's cache folder.
  const std::string data_dir = app_data_dir().value_or("") + "/webview";
  const std::string cache_dir = cache_home_dir().value_or("") + "/" + kAppId;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, config::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config::kScheme);
  webkit_web_context_register_uri_scheme(context, config::kScheme, &MainWindow::serve, this,
                                         nullptr);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    signals_->connect(context, "automation-started",
                      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
                        WebKitApplicationInfo* info = webkit_application_info_new();
                        webkit_application_info_set_name(info, config::kProductName);
                        webkit_application_info_set_version(info, 1, 0, 2);
                        webkit_automation_session_set_application_info(session, info);
                        webkit_application_info_unref(info);
                        g_signal_connect(session, "create-web-view",
                                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) {
                                           return static_cast<MainWindow*>(s)->view_;
                                         }),
                                         self);
                      }),
                      this);
  }
  return context;
}

WebKitUserContentManager* MainWindow::make_content() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The first bridge script goes in through content_ (set_script_impl), as every later one does.
  content_ = content;
  navigating();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tolvar",
                                                                         nullptr);
  if (start_trace_on()) {
    add_page_script(content, kTraceScript);
    webkit_user_content_manager_register_script_message_handler(content, "tolvarTrace");
    signals_->connect(content, "script-message-received::tolvarTrace",
                      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result,
                                     gpointer) {
                        JSCValue* value = webkit_javascript_result_get_js_value(result);
                        if (!jsc_value_is_array(value)) return;
                        JSCValue* name = jsc_value_object_get_property_at_index(value, 0);
                        JSCValue* at = jsc_value_object_get_property_at_index(value, 1);
                        if (jsc_value_is_string(name) && jsc_value_is_number(at)) {
                          char* text = jsc_value_to_string(name);
                          start_mark_at(text, jsc_value_to_double(at));
                          g_free(text);
                        }
                        g_object_unref(at);
                        g_object_unref(name);
                      }),
                      nullptr);
  }
  if (options_.automation && g_getenv("TOLVAR_FRAME_TRACE") != nullptr)
    add_page_script(content, kFrameTraceScript);

  // Calls of the page: the engine's handle of each message goes to the protocol.
  signals_->connect(
      content, "script-message-with-reply-received::tolvar",
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                     gpointer self_ptr) -> gboolean {
        auto* self = static_cast<MainWindow*>(self_ptr);
        self->ends_without_message_ = 0;
        Message message;
        message.from_app_origin = in_app_origin(webkit_web_view_get_uri(self->view_));
        if (message.from_app_origin && jsc_value_is_string(value)) {
          char* text = jsc_value_to_string(value);
          message.text = text;
          g_free(text);
        }
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
        // A large answer is fetched by the page rather than made a string here (shell/answers.h).
        // (In parentheses: the capture list's comma would split the G_CALLBACK macro's argument.)
        message.resolve = ([pending, answers = self->answers_](const std::string& text) {
          const auto fetch = answers->keep(text);
          pending->give(fetch ? *fetch : text);
        });
        message.reject = [pending](const char* error) { pending->refuse(error); };
        self->receive(std::move(message));
        return TRUE;
      }),
      this);
  return content;
}

WebKitWebView* MainWindow::make_view() {
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
      "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content_);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (options_.compositing == Compositing::never)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Read once the settings above are final.
  if (compositing_off(settings))
    add_page_script(webkit_web_view_get_user_content_manager(view), kNoCompositingScript);

  // Each committed load is a new page, known by the token its document was made with.
  signals_->connect(view, "load-changed",
                    G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
                      if (event != WEBKIT_LOAD_COMMITTED) return;
                      auto* self = static_cast<MainWindow*>(self_ptr);
                      // The answers kept for the page before are never fetched now.
                      self->answers_->clear();
                      self->committed();
                    }),
                    this);

  // The page stays on its own origin: other main-frame navigations and new windows are refused.
  signals_->connect(view, "decide-policy",
                    G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                        webkit_policy_decision_ignore(decision);
                        return TRUE;
                      }
                      if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                      WebKitNavigationAction* action =
                          webkit_navigation_policy_decision_get_navigation_action(nav);
                      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
                      if (!in_app_origin(webkit_uri_request_get_uri(req))) {
                        webkit_policy_decision_ignore(decision);
                        return TRUE;
                      }
                      // Before the navigation goes on: the web process gets the new script ahead
                      // of the response that makes the document.
                      static_cast<MainWindow*>(self)->navigating();
                      return FALSE;
                    }),
                    this);
  // A web process that ends (a crash, the system's memory limit) leaves a window that draws
  // nothing and takes no key: the page is loaded again, on the same database, with why in its
  // address for the page to tell. A page whose web process ends again and again before it sends a
  // single message is left as it is rather than loaded for ever.
  signals_->connect(view, "web-process-terminated",
                    G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason,
                                   gpointer self_ptr) {
                      auto* self = static_cast<MainWindow*>(self_ptr);
                      if (self->destroyed_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
                      if (++self->ends_without_message_ > kEndsWithoutMessage) return;
                      const std::string uri =
                          std::string(config::kStartUrl) +
                          (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "?ended=memory"
                                                                               : "?ended=crashed");
                      webkit_web_view_load_uri(v, uri.c_str());
                    }),
                    this);
  // A driver that closes the page (WebKitWebDriver 2.52 closes every page when its session ends,
  // and waits until none is left) closes the window with it.
  if (options_.automation)
    signals_->connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self_ptr) {
                        auto* self = static_cast<MainWindow*>(self_ptr);
                        if (!self->destroyed_) gtk_widget_destroy(GTK_WIDGET(self->window_));
                      }),
                      this);
  signals_->connect(view, "create",
                    G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                      return nullptr;
                    }),
                    nullptr);
  return view;
}

GtkWindow* MainWindow::make_window(GtkApplication* app) {
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window, config::kWindowTitle);
  gtk_window_set_default_size(window, config::kWidth, config::kHeight);
  GdkGeometry hints{};
  hints.min_width = config::kMinWidth;
  hints.min_height = config::kMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  // Transparent only where a compositor can show what is behind; elsewhere the page's painted
  // background is the window's.
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  if (gdk_screen_is_composited(screen)) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window), rgba);
      gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view_, &clear);
    }
  }

  signals_->connect(window, "delete-event",
                    G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                      auto* w = static_cast<MainWindow*>(self);
                      return w->options_.on_close_requested && w->options_.on_close_requested()
                                 ? TRUE
                                 : FALSE;
                    }),
                    this);

  signals_->connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                      static_cast<MainWindow*>(self)->destroyed_ = true;
                    }),
                    this);
  return window;
}

MainWindow::~MainWindow() {
  // Handlers first: none may run against a half-destroyed window.
  signals_->disconnect_all();
  delete signals_;
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
  if (bridge_ != nullptr) webkit_user_script_unref(bridge_);
  g_object_unref(view_);
  g_object_unref(window_);
  g_object_unref(context_);
}

void MainWindow::set_script_impl(const std::string& script) {
  WebKitUserScript* next = page_script(script.c_str());
  // Documents already made keep what they were given: scripts are injected only into new ones.
  if (bridge_ != nullptr) {
    webkit_user_content_manager_remove_script(content_, bridge_);
    webkit_user_script_unref(bridge_);
  }
  webkit_user_content_manager_add_script(content_, next);
  bridge_ = next;
}

void MainWindow::eval_impl(const std::string& script) {
  if (destroyed_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void* MainWindow::window_impl() { return window_; }

void MainWindow::dispatch(std::function<void()> fn) { run_on_main(std::move(fn)); }

void MainWindow::emit(std::string_view event, const Json& payload) { send_event(event, payload); }

void MainWindow::show_main_window() {
  if (destroyed_) return;
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

}  // namespace tolvar
