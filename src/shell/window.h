// The main window: a GTK window holding the web view that shows the page from the app origin,
// with the command bridge between them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/call.h"
#include "core/page_loads.h"
#include "core/shell.h"
#include "os/gl_compositing.h"
#include "shell/answers.h"
#include "shell/assets.h"
#include "shell/bridge.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace tolvar {

struct WindowOptions {
  AssetTable assets;
  // Receives every call of the live load of the page, on the main loop; must answer through
  // call.reply.
  std::function<void(Call)> on_call;
  // The page's loads: the window mints each document's token, commits each load and hands every
  // message's token to receive. Not null; outlives the window.
  PageLoads* loads = nullptr;
  // Asked on the main loop when the user closes the window; true keeps the window open.
  std::function<bool()> on_close_requested;
  // Lets WebKitWebDriver drive the window (TOLVAR_AUTOMATION=1).
  bool automation = false;
  // Never: the web view draws without accelerated compositing (software GL).
  Compositing compositing = Compositing::webkit_default;
};

// The WebKitGTK engine of the bridge: the protocol is BridgeProtocol's; the window supplies its
// web view's calls.
class MainWindow final : public Shell, private BridgeProtocol {
 public:
  // Creates the window and starts loading the page. Main loop only.
  MainWindow(GtkApplication* app, WindowOptions options);
  // Disconnects the signal handlers, then destroys the window and its web view.
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Shell
  void dispatch(std::function<void()> fn) override;
  void emit(std::string_view event, const Json& payload) override;
  void show_main_window() override;

 private:
  struct Signals;
  // The parts of the window, made in this order by the constructor: the web context (the app
  // origin's scheme, storage, automation), the user content (the bridge script and the page's
  // messages), the web view (its settings, loads and navigation policy), the GTK window.
  WebKitWebContext* make_context();
  WebKitUserContentManager* make_content();
  WebKitWebView* make_view();
  GtkWindow* make_window(GtkApplication* app);
  // The app origin's scheme: the page's assets, and the large answers kept for it to fetch.
  static void serve(WebKitURISchemeRequest* request, void* self);

  // BridgeProtocol
  void set_script_impl(const std::string& script) override;
  void eval_impl(const std::string& script) override;
  void* window_impl() override;

  WindowOptions options_;
  WebKitWebContext* context_ = nullptr;  // owned
  GtkWindow* window_ = nullptr;          // owned by GTK once shown; destroyed here
  WebKitWebView* view_ = nullptr;        // child of window_
  Signals* signals_ = nullptr;
  bool destroyed_ = false;  // the window was destroyed by GTK (closed)
  int ends_without_message_ = 0;  // web processes ended since the page last sent a message
  WebKitUserContentManager* content_ = nullptr;  // owned by view_
  WebKitUserScript* bridge_ = nullptr;            // owned; the bridge script now in content_
  // Shared with the answers on their way to the main loop, which may come after the window. Main
  // loop only.
  std::shared_ptr<AnswerStore> answers_ = std::make_shared<AnswerStore>();
};

}  // namespace tolvar
