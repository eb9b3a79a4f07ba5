// The folder of the automatic exports. The user chooses it once; it is remembered across runs in
// export-folder.txt in the program's configuration folder, and allowed again at each start.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "core/app.h"
#include "core/args.h"
#include "core/call.h"

namespace tolvar {

inline constexpr const char* kExportFolderRefused =
    "Choose a folder of its own for the exports, for example a new folder in OneDrive or Dropbox. "
    "Drives, your user folder and app folders can't be used.";

// $XDG_CONFIG_HOME/app.tolvar.desktop/export-folder.txt; none when no home folder is known.
std::optional<std::string> export_folder_file();

// pick_export_folder {title} (pool row, see commands.h): a folder dialog; a cancel answers null.
// The choice is refused with kExportFolderRefused when is_forbidden_folder says so; otherwise its
// path is written, alone, to export-folder.txt (the folder above it created when missing; a failed
// write gives "Could not remember the folder: {system text}"), then joins the allowed folders and
// is the answer. A failure leaves the allow-list as it was.
Result<Json> pick_export_folder_command(AppState& app, Args& args, const Call& call);

// For the start of a run: the remembered folder, trimmed of white space at both ends, when it is
// an absolute path is_forbidden_folder accepts; none for a missing or unreadable file or a refused
// text. Whether the folder still exists is not asked.
std::optional<std::string> remembered_export_folder();

}  // namespace tolvar
