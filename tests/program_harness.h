// Running the real program from a test: a private user (HOME with a closed runtime folder), the
// process started with that environment, its exit and its main window as X sees it.
#pragma once

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tolvar::harness {

// A fresh HOME below /tmp, removed with the object; the environment of the program points every
// per-user folder into it.
class ProgramUser {
 public:
  explicit ProgramUser(const char* tag = "program") {
    std::string tmpl = std::string("/tmp/tolvar-") + tag + "-XXXXXX";
    home_ = mkdtemp(tmpl.data());
    std::filesystem::create_directories(home_ / "run");
    chmod((home_ / "run").c_str(), 0700);
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      if (kv.rfind("HOME=", 0) == 0 || kv.rfind("XDG_", 0) == 0) continue;
      env_.push_back(kv);
    }
    env_.push_back("HOME=" + home_.string());
    env_.push_back("XDG_RUNTIME_DIR=" + (home_ / "run").string());
    env_.push_back("GSETTINGS_BACKEND=memory");
    env_.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    env_.push_back("NO_AT_BRIDGE=1");
  }
  ~ProgramUser() {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  ProgramUser(const ProgramUser&) = delete;
  ProgramUser& operator=(const ProgramUser&) = delete;

  const std::filesystem::path& home() const { return home_; }

  // Starts the program with `args`; -1 when it could not be started.
  pid_t launch(const std::vector<std::string>& args = {}) const {
    std::vector<char*> argv{const_cast<char*>(TOLVAR_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& kv : env_) envp.push_back(const_cast<char*>(kv.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, TOLVAR_EXE, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
  }

 private:
  std::filesystem::path home_;
  std::vector<std::string> env_;
};

// Exit status of pid, waiting up to `limit`; -1 while it still runs, 128 when a signal ended it.
inline int wait_exit(pid_t pid, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

// The visible main window of pid, or 0. --all: xdotool otherwise takes any one condition, and the
// window of another test's Tolvar would do.
inline unsigned long main_window_of(pid_t pid) {
  std::string cmd = "xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                    " --name '^Tolvar$' 2>/dev/null";
  FILE* out = popen(cmd.c_str(), "r");
  if (out == nullptr) return 0;
  unsigned long id = 0;
  if (std::fscanf(out, "%lu", &id) != 1) id = 0;
  pclose(out);
  return id;
}

// Waits up to `limit` for the main window of pid; 0 when it did not appear.
inline unsigned long wait_for_main_window(pid_t pid, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  unsigned long xid = 0;
  while ((xid = main_window_of(pid)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return xid;
}

}  // namespace tolvar::harness
