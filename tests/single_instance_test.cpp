// The real program under the test display: a second launch hands over to the first and exits 0,
// and the first keeps running with its window shown.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Builds an environment for the launched programs without touching the test's own. Both launches
// share one TempUser, and so the same home and runtime folder.
struct TempUser {
  fs::path home;
  std::vector<std::string> env;
  TempUser() {
    char tmpl[] = "/tmp/tolvar-instance-XXXXXX";
    home = mkdtemp(tmpl);
    fs::create_directories(home / "run");
    // The XDG rules require a runtime folder only its owner can enter, and the umask alone would
    // not ensure that.
    chmod((home / "run").c_str(), 0700);
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      // Drops the inherited values so that HOME does not appear twice; the rest, DISPLAY included,
      // passes through.
      if (kv.rfind("HOME=", 0) == 0 || kv.rfind("XDG_", 0) == 0) continue;
      env.push_back(kv);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    // Keeps settings in memory, away from the real user's store.
    env.push_back("GSETTINGS_BACKEND=memory");
    env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    env.push_back("NO_AT_BRIDGE=1");
  }
  ~TempUser() { fs::remove_all(home); }
};

// argv and envp only borrow the strings, which must stay alive until posix_spawn returns. Both
// arrays end in a null pointer.
pid_t launch(const TempUser& user, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(TOLVAR_EXE)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& kv : user.env) envp.push_back(const_cast<char*>(kv.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, TOLVAR_EXE, nullptr, nullptr, argv.data(), envp.data()), 0);
  return pid;
}

// Exit status of pid, waiting up to `limit`; -1 while it still runs.
int wait_exit(pid_t pid, std::chrono::seconds limit) {
  // The loop body runs before the time is checked, so a limit of 0 still asks once. Death by any
  // signal gives 128. A reaped process cannot be waited for again: a second call would end in -1.
  auto end = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

// --all demands that process and title both match; the exit status of xdotool is the answer.
bool visible_window_of(pid_t pid) {
  std::string cmd = "xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                    " --name '^Tolvar$' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(SingleInstance, SecondLaunchHandsOverAndExitsZero) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  TempUser user;
  pid_t first = launch(user, {});
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The second launch must find the first fully up, so its window is awaited first.
  while (!visible_window_of(first) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(visible_window_of(first));

  // The arguments mean nothing.
  pid_t second = launch(user, {"--anything", "x.csv"});
  EXPECT_EQ(wait_exit(second, std::chrono::seconds(15)), 0);
  EXPECT_EQ(wait_exit(first, std::chrono::seconds(0)), -1) << "the first instance must keep running";
  end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!visible_window_of(first) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(visible_window_of(first));

  kill(first, SIGTERM);
  // Lets the first instance end before user's destructor deletes its home.
  wait_exit(first, std::chrono::seconds(10));
}

}  // namespace
