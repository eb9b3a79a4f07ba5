#include "commands/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/sqlite_error.h"
#include "os/error.h"
#include "os/fd.h"
#include "os/folders.h"
#include "os/local_time.h"
#include "os/private_files.h"

namespace tolvar {
namespace {

constexpr const char* kRestoreFailed = "Could not restore the backup: ";

Status os_failure(int err) { return Status::fail(kRestoreFailed + os_error_text(err)); }

// Writes a full copy of src at dest and flushes it to the disk before answering.
Status copy_flushed(const std::string& src, const std::string& dest) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return os_failure(errno);
  // The copy becomes the database: only the user may read it, a copy left by a crash included.
  Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) return os_failure(errno);
  if (::fchmod(out.get(), 0600) != 0) return os_failure(errno);
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return os_failure(errno);
      }
      done += w;
    }
  }
  if (::fsync(out.get()) != 0) return os_failure(errno);
  if (int err = out.close(); err != 0) return os_failure(err);
  return ok_status();
}

// So that the rename itself survives a power cut.
void flush_folder(const std::string& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

// "YYYY-MM-DD-HHMMSS" of now, local time.
std::string stamp_now() { return local_time_text("%Y-%m-%d-%H%M%S"); }

bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Result<std::string> set_aside_damaged(const std::string& live) {
  using R = Result<std::string>;
  if (!exists(live) && !exists(live + "-wal")) return std::string();
  const std::filesystem::path file(live);
  const std::string base = (file.parent_path() / file.stem()).string() + ".damaged-" + stamp_now();
  std::string kept = base + ".db";
  for (int n = 2; exists(kept) || exists(kept + "-wal") || exists(kept + "-shm"); ++n)
    kept = base + "-" + std::to_string(n) + ".db";
  // The log goes with its file (and first): a -wal left behind would be replayed into whatever
  // file next takes the database's name.
  for (const char* side : {"-wal", "-shm", ""}) {
    const std::string from = live + side;
    if (!exists(from)) continue;
    if (::rename(from.c_str(), (kept + side).c_str()) != 0)
      return R::fail("Could not keep the damaged database: " + os_error_text(errno));
  }
  flush_folder(file.parent_path().string());
  return kept;
}

Status db_restore(DbState& state, const std::string& name, std::uint64_t load) {
  if (!is_backup_name(name)) return Status::fail("That isn't one of Tolvar's backups.");
  auto dir = backup_dir();
  if (!dir) return Status::fail(dir.error());
  const std::string backup = *dir + "/" + name;
  if (Status checked = check_backup_file(backup); !checked) return checked;
  // A backup copied in from elsewhere brings its own mode; in our folder it is ours.
  tighten_private_logged(backup);

  auto live = db_file_path();
  if (!live) return Status::fail(live.error());
  const std::string folder = std::filesystem::path(*live).parent_path().string();
  // A fixed name: restores are serialised by the lock, and a copy left by a crash is overwritten.
  const std::string staged = *live + ".restoring";

  return state.install_for(load, [&](std::unique_ptr<Connection>& slot) -> Status {
    // The copy is made beside the live file before the live file is touched, so that a failed or
    // interrupted copy costs nothing: the connection stays open on the old database.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // a failure shows in the copy
    if (Status copied = copy_flushed(backup, staged); !copied) {
      ::unlink(staged.c_str());
      return copied;
    }

    // Without a sound open connection, the file and its log are all that is left of the user's
    // data: they are kept, not overwritten.
    const bool keep_old = !slot || state.damaged();
    if (slot) {
      if (keep_old) sqlite3_db_config(slot->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      else truncate_wal(*slot);
      slot.reset();  // the last close also checkpoints and removes the log
    }
    if (keep_old) {
      auto kept = set_aside_damaged(*live);
      if (!kept) {
        ::unlink(staged.c_str());
        auto reopened = open_database(*live);
        if (reopened) slot = std::move(reopened.value());
        return Status::fail(kept.error());
      }
    }
    // A log left beside the file would be replayed into the restored database.
    ::unlink((*live + "-wal").c_str());
    ::unlink((*live + "-shm").c_str());

    std::optional<std::string> failure;
    if (::rename(staged.c_str(), live->c_str()) != 0) {
      failure = kRestoreFailed + os_error_text(errno);
      ::unlink(staged.c_str());
    } else {
      flush_folder(folder);
    }

    auto reopened = open_database(*live);
    if (!reopened) return Status::fail(reopened.error());
    slot = std::move(reopened.value());
    if (failure) return Status::fail(*failure);
    state.clear_damaged();
    return ok_status();
  });
}

Result<std::string> db_start_empty(DbState& state, std::uint64_t load) {
  using R = Result<std::string>;
  auto live = db_file_path();
  if (!live) return R::fail(live.error());
  std::string kept;
  Status done = state.install_for(load, [&](std::unique_ptr<Connection>& slot) -> Status {
    // A damaged file is not checkpointed: its log is kept beside it as it is.
    if (slot) sqlite3_db_config(slot->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    slot.reset();
    auto moved = set_aside_damaged(*live);
    if (!moved) return Status::fail(moved.error());
    kept = *moved;
    auto opened = open_database(*live);
    if (!opened) return Status::fail(opened.error());
    slot = std::move(opened.value());
    state.clear_damaged();
    return ok_status();
  });
  if (!done) return R::fail(done.error());
  return kept;
}

}  // namespace tolvar
