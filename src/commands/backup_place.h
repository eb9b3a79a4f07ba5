// The backup place: a folder named "Tolvar Backup" on a drive or folder the user chose, remembered
// in backup-folder.txt (the path as UTF-8 text, nothing else) in the program's configuration
// folder, and put on the allow-list so the page can copy its backups there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/sync_store.h"
#include "core/call.h"

namespace tolvar {

struct AppState;
class Args;
struct Allowed;

inline constexpr std::string_view kBackupFolderName = "Tolvar Backup";

// The marker's path, or a sentence when the configuration folder is unknown.
Result<std::string> backup_place_file();

// The remembered backup place: the marker's text trimmed of white space at both ends, when it is
// UTF-8, absolute and not a forbidden place. A missing or unreadable marker gives none. Whether the
// folder exists is not asked (an unplugged drive is still the place).
std::optional<std::string> load_backup_place();

// Asks for a folder; the place is folder_named(chosen, "Tolvar Backup"). Null when cancelled; the
// dialog's own sentence when it fails; "Choose a drive or a folder of its own for the backup, for
// example a USB drive or a folder on your NAS." for a forbidden place (or a path that is not
// UTF-8); "Could not remember the folder: {system text}" when the marker cannot be written (the old
// marker stays). Otherwise the marker is replaced whole, the place joins the allowed folders, and
// the answer is its path. Creates neither the place nor anything in it.
Result<Json> pick_backup_place(Allowed& allowed, const std::string& title, const PickFolder& pick);

// Deletes the marker; a missing one is fine, another failure answers the system's text. The place
// stays allowed until the program ends. Answers null.
Result<Json> forget_backup_place();

// Command bodies: backup_place and forget_backup_place (window rows), pick_backup_place (pool).
Result<Json> backup_place_command(AppState& app, Args& args, const Call& call);
Result<Json> pick_backup_place_command(AppState& app, Args& args, const Call& call);
Result<Json> forget_backup_place_command(AppState& app, Args& args, const Call& call);

}  // namespace tolvar
