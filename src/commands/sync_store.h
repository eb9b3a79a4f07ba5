// The sync place and the protected records: finding the cloud-drive folders on this computer,
// accepting the folder the page may sync through, and keeping the sync and team records sealed for
// the current user in the program's configuration folder (sync.dat, team.dat, account.dat).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/call.h"
#include "core/sync_state.h"

namespace tolvar {

struct Allowed;

inline constexpr std::string_view kSyncFolderName = "Tolvar Sync";

// `chosen` itself when its last name is `name` (ASCII letters compared without regard to case),
// else `chosen` joined with `name`. "/" gives "/" + name.
std::string folder_named(std::string_view chosen, std::string_view name);

// A cloud-drive folder found on this computer.
struct SyncPlace {
  std::string folder;  // the "Tolvar Sync" folder inside the drive's folder
  std::string kind;    // "OneDrive", "Dropbox" or "Google Drive"
  bool has_sync = false;
};

// The cloud-drive folders of this computer, never failing (what cannot be read is left out).
// Candidates, in this order, each kept when it is an existing folder (following links), its path is
// UTF-8, and no earlier place has the same normalised path:
//   OneDrive      $OneDriveConsumer, $OneDriveCommercial, $OneDrive (set, not blank),
//   $HOME/OneDrive Dropbox       "personal" then "business" "path" of $HOME/.dropbox/info.json,
//   $HOME/Dropbox Google Drive  "My Drive" on each mounted volume (/run/media/$USER/*,
//   /media/$USER/*), each GVfs
//                 google-drive mount in $XDG_RUNTIME_DIR/gvfs ("My Drive" inside it, then itself),
//                 $HOME/My Drive, $HOME/Google Drive/My Drive, $HOME/Google Drive
// Places whose "Tolvar Sync" folder exists come first; the order stays otherwise.
std::vector<SyncPlace> find_sync_places();

// Shows the folder dialog with a title and waits for it: the chosen folder, none when cancelled,
// or the dialog's own failure sentence.
using PickFolder = std::function<Result<std::optional<std::string>>(const std::string& title)>;

// The PickFolder of the running program: the native folder dialog (os/file_dialog.h), no start
// folder, no filter. Waits on the calling worker.
Result<std::optional<std::string>> choose_folder(const std::string& title);

// Accepts `folder` when it is, name by name, the folder of one of find_sync_places(): adds it to
// `picked` and to the allowed folders and answers it unchanged. Otherwise
// "That isn't a OneDrive, Dropbox or Google Drive folder on this PC.", or for a forbidden place
// (or a path holding a line feed, which the sync record could not keep)
// "Tolvar can't sync through that folder. Choose your OneDrive, Dropbox or Google Drive folder."
// (also for a path that is not UTF-8).
Result<Json> use_sync_place(Picked& picked, Allowed& allowed, const std::string& folder);

// Asks for a folder; the sync folder is folder_named(chosen, "Tolvar Sync"), refused as in
// use_sync_place, else added to `picked` and the allowed folders. Null when cancelled.
Result<Json> pick_sync_folder(Picked& picked, Allowed& allowed, const std::string& title,
                              const PickFolder& pick);

// sync.dat holds, sealed (os/secret.h), the sync folder, one line feed and the page's record.
//
// Null when there is no sync.dat, else the record part. Failures: the system's text for a read
// error, "The keyring could not open the sync key: {reason}" when the keyring cannot give the key,
// "The saved sync key is damaged." when the sealed bytes do not open under it (another user's key,
// changed bytes) or hold no line feed, and a sentence for content that is not UTF-8.
Result<Json> sync_load();

// With folder and secret: stores them, replacing sync.dat whole. The folder must be, name by name,
// one picked in this run or the saved one, else "Pick the sync folder with the folder dialog
// first."; a folder with a line feed is refused as in use_sync_place. Failures:
// "The keyring could not protect the sync key: {reason}", "Could not save the sync key: {system
// text}" (the old file stays), the system's text when the folder cannot be made. With either one
// null: deletes sync.dat (a missing file is fine). Answers null.
Result<Json> sync_save(const Picked& picked, const std::optional<std::string>& folder,
                       const std::optional<std::string>& secret);

// team.dat holds the page's team record, sealed. As sync_load, without the folder part.
Result<Json> team_load();
// Stores the record (failures as sync_save's, "Could not save the team key: {system text}" for
// the write) or, for null, deletes team.dat. Answers null.
Result<Json> team_save(const std::optional<std::string>& record);

// account.dat holds the page's account record (the service's sign-in token), sealed like team.dat.
// As team_load / team_save, with "Could not save the account token: {system text}" for the write.
Result<Json> account_load();
Result<Json> account_save(const std::optional<std::string>& record);

// The folder of the saved sync record, for the start-up allow-list: only when sync.dat opens, and
// its folder is absolute and not a forbidden place. Any failure gives none.
std::optional<std::string> saved_sync_folder();

}  // namespace tolvar
