#include "os/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "os/error.h"
#include "os/fd.h"

namespace tolvar {
namespace {

Status failed(int err) { return Status::fail(os_error_text(err)); }

// 0 or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A regular file that takes nothing has no room left.
    if (n == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Opens the temporary sibling for writing, never through a link: one planted under its name is
// removed and the sibling made anew, so the bytes cannot land where the link points.
int open_sibling(const std::string& temp, mode_t mode) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0 || errno != ELOOP) return fd;
  if (::unlink(temp.c_str()) != 0) return -1;
  return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// 0 or the errno of the failed step. Only the owner may touch the sibling until it is complete.
int write_flush_rename(const std::string& temp, const std::string& path, std::string_view bytes) {
  Fd fd(open_sibling(temp, 0666));
  if (fd.get() < 0) return errno;
  if (int err = write_all(fd.get(), bytes)) return err;
  if (::fsync(fd.get()) != 0) return errno;
  if (int err = fd.close()) return err;
  if (::rename(temp.c_str(), path.c_str()) != 0) return errno;
  return 0;
}

int copy_flush_rename(const std::string& src, const std::string& temp, const std::string& dest) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno;
  // Reading a folder fails anyway; say so before the sibling exists.
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // The copy is written, given the source's permission bits and flushed through this one
  // descriptor: reopening a read-only copy for the flush would fail.
  Fd out(open_sibling(temp, 0600));
  if (out.get() < 0) return errno;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    if (int err = write_all(out.get(), std::string_view(buf, static_cast<size_t>(n)))) return err;
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return errno;
  if (::fsync(out.get()) != 0) return errno;
  if (int err = out.close()) return err;
  if (::rename(temp.c_str(), dest.c_str()) != 0) return errno;
  return 0;
}

// 0 or the errno of the failed step.
int flush_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  if (::fsync(fd.get()) != 0) return errno;
  return fd.close();
}

// Moves `from` to `to` unless `to` exists. File systems without RENAME_NOREPLACE get a hard link
// and an unlink, which refuse an existing target just the same.
int move_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// The folder's entry for a renamed file reaches the disk only with the folder itself.
void flush_folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// The last names of the temporary siblings being written in this process now. A sweep for
// leftovers of killed runs leaves these alone; a writer is listed before its sibling exists, and
// a sweep looks and deletes under the same lock, so it never takes a sibling in use.
std::mutex writing_mutex;
std::multiset<std::string> writing;  // guarded by writing_mutex

std::string last_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Writing {
 public:
  explicit Writing(const std::string& temp) : name_(last_name(temp)) {
    std::lock_guard lock(writing_mutex);
    writing.insert(name_);
  }
  ~Writing() {
    std::lock_guard lock(writing_mutex);
    writing.erase(writing.find(name_));
  }
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;

 private:
  std::string name_;
};

}  // namespace

std::string temp_sibling(const std::string& target) {
  std::string folder = target;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string name;
  size_t slash = folder.rfind('/');
  if (slash == std::string::npos) {
    name = folder;
    folder.clear();
  } else {
    name = folder.substr(slash + 1);
    folder.resize(slash + 1);
  }
  if (name.empty() || name == "." || name == "..") name = "file";
  return folder + "~" + name + ".tmp";
}

Status write_atomic(const std::string& path, std::string_view bytes) {
  const std::string temp = temp_sibling(path);
  Writing in_use(temp);
  if (int err = write_flush_rename(temp, path, bytes)) {
    ::unlink(temp.c_str());
    return failed(err);
  }
  return ok_status();
}

Status write_file_atomically(const std::string& path, std::string_view bytes) {
  Status done = write_atomic(path, bytes);
  if (!done) return Status::fail("Could not save " + path + ": " + done.error());
  return done;
}

Status copy_atomic(const std::string& src, const std::string& dest) {
  const std::string temp = temp_sibling(dest);
  Writing in_use(temp);
  if (int err = copy_flush_rename(src, temp, dest)) {
    ::unlink(temp.c_str());
    return failed(err);
  }
  return ok_status();
}

Status create_through_sibling(const std::string& target,
                              const std::function<Status(const std::string& sibling)>& make) {
  const std::string temp = temp_sibling(target);
  const std::string journal = temp + "-journal";
  Writing in_use(temp);
  auto discard = [&] {
    ::unlink(temp.c_str());
    ::unlink(journal.c_str());
  };
  discard();
  if (Status made = make(temp); !made) {
    discard();
    return made;
  }
  int err = flush_file(temp);
  if (err == 0) err = move_no_replace(temp, target);
  if (err != 0) {
    discard();
    return failed(err);
  }
  flush_folder_of(target);
  return ok_status();
}

void remove_stale_siblings(const std::string& target,
                           const std::function<bool(std::string_view name)>& ours) {
  // The folder exactly as temp_sibling writes into it.
  const std::string own = temp_sibling(target);
  const std::string prefix = own.substr(0, own.rfind('/') + 1);
  auto names = list_names(prefix.empty() ? "." : prefix);
  if (!names) return;
  for (const std::string& name : *names) {
    std::string_view temp = name;
    if (temp.ends_with("-journal")) temp.remove_suffix(std::string_view("-journal").size());
    if (temp.size() <= 5 || !temp.starts_with('~') || !temp.ends_with(".tmp")) continue;
    if (!ours(temp.substr(1, temp.size() - 5))) continue;
    std::lock_guard lock(writing_mutex);
    if (writing.count(std::string(temp)) != 0) continue;
    ::unlink((prefix + name).c_str());
  }
}

Status write_plain(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  // A link under the name (also one swapped in after the caller's checks) is replaced by the new
  // file; what it points at stays as it was.
  if (fd.get() < 0 && errno == ELOOP && is_link(path)) return write_atomic(path, bytes);
  if (fd.get() < 0) return failed(errno);
  if (int err = write_all(fd.get(), bytes)) return failed(err);
  if (int err = fd.close()) return failed(err);
  return ok_status();
}

Result<std::string> read_whole(const std::string& path) {
  using R = Result<std::string>;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return R::fail(os_error_text(errno));
  std::string bytes;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return R::fail(os_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

Status make_dirs(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return ok_status();
  int err = errno;
  if (err == ENOENT) {
    std::string parent = path;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    size_t slash = parent.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      parent.resize(slash);
      if (Status up = make_dirs(parent); !up) return up;
      if (::mkdir(path.c_str(), 0777) == 0) return ok_status();
      err = errno;
    }
  }
  // Also covers a folder made by someone else meanwhile.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ok_status();
  return failed(err);
}

Status remove_if_present(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return ok_status();
  return failed(errno);
}

std::optional<std::vector<std::string>> list_names(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

Status look_up(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed(errno);
  return ok_status();
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<long long>(st.st_size),
                   static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000};
}

}  // namespace tolvar
