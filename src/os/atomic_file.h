// Whole files on the disk: replacing a file so that a crash or a full disk leaves either the old
// file or the new one, never a mix, and the few other whole-file steps the file commands take.
// Every failure here is the system's text of the failed step alone,
// "No such file or directory (os error 2)"; callers put their own sentence around it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tolvar {

// The temporary path beside `target`: its last name replaced by "~" + name + ".tmp", in the same
// folder ("/out/report.pdf" gives "/out/~report.pdf.tmp"). A path without a last name (the root,
// or one ending in "." or "..") uses the name "file".
std::string temp_sibling(const std::string& target);

// Writes `bytes` to temp_sibling(path) (created, or truncated when left over; a link under that name
// is removed first, never written through), flushes it to the
// disk with fsync, closes it and renames it over `path`. On a failure of any step the sibling is
// deleted (a failed delete is ignored) and the old target stays whole. Creates no folders. Two
// writes to the same target at the same time would share the sibling: callers must not overlap
// them.
Status write_atomic(const std::string& path, std::string_view bytes);

// write_atomic, failing with "Could not save {path}: {system text}".
Status write_file_atomically(const std::string& path, std::string_view bytes);

// Copies the file `src` (its bytes and permission bits) to temp_sibling(dest), flushes it and
// renames it over `dest`, with write_atomic's clean-up: `dest` changes only by the final rename.
Status copy_atomic(const std::string& src, const std::string& dest);

// Makes the new file `target` through temp_sibling(target), for writers that cannot write
// atomically themselves (SQLite's VACUUM INTO writes its copy in place). A sibling left by an
// interrupted earlier run is deleted first, with its "-journal"; then make(sibling) writes it. Only
// when that succeeds is the sibling flushed and moved to `target`, never over an existing file:
// a target that exists by then fails with the system's text and stays as it was. On any failure
// the sibling and its journal are deleted and make's failure (or the system's text) is answered.
Status create_through_sibling(const std::string& target,
                              const std::function<Status(const std::string& sibling)>& make);

// Deletes, in the folder of `target`, the temporary siblings that killed runs of the writers above
// left behind there: each "~" + name + ".tmp", and its "-journal", whose name `ours` accepts
// (target's own sibling included). A sibling that a writer of this process is using now stays, and
// so does every other file. What cannot be deleted is left for the next time.
void remove_stale_siblings(const std::string& target,
                           const std::function<bool(std::string_view name)>& ours);

// A plain write: creates the file or truncates it, then writes. A failure may leave it truncated.
// A link at the last name is never followed: it is replaced by the file, through write_atomic.
Status write_plain(const std::string& path, std::string_view bytes);

// The whole file.
Result<std::string> read_whole(const std::string& path);

// Creates the folder and every missing folder above it; an existing folder is success.
Status make_dirs(const std::string& path);

// Deletes the file. A file that is not there, or a missing folder on its path, is success.
Status remove_if_present(const std::string& path);

// The names in the folder, "." and ".." left out, in the system's order; none when the folder
// cannot be opened.
std::optional<std::vector<std::string>> list_names(const std::string& path);

// Whether the item (followed through links) can be looked up; the system's text when not.
Status look_up(const std::string& path);

// A regular file's size in bytes and its modification time in whole milliseconds since the epoch.
struct FileStamp {
  long long size = 0;
  long long modified_ms = 0;
};

// The stamp of the file (followed through links); none when it cannot be looked up or is no
// regular file.
std::optional<FileStamp> file_stamp(const std::string& path);

}  // namespace tolvar
