// Start-up probe for scripts/bench-start.sh.
//
//   start_probe --launch MARK PROGRAM [ARGS...]
//       Starts PROGRAM under the start trace (TOLVAR_START_TRACE = the monotonic clock at exec),
//       copies the marks it writes ("name milliseconds", one a line) to
//       the standard output until MARK arrives, then ends it and waits for it to go.
//   start_probe --bare [--sandbox]
//       The floor: a plain WebKitGTK window loading a blank page from a custom scheme, whose only
//       script sends one message. Writes "first-message {ms since exec}" and quits. With
//       --sandbox its web process runs in WebKit's sandbox, as the real program's does.
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const long long kStaticStart = now_ns();

// "{name} {ms since exec}", as the real program's start marks.
void mark(const char* name) {
  const char* at = std::getenv("TOLVAR_START_TRACE");
  const long long start = at != nullptr ? std::atoll(at) : kStaticStart;
  std::printf("%s %.1f\n", name, (now_ns() - start) / 1e6);
  std::fflush(stdout);
}

void report_and_quit(GApplication* app) {
  static bool done = false;
  if (done) return;
  done = true;
  mark("first-message");
  g_application_quit(app);
}

bool sandboxed = false;

void bare_window(GtkApplication* app) {
  WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
  if (sandboxed) webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  webkit_web_context_register_uri_scheme(
      ctx, "probe",
      [](WebKitURISchemeRequest* req, gpointer) {
        mark("first-request");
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
  mark("window");
}

int bare(char* argv0) {
  mark("main");
  GtkApplication* app = gtk_application_new("app.tolvar.probe", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer) {
                     mark("activate");
                     bare_window(a);
                   }),
                   nullptr);
  char* args[] = {argv0, nullptr};
  int rc = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return rc;
}

// Ends the child: a polite request first, then for good.
void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(50 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int launch(const char* until, char** program) {
  int out[2];
  if (pipe(out) != 0) return 1;
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("TOLVAR_START_TRACE", std::to_string(now_ns()).c_str(), 1);
    execv(program[0], program);
    _exit(127);
  }
  close(out[1]);
  // A start that never gets there fails the run after a minute; the child is ended all the same.
  const long long deadline = now_ns() + 60'000'000'000LL;
  std::string pending;
  bool arrived = false;
  while (!arrived) {
    const long long left_ms = (deadline - now_ns()) / 1'000'000;
    pollfd p{out[0], POLLIN, 0};
    if (left_ms <= 0 || poll(&p, 1, static_cast<int>(left_ms)) <= 0) break;
    char buf[512];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; !arrived && (nl = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      std::printf("%s\n", line.c_str());
      const std::string want = std::string(until) + " ";
      arrived = line.compare(0, want.size(), want) == 0;
    }
  }
  std::fflush(stdout);
  stop(pid);
  close(out[0]);
  if (!arrived) std::fprintf(stderr, "start_probe: %s never came\n", until);
  return arrived ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) {
    sandboxed = argc > 2 && std::strcmp(argv[2], "--sandbox") == 0;
    return bare(argv[0]);
  }
  if (argc > 3 && std::strcmp(argv[1], "--launch") == 0) return launch(argv[2], argv + 3);
  std::fprintf(stderr, "usage: start_probe --bare [--sandbox] | --launch MARK PROGRAM [ARGS...]\n");
  return 2;
}
