// Start-up probe for scripts/bench-start.sh.
//
//   start_probe --launch MARK PROGRAM [ARGS...]
//       Starts PROGRAM under the start trace (TOLVAR_START_TRACE = the monotonic clock at exec),
//       copies the marks it writes ("name milliseconds", one a line) to
//       the standard output until MARK arrives, then ends it and waits for it to go.
//   start_probe --memory MARK SECONDS[,SECONDS...] PROGRAM [ARGS...]
//       As --launch, then waits until SECONDS after exec and writes the memory of each process of
//       PROGRAM's tree, its web processes included, and of the whole tree (see write_memory)
//       before it ends it. With several times, each one's memory follows a line "memory-at
//       {SECONDS}", in the order given.
//   start_probe --bare [--sandbox] [--stay] [--tick]
//       The floor: a plain WebKitGTK window loading a blank page from a custom scheme, whose only
//       script sends one message. Writes "first-message {ms since exec}" and quits, or with --stay
//       stays open until it is ended. With --sandbox its web process runs in WebKit's sandbox, as
//       the real program's does. With --tick (implies --stay) the page also rewrites one text node
//       on each second, as a running timer does: the engine's own cost of a tick.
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
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

bool sandboxed = false;
bool stay = false;
bool ticking = false;

void report_and_quit(GApplication* app) {
  static bool done = false;
  if (done) return;
  done = true;
  mark("first-message");
  if (!stay) g_application_quit(app);
}

void bare_window(GtkApplication* app) {
  WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
  if (sandboxed) webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  webkit_web_context_register_uri_scheme(
      ctx, "probe",
      [](WebKitURISchemeRequest* req, gpointer) {
        mark("first-request");
        static const char kPage[] =
            "<!doctype html><script>window.webkit.messageHandlers.probe.postMessage('x')</script>";
        static const char kTicking[] =
            "<!doctype html><p id=t>0</p><script>window.webkit.messageHandlers.probe.postMessage('x');"
            "const t = document.getElementById('t').firstChild;"
            "const next = () => setTimeout(() => { t.data = String(Date.now() / 1000 | 0); next(); },"
            " 1000 - Date.now() % 1000); next();</script>";
        const char* page = ticking ? kTicking : kPage;
        const gsize length = std::strlen(page);
        GInputStream* s = g_memory_input_stream_new_from_data(page, length, nullptr);
        webkit_uri_scheme_request_finish(req, s, length, "text/html");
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

// The process and every process below it, parents first.
void process_tree(pid_t pid, std::vector<pid_t>& out) {
  out.push_back(pid);
  const std::string task_dir = "/proc/" + std::to_string(pid) + "/task";
  GDir* tasks = g_dir_open(task_dir.c_str(), 0, nullptr);
  if (tasks == nullptr) return;
  while (const char* task = g_dir_read_name(tasks)) {
    std::ifstream children(task_dir + "/" + task + "/children");
    for (pid_t child; children >> child;) process_tree(child, out);
  }
  g_dir_close(tasks);
}

// A process's memory from its rollup, in kB: proportional (shared pages split among the processes
// that map them), resident, and its own (pages no other process maps). Zeros for a process gone.
struct Memory {
  long long pss = 0, rss = 0, own = 0;
  Memory& operator+=(const Memory& m) {
    pss += m.pss, rss += m.rss, own += m.own;
    return *this;
  }
};

Memory memory_of(pid_t pid) {
  Memory m;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    const auto field = [&](const char* name) {
      return line.rfind(name, 0) == 0 ? std::atoll(line.c_str() + std::strlen(name)) : 0;
    };
    m.pss += field("Pss:");
    m.rss += field("Rss:");
    m.own += field("Private_Clean:") + field("Private_Dirty:");
  }
  return m;
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.empty() ? "?" : name;
}

void write_memory_line(const std::string& what, const Memory& m) {
  std::printf("%s %lld rss %lld private %lld\n", what.c_str(), m.pss, m.rss, m.own);
}

// "pss {name} {kB} rss {kB} private {kB}" per process name (processes of one name summed), then
// "pss-total ..." for the whole tree.
void write_memory(pid_t pid) {
  std::vector<pid_t> tree;
  process_tree(pid, tree);
  std::map<std::string, Memory> by_name;
  std::vector<std::string> order;
  Memory total;
  for (pid_t p : tree) {
    const std::string name = process_name(p);
    const Memory m = memory_of(p);
    if (by_name.find(name) == by_name.end()) order.push_back(name);
    by_name[name] += m;
    total += m;
  }
  for (const auto& name : order) write_memory_line("pss " + name, by_name[name]);
  write_memory_line("pss-total", total);
}

// "15,60" as {15, 60}; an empty list when `text` holds no time.
std::vector<double> hold_times(const char* text) {
  std::vector<double> out;
  std::stringstream list(text);
  for (std::string item; std::getline(list, item, ',');)
    if (!item.empty()) out.push_back(std::atof(item.c_str()));
  return out;
}

int launch(const char* until, const std::vector<double>& holds, char** program) {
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
  const long long exec_ns = now_ns();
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
  for (size_t i = 0; arrived && i < holds.size(); ++i) {
    // The marks written meanwhile wait in the pipe; nothing reads them any more.
    const long long left_ns = exec_ns + static_cast<long long>(holds[i] * 1e9) - now_ns();
    if (left_ns > 0) usleep(static_cast<useconds_t>(left_ns / 1000));
    if (holds.size() > 1) std::printf("memory-at %g\n", holds[i]);
    write_memory(pid);
    std::fflush(stdout);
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
    for (int i = 2; i < argc; ++i) {
      sandboxed = sandboxed || std::strcmp(argv[i], "--sandbox") == 0;
      stay = stay || std::strcmp(argv[i], "--stay") == 0;
      ticking = ticking || std::strcmp(argv[i], "--tick") == 0;
      stay = stay || ticking;
    }
    return bare(argv[0]);
  }
  if (argc > 3 && std::strcmp(argv[1], "--launch") == 0) return launch(argv[2], {}, argv + 3);
  if (argc > 4 && std::strcmp(argv[1], "--memory") == 0)
    return launch(argv[2], hold_times(argv[3]), argv + 4);
  std::fprintf(stderr,
               "usage: start_probe --bare [--sandbox] [--stay] [--tick] | --launch MARK PROGRAM [ARGS...] | "
               "--memory MARK SECONDS[,SECONDS...] PROGRAM [ARGS...]\n");
  return 2;
}
