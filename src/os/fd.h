// An owned file descriptor, closed on scope exit so that error paths need no close() calls.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace tolvar {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  // The descriptor, or a negative value when opening failed.
  int get() const { return fd_; }

  // Closes now and answers 0 or close's own errno, which can be the first news of a failed write.
  int close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

}  // namespace tolvar
