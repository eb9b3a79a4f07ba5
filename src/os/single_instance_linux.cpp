/*
 * Uses a non-blocking file lock to decide whether this process is the running instance. The winner
 * replaces the socket file with its own, and listen() then serves it from the GLib main loop. A
 * loser connects, sends one JSON line with its arguments and folder, half-closes, and counts the
 * hand-over as done only when one byte comes back. acquire() has to run first, because listen()
 * does nothing without the socket opened there. Both ends check the peer's user id before any data
 * passes.
 */
#include "os/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "os/error.h"
#include "os/folders.h"

namespace tolvar {
namespace {

// The folder must be a real folder of ours with no access for anyone else, or a stranger could
// stand in for the running instance.
bool prepare_dir(const std::string& dir, std::string& error) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "Could not create " + dir + ": " + os_error_text(errno);
    return false;
  }
  // lstat looks at the entry itself, so a symbolic link fails the S_ISDIR test even when it points
  // to a folder.
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) {
    error = "Could not read " + dir + ": " + os_error_text(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    error = dir + " is not a folder of this user.";
    return false;
  }
  // Any group or other bit triggers the chmod: 0755 & 077 leaves 055, while 0700 leaves 0 and is
  // kept as it is.
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
    error = "Could not close " + dir + " to other users: " + os_error_text(errno);
    return false;
  }
  return true;
}

bool socket_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too: with Linux's 108-byte sun_path, a path of 107 bytes passes
  // and one of 108 is refused.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// One write may take only part of the data: if 4 of 10 bytes go out, the next round sends 6 from
// offset 4.
bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The kernel supplies these credentials, so the other side cannot state a user id of its own
// choosing.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

}  // namespace

struct SingleInstance::Watch {
  Handler handler;
  guint source = 0;
};

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() {
  // The source holds a bare pointer to the Watch, so it has to go before watch_ is freed.
  if (watch_ && watch_->source != 0) g_source_remove(watch_->source);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    unlink((dir_ + "/instance.sock").c_str());
  }
  // Released last, so a new instance never finds our socket file after taking the lock.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

SingleInstance::Outcome SingleInstance::acquire(const std::vector<std::string>& args,
                                                const std::string& cwd) {
  dir_ = app_runtime_dir();
  if (!prepare_dir(dir_, error_)) return Outcome::failed;
  const std::string lock_path = dir_ + "/instance.lock";
  const std::string sock_path = dir_ + "/instance.sock";
  sockaddr_un addr{};
  if (!socket_address(sock_path, addr)) {
    error_ = "The path " + sock_path + " is too long for a socket.";
    return Outcome::failed;
  }

  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) {
    error_ = "Could not open " + lock_path + ": " + os_error_text(errno);
    return Outcome::failed;
  }
  // The kernel drops this lock when the process ends, even by a crash, so a lock file left behind
  // does not block the next start.
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    // With the lock held, a socket file still here is a leftover, and bind would fail with
    // EADDRINUSE on it.
    unlink(sock_path.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0) {
      error_ = "Could not open " + sock_path + ": " + os_error_text(errno);
      return Outcome::failed;
    }
    return Outcome::primary;
  }
  ::close(lock_fd_);
  lock_fd_ = -1;

  nlohmann::json msg = {{"args", args}, {"cwd", cwd}};
  // Arguments and paths may hold bytes that are not UTF-8; dump would throw on them by default, so
  // they are replaced.
  const std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // The running instance may still be starting: its lock is taken before its socket listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error_ = "Could not reach the running Tolvar: " + os_error_text(errno);
      return Outcome::failed;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bool sent = peer_is_us(fd) && write_all(fd, text);
      if (sent) {
        shutdown(fd, SHUT_WR);
        char ack = 0;
        // A read of 0 means the other side closed without answering; that counts as not sent, and
        // the loop tries again after 50 ms.
        sent = ::read(fd, &ack, 1) == 1;
      }
      ::close(fd);
      if (sent) return Outcome::handed_over;
    } else {
      ::close(fd);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      error_ = "Tolvar is already running but does not answer.";
      return Outcome::failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void SingleInstance::listen(Handler on_second) {
  if (listen_fd_ < 0) return;
  watch_ = std::make_unique<Watch>();
  watch_->handler = std::move(on_second);
  watch_->source = g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* watch = static_cast<Watch*>(data);
        int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) return G_SOURCE_CONTINUE;
        if (!peer_is_us(conn)) {
          ::close(conn);
          return G_SOURCE_CONTINUE;
        }
        // A short blocking read: the sender writes one small line and half-closes.
        timeval tv{2, 0};
        setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string text;
        char buf[4096];
        for (;;) {
          ssize_t n = ::read(conn, buf, sizeof buf);
          if (n < 0 && errno == EINTR) continue;
          // End of data, a timeout and an error all end the loop, and what has arrived so far is
          // parsed. The size is tested before appending, so text can exceed 1 MiB by at most one
          // buffer.
          if (n <= 0 || text.size() > (1u << 20)) break;
          text.append(buf, static_cast<std::size_t>(n));
        }
        // Answered before parsing, so the sender does not wait for the handler.
        write_all(conn, "1");
        ::close(conn);
        std::vector<std::string> args;
        std::string cwd;
        // Without exceptions, bad JSON gives a discarded value that is no object; the handler
        // still runs, with empty arguments and folder.
        auto msg = nlohmann::json::parse(text, nullptr, false);
        if (msg.is_object()) {
          if (auto a = msg.find("args"); a != msg.end() && a->is_array())
            for (const auto& v : *a)
              if (v.is_string()) args.push_back(v.get<std::string>());
          if (auto c = msg.find("cwd"); c != msg.end() && c->is_string()) cwd = c->get<std::string>();
        }
        watch->handler(std::move(args), std::move(cwd));
        return G_SOURCE_CONTINUE;
      },
      watch_.get());
}

}  // namespace tolvar
