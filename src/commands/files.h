// The page's file commands: every path first passes the allow-list (paths.h), every file the host
// creates or replaces also the write-target rule, and each failure is one sentence naming the path
// as the page sent it, with the system's text: "Could not save /x/a.pdf: No space left on device
// (os error 28)". Bytes cross the bridge as strict, padded standard base64.
#pragma once

#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/result.h"
#include "core/app.h"
#include "core/args.h"
#include "core/call.h"

namespace tolvar {

// Command bodies (see commands.h). Window rows: remove_file, list_dir, file_info, ensure_dir,
// documents_dir. Pool rows: copy_file, read_file_b64, write_text, write_whole_b64,
// write_file_b64.
Result<Json> copy_file_command(AppState& app, Args& args, const Call& call);
Result<Json> read_file_b64_command(AppState& app, Args& args, const Call& call);
Result<Json> write_text_command(AppState& app, Args& args, const Call& call);
Result<Json> write_whole_b64_command(AppState& app, Args& args, const Call& call);
Result<Json> write_file_b64_command(AppState& app, Args& args, const Call& call);
Result<Json> remove_file_command(AppState& app, Args& args, const Call& call);
Result<Json> list_dir_command(AppState& app, Args& args, const Call& call);
// {"size": bytes, "mtime": ms since the epoch} of a regular file, so a reader can tell whether a
// file changed without reading it; null for anything else (missing, a folder, not looked up).
Result<Json> file_info_command(AppState& app, Args& args, const Call& call);
Result<Json> ensure_dir_command(AppState& app, Args& args, const Call& call);
Result<Json> documents_dir_command(AppState& app, Args& args, const Call& call);

// The data folder: the XDG documents folder + "/Tolvar", or the text "unknown path" when no
// documents folder is known. Creates nothing.
std::string documents_dir();

// Creates the folder and every missing folder above it; an existing folder is success. Fails with
// "Could not create {path}: {system text}" (a file in the way gives "File exists (os error 17)").
Status create_dirs(const std::string& path);
// create_dirs on the path's parent folder; a path without one succeeds at once.
Status create_parent_dirs(const std::string& path);

// The bytes as text for the page: invalid UTF-8 replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace tolvar
