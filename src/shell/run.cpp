#include "shell/run.h"

#include <pthread.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/config.h"
#include "commands/commands.h"
#include "core/app.h"
#include "core/call_trace.h"
#include "core/read_ahead.h"
#include "core/start_trace.h"
#include "os/gl_compositing.h"
#include "os/input_method.h"
#include "os/main_loop.h"
#include "os/single_instance.h"
#include "shell/app_icon.h"
#include "shell/assets.h"
#include "shell/lifecycle.h"
#include "shell/plugins.h"
#include "shell/window.h"

namespace tolvar {
namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

// What the shell is built from, made once before the window exists and never changed.
struct AppContext {
  AssetTable assets{};
  std::string policy;
};

bool build_context(AppContext& ctx) {
  ctx.assets = embedded_assets();
  ctx.policy = config::base_content_security_policy();
  for (std::size_t i = 0; i < ctx.assets.count; ++i)
    if (std::string_view(ctx.assets.entries[i].key) == "/index.html") return true;
  return false;
}

// Builds the context on a thread of its own with a large stack, as the page table may grow.
// Returns false when that thread could not be created; `ok` tells whether building worked.
bool build_context_on_thread(AppContext& ctx, bool& ok) {
  struct Job {
    AppContext* ctx;
    bool ok = false;
  } job{&ctx};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        j->ok = build_context(*j->ctx);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  ok = job.ok;
  return true;
}

// Routes one call of the page: the shell's plugin commands, the program's own commands, else
// "not found".
void handle_call(AppState& app, Call call) {
  start_mark("first-message");
  call = traced_call(std::move(call));
  if (is_plugin_call(call.name)) return dispatch_plugin(app, std::move(call));
  const std::string name = call.name;
  Reply reply = call.reply;
  if (!dispatch_command(app, std::move(call))) reply(Result<Json>::fail(command_not_found(name)));
}

struct Running {
  AppState* app = nullptr;
  AppContext* ctx = nullptr;
  SingleInstance* guard = nullptr;
  bool icon_started = false;  // main loop only
  // Whether the web view composites; probed while GTK starts, taken before the view exists.
  std::future<Compositing> compositing;
  std::unique_ptr<MainWindow> window;
  int exit_code = 0;
};

// The first frame does not need the window's icon: it is drawn on a worker once the page has
// spoken (or a little later at the latest), so that it takes nothing from the page's start, and set
// on the main loop.
void start_window_icon(Running* r) {
  if (r->icon_started) return;
  r->icon_started = true;
  r->app->pool.spawn([r] {
    GdkPixbuf* icon = write_app_icon_png();
    if (icon == nullptr) return;
    // Runs only while the main loop does, so before the window goes.
    run_on_main([r, icon] {
      if (r->window) gtk_window_set_icon(r->window->window(), icon);
      g_object_unref(icon);
    });
  });
}

void on_activate(GtkApplication* gtk_app, gpointer data) {
  auto* r = static_cast<Running*>(data);
  if (r->window) return;
  start_mark("activate");
  make_own_folders();
  // Beside the web process's start, which the page's first call waits for anyway.
  AppState* state = r->app;
  state->read_ahead = std::jthread([state] { read_ahead(state->db, state->allowed, local_today()); });
  if (Status icon = write_app_icon_svg(r->ctx->assets); !icon)
    std::fprintf(stderr, "Tolvar: %s\n", icon.error().c_str());
  WindowOptions options;
  options.assets = r->ctx->assets;
  options.automation = r->app->switches.automation;
  if (r->compositing.valid()) options.compositing = r->compositing.get();
  AppState* app = r->app;
  options.on_call = [app, r](Call call) {
    handle_call(*app, std::move(call));
    start_window_icon(r);
  };
  options.loads = &app->loads;
  // Hides instead of closing while a running timer keeps the program in the tray.
  options.on_close_requested = [app, r] {
    return on_close_requested(*app, r->window ? r->window->window() : nullptr);
  };
  r->window = std::make_unique<MainWindow>(gtk_app, std::move(options));
  app->shell = r->window.get();
  start_mark("window");
  g_timeout_add_seconds(3, [](gpointer p) -> gboolean {
    start_window_icon(static_cast<Running*>(p));
    return G_SOURCE_REMOVE;
  }, r);
  r->guard->listen([r](std::vector<std::string>, std::string) {
    // A second launch only brings the window forward; its arguments mean nothing.
    if (r->window) r->window->show_main_window();
  });
  if (auto status = setup_app(*app); !status) {
    std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
    r->exit_code = 1;
    g_application_quit(G_APPLICATION(gtk_app));
  }
  start_mark("setup");
}

// Before GTK starts, which reads GTK_IM_MODULE once: an XIM module with no server behind it
// would keep the window on its first frame (GTK's choice for Japanese, for one), so GTK's
// simple input method takes its place; a configured module that can be reached stays.
void use_reachable_input_method() {
  const char* backend = g_getenv("GDK_BACKEND");
  const bool x11 = g_getenv("DISPLAY") != nullptr &&
                   (backend != nullptr ? std::string_view(backend).starts_with("x11")
                                       : g_getenv("WAYLAND_DISPLAY") == nullptr);
  const std::string instead = im_module_instead(g_getenv("GTK_IM_MODULE"), x11);
  if (!instead.empty()) g_setenv("GTK_IM_MODULE", instead.c_str(), TRUE);
}

}  // namespace

