/*
 * Sets modes with direct system calls and turns errno into a failed Status. Existing items are
 * looked at with lstat before their mode is changed, so a link is seen as itself and not as its
 * target. New files get 0600 in the open call itself, and folder creation ends in the same
 * tightening that existing items get.
 */
#include "os/private_files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "os/atomic_file.h"
#include "os/error.h"
#include "os/fd.h"

namespace tolvar {

Status make_private_dirs(const std::string& path) {
  // A folder that already exists counts as success here and keeps its mode, so the tightening
  // below is still needed.
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return Status::fail(os_error_text(errno));
  return tighten_private(path);
}

Status tighten_private(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? ok_status() : Status::fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return ok_status();
  if (st.st_uid != ::getuid() || (st.st_mode & 077) == 0) return ok_status();
  // Keeps the owner's bits and the special bits and drops the rest: 0755 becomes 0700 and 0644
  // becomes 0600.
  if (::chmod(path.c_str(), st.st_mode & 07700) != 0) return Status::fail(os_error_text(errno));
  return ok_status();
}

Status make_writable_private(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? ok_status() : Status::fail(os_error_text(errno));
  // AT_EACCESS tests with the effective ids, as an open would, instead of the real ones.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return ok_status();
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return Status::fail(os_error_text(EACCES));
  if (::chmod(path.c_str(), 0600) != 0) return Status::fail(os_error_text(errno));
  return ok_status();
}

void tighten_private_logged(const std::string& path) {
  if (Status s = tighten_private(path); !s)
    std::fprintf(stderr, "Tolvar: could not close %s to other users: %s\n", path.c_str(),
                 s.error().c_str());
}

bool create_private_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return fd.get() >= 0;
}

Status write_private_atomic(const std::string& path, std::string_view bytes) {
  // The sibling is made (or a left-over one closed) first, so the bytes never sit in a file
  // others could open.
  const std::string temp = temp_sibling(path);
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return Status::fail(os_error_text(errno));
    // The mode given to open counts only for a new file; a left-over sibling with 0644 becomes
    // 0600 here.
    if (::fchmod(fd.get(), 0600) != 0) {
      // Saved first, because unlink may overwrite errno.
      int err = errno;
      ::unlink(temp.c_str());
      return Status::fail(os_error_text(err));
    }
  }
  return write_atomic(path, bytes);
}

}  // namespace tolvar
