// For tests of files made read-only by their mode: root reads and writes past a file's mode, so a
// test run as root drops that power (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) from the calling
// thread's effective set while this lives, as an ordinary user is; an ordinary user is left as is.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tolvar {

class WithoutRootsPower {
 public:
  WithoutRootsPower() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
    dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, dropped) == 0;
  }
  ~WithoutRootsPower() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutRootsPower(const WithoutRootsPower&) = delete;
  WithoutRootsPower& operator=(const WithoutRootsPower&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

}  // namespace tolvar