int run() {
  // WebKit's watch on the system's free memory wakes this process every five seconds, shown or
  // hidden, for a page of one small document whose caches the cache model already keeps small.
  // Read once, when the first web context is made; a value the user set stays.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  start_trace_init();
  call_trace_init();
  start_mark("main");
  AppContext ctx;
  bool built = false;
  if (!build_context_on_thread(ctx, built)) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  if (!built) {
    std::fprintf(stderr, "Tolvar: the application context failed while it was being created\n");
    return 101;
  }

  start_mark("context");
  // A second launch hands over to the first and ends here, before any window exists.
  SingleInstance guard;
  std::vector<std::string> args;
  std::string cwd;
  if (char* dir = getcwd(nullptr, 0)) {
    cwd = dir;
    free(dir);
  }
  switch (guard.acquire(args, cwd)) {
    case SingleInstance::Outcome::handed_over:
      return 0;
    case SingleInstance::Outcome::failed:
      std::fprintf(stderr, "error while running Tolvar: %s\n", guard.error().c_str());
      return 1;
    case SingleInstance::Outcome::primary:
      break;
  }

  start_mark("single-instance");
  auto app = std::make_unique<AppState>();
  app->switches = read_test_switches(std::getenv);
  Running running;
  running.app = app.get();
  running.ctx = &ctx;
  running.guard = &guard;
  running.compositing = std::async(std::launch::async, compositing_choice);

  use_reachable_input_method();
  GtkApplication* gtk_app = gtk_application_new(config::kIdentifier, G_APPLICATION_NON_UNIQUE);
  g_set_prgname("tolvar");
  g_set_application_name(config::kProductName);
  g_signal_connect(gtk_app, "activate", G_CALLBACK(on_activate), &running);
  // Ending the session or a kill ends the program the same way as quitting it.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(sig, [](gpointer a) -> gboolean {
      g_application_quit(G_APPLICATION(a));
      return G_SOURCE_REMOVE;
    }, gtk_app);
  // The command line is not read: GTK gets the program name only.
  char prog[] = "tolvar";
  char* argv[] = {prog, nullptr};
  int status = g_application_run(G_APPLICATION(gtk_app), 1, argv);
  on_exit(*app);
  app->shell = nullptr;
  running.window.reset();
  g_object_unref(gtk_app);
  if (status != 0 && running.exit_code == 0) running.exit_code = status;
  return running.exit_code;
}

}  // namespace tolvar
