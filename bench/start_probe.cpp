// Start-up probe: prints the milliseconds from process start to the first message of the page,
// then quits. With --bare it does the same for a plain WebKitGTK window loading a blank page from
// a custom scheme, the floor that the real window is measured against.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app.h"
#include "shell/assets.h"
#include "shell/window.h"

namespace {

const auto kStart = std::chrono::steady_clock::now();

void report_and_quit(GApplication* app) {
  static bool done = false;
  if (done) return;
  done = true;
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kStart);
  std::printf("%.1f\n", ms.count());
  std::fflush(stdout);
  g_application_quit(app);
}

// The page's first call, sent as soon as the document has been parsed.
constexpr const char* kFirstCall = "window.__TOLVAR_IPC__.invoke('probe', {}).catch(() => {});";

void add_first_call(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* s = webkit_user_script_new(kFirstCall, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr,
                                               nullptr);
  webkit_user_content_manager_add_script(content, s);
  webkit_user_script_unref(s);
  webkit_web_view_reload(view);
}

struct Probe {
  std::unique_ptr<tolvar::AppState> app_state;
  std::unique_ptr<tolvar::MainWindow> window;
  bool bare = false;
};

void bare_window(GtkApplication* app) {
  WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(
      ctx, "probe",
      [](WebKitURISchemeRequest* req, gpointer) {
        static const char kPage[] =
            "<!doctype html><script>window.webkit.messageHandlers.probe.postMessage('x')</script>";
        GInputStream* s = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
        webkit_uri_scheme_request_finish(req, s, sizeof kPage - 1, "text/html");
        g_object_unref(s);
      },
      nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "probe");
  g_signal_connect(content, "script-message-received::probe",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer a) {
                     report_and_quit(G_APPLICATION(a));
                   }),
                   app);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                            "user-content-manager", content, nullptr));
  GtkWidget* win = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(win), 1200, 800);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "probe://localhost/");
  gtk_widget_show_all(win);
}

}  // namespace

int main(int argc, char** argv) {
  Probe probe;
  probe.bare = argc > 1 && std::strcmp(argv[1], "--bare") == 0;
  GtkApplication* app = gtk_application_new("app.tolvar.probe", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer p) {
                     auto* probe = static_cast<Probe*>(p);
                     if (probe->bare) return bare_window(a);
                     probe->app_state = std::make_unique<tolvar::AppState>();
                     tolvar::WindowOptions options;
                     options.assets = tolvar::embedded_assets();
                     options.on_call = [a](tolvar::Call call) {
                       report_and_quit(G_APPLICATION(a));
                       call.reply(tolvar::Json(nullptr));
                     };
                     probe->window = std::make_unique<tolvar::MainWindow>(a, std::move(options));
                     add_first_call(probe->window->view());
                   }),
                   &probe);
  char* args[] = {argv[0], nullptr};
  int rc = g_application_run(G_APPLICATION(app), 1, args);
  probe.window.reset();
  g_object_unref(app);
  return rc;
}
