// One running instance per user: a lock file held for the life of the process, and a Unix socket
// beside it on which a second launch hands over its arguments and working folder. Both live in
// $XDG_RUNTIME_DIR/app.tolvar.desktop, a folder that must be ours and closed to everyone else.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvar {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  enum class Outcome {
    primary,      // this process is the instance; call listen()
    handed_over,  // another instance took the arguments; this process should exit 0
    failed,       // the guard could not be set up; error() says why
  };

  SingleInstance();
  // Closes the socket and releases the lock; the socket file is removed.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock, or hands args and cwd to the instance that holds it. Waits up to a few seconds
  // for a starting instance to open its socket.
  Outcome acquire(const std::vector<std::string>& args, const std::string& cwd);

  // Primary only: accepts hand-overs on the default main context and calls `on_second` there.
  void listen(Handler on_second);

  const std::string& error() const { return error_; }

 private:
  struct Watch;
  std::string dir_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::unique_ptr<Watch> watch_;
  std::string error_;
};

}  // namespace tolvar
