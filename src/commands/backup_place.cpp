/*
 * Keeps one folder path in a marker file and turns it into access to that folder. Picking writes
 * the marker first and extends the allow-list only after that write succeeds, so a failed pick
 * grants nothing; loading judges the stored text afresh, and forgetting removes just the marker.
 * The dialog comes in as a function, which lets the pick run without a real one, and the command
 * bodies at the end only adapt these steps to the command table.
 */
#include "commands/backup_place.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/app.h"
#include "core/args.h"
#include "core/paths.h"
#include "os/atomic_file.h"
#include "os/error.h"
#include "os/folders.h"
#include "os/private_files.h"

namespace tolvar {
namespace {

constexpr const char* kRefused =
    "Choose a drive or a folder of its own for the backup, for example a USB drive or a folder on "
    "your NAS.";
constexpr const char* kNoConfigDir = "Could not find the home folder: HOME is not set.";

// write_atomic shares one temporary sibling per target: two picks must not write at once.
std::mutex marker_mutex;

}  // namespace

Result<std::string> backup_place_file() {
  auto dir = app_config_dir();
  if (!dir) return Result<std::string>::fail(kNoConfigDir);
  return *dir + "/backup-folder.txt";
}

std::optional<std::string> load_backup_place() {
  auto path = backup_place_file();
  if (!path) return std::nullopt;
  gchar* contents = nullptr;
  gsize size = 0;
  // The buffer is allocated only on success, so this early return has nothing to free.
  if (!g_file_get_contents(path->c_str(), &contents, &size, nullptr)) return std::nullopt;
  std::string text(contents, size);
  g_free(contents);
  // Given an explicit length, the check also rejects an embedded NUL, which would cut the path
  // short as a C string.
  if (!g_utf8_validate(text.data(), text.size(), nullptr)) return std::nullopt;
  auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::nullopt;
  // For " /mnt/usb\n", first is 1 and the last non-blank is 8, so 8 - 1 + 1 = 8 characters remain.
  // The last search cannot fail, since a non-blank was found above.
  text = text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
  if (is_forbidden_folder(text)) return std::nullopt;  // also refuses a relative path
  return text;
}

Result<Json> pick_backup_place(Allowed& allowed, const std::string& title, const PickFolder& pick) {
  auto chosen = pick(title);
  if (!chosen) return Result<Json>::fail(chosen.error());
  // Two layers: a failed Result is a dialog error, an empty optional inside a good one is a
  // cancel.
  if (!chosen->has_value()) return Json(nullptr);
  std::string place = folder_named(**chosen, kBackupFolderName);
  // A path that is not UTF-8 could neither reach the page unchanged nor be read back as the place.
  if (is_forbidden_folder(place) || !g_utf8_validate(place.data(), place.size(), nullptr))
    return Result<Json>::fail(kRefused);

  auto marker = backup_place_file();
  if (!marker) return Result<Json>::fail(marker.error());
  // Dereferenced unchecked because backup_place_file() has just succeeded, which needs this same
  // folder.
  auto dir = app_config_dir();
  if (Status made = make_private_dirs(*dir); !made) return Result<Json>::fail(made.error());
  {
    std::lock_guard lock(marker_mutex);
    if (Status written = write_private_atomic(*marker, place); !written)
      return Result<Json>::fail("Could not remember the folder: " + written.error());
  }
  allow_folder(allowed, place);
  return Json(place);
}

Result<Json> forget_backup_place() {
  auto marker = backup_place_file();
  if (!marker) return Result<Json>::fail(marker.error());
  if (::unlink(marker->c_str()) != 0 && errno != ENOENT)
    return Result<Json>::fail(os_error_text(errno));
  return Json(nullptr);
}

// Null covers a missing, unreadable or refused marker alike; the page cannot tell them apart.
Result<Json> backup_place_command(AppState&, Args&, const Call&) {
  auto place = load_backup_place();
  if (!place) return Json(nullptr);
  return Json(*place);
}

Result<Json> pick_backup_place_command(AppState& app, Args& args, const Call&) {
  return pick_backup_place(app.allowed, args.text("title"), choose_folder);
}

Result<Json> forget_backup_place_command(AppState&, Args&, const Call&) {
  return forget_backup_place();
}

}  // namespace tolvar
