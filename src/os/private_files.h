// The program's own files are for the user alone: its folders 0700, its files 0600. The user's
// documents (exports, PDFs) never come through here and keep the user's umask.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tolvar {

// Creates the folder, and every missing folder above it, closed to other users (0700). A folder
// that is already there is tightened as tighten_private() does. Failure: the system's text.
Status make_private_dirs(const std::string& path);

// Takes group and other access away from an existing folder or file that this user owns; a mode
// that is already as closed stays as it is (never loosened). A missing item, a symbolic link and
// an item of another user are left alone and are success. Works on the path alone, opening
// nothing, so that SQLite's locks on an open database are never disturbed. Failure: the system's
// text.
Status tighten_private(const std::string& path);

// Makes an existing file of this user's that it may not write 0600 again, as SQLite's -wal and
// -shm are left when SQLite made them beside a file that was read-only by its mode: once the user
// makes the file writable again, its side files must be too. A missing item, or a file this user
// can already write, is left as it is and is success; a symbolic link, something other than a
// file, or a file of another user is left alone and fails. Works on the path alone, as
// tighten_private() does. Failure: the system's text.
Status make_writable_private(const std::string& path);

// tighten_private(), with a failure written to the standard error stream instead of returned: a
// file that cannot be closed to others must not stop the program.
void tighten_private_logged(const std::string& path);

// Creates `path` as an empty file only the user can read and write, unless something is already
// there. Answers true when this call made it. A file made ahead like this keeps its mode when
// SQLite later writes into it.
bool create_private_file(const std::string& path);

// Replaces `path` as write_atomic() does, with the new file closed to other users (0600) from
// the moment it exists, a left-over temporary sibling included.
Status write_private_atomic(const std::string& path, std::string_view bytes);

}  // namespace tolvar
