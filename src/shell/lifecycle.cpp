/*
 * Handles the program's start, window close and exit. Setup allows the data folder and the
 * remembered places, hands the tightening of the program's own files to the pool and creates the
 * tray. The tray then decides what a close request does: with one the window is only hidden,
 * without one the close goes ahead. The database is checkpointed on close requests and again at
 * exit.
 */
#include "shell/lifecycle.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

#include "commands/automation.h"
#include "commands/backup_place.h"
#include "commands/restore.h"
#include "commands/sync_store.h"
#include "commands/tray.h"
#include "core/db.h"
#include "os/atomic_file.h"
#include "os/folders.h"
#include "os/private_files.h"

namespace tolvar {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // For " /a " first is 1 and the last kept index is 2, so the length is 2 - 1 + 1 = 2.
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

std::optional<std::string> webview_dir() {
  auto data = app_data_dir();
  if (!data) return std::nullopt;
  return *data + "/webview";
}

}  // namespace

void make_own_folders() {
  auto dir = webview_dir();
  if (!dir) return;
  if (Status made = make_private_dirs(*dir); !made)
    std::fprintf(stderr, "Tolvar: could not create %s: %s\n", dir->c_str(), made.error().c_str());
}

void tighten_own_files() {
  std::vector<std::string> paths;
  if (auto data = app_data_dir()) paths.push_back(*data);
  if (auto dir = webview_dir()) paths.push_back(*dir);
  if (auto db = db_file_path()) {
    paths.push_back(*db);
    // SQLite keeps recent changes in the -wal file, so the side files need the same protection as
    // the database.
    paths.push_back(*db + "-wal");
    paths.push_back(*db + "-shm");
  }
  if (auto config = app_config_dir()) {
    paths.push_back(*config);
    paths.push_back(*config + "/sync.dat");
    paths.push_back(*config + "/team.dat");
    paths.push_back(*config + "/account.dat");
  }
  if (auto file = export_folder_file()) paths.push_back(*file);
  if (auto file = backup_place_file()) paths.push_back(*file);
  if (auto backups = backup_dir()) {
    for (const std::string& name : list_names(*backups).value_or(std::vector<std::string>{}))
      if (is_backup_name(name)) paths.push_back(*backups + "/" + name);
  }
  for (const std::string& path : paths) tighten_private_logged(path);
}

RememberedPlaces load_remembered_places() {
  return {remembered_export_folder(), load_backup_place(), saved_sync_folder()};
}

void allow_remembered_places(Allowed& allowed, const RememberedPlaces& places) {
  if (places.export_folder) {
    // The remembered export folder must be an absolute path and not a forbidden one once trimmed;
    // otherwise it is skipped without an error. The other two are passed on as loaded.
    const std::string_view folder = trim(*places.export_folder);
    if (folder.starts_with('/') && !is_forbidden_folder(folder)) allow_folder(allowed, folder);
  }
  if (places.backup_place) allow_folder(allowed, *places.backup_place);
  if (places.sync_folder) allow_folder(allowed, *places.sync_folder);
}

Status setup_app(AppState& app) {
  // The data folder is allowed whether or not it exists yet; the page creates it.
  const auto documents = documents_home_dir();
  if (!documents)
    return Status::fail("Tolvar can't find your Documents folder: no home folder is known.");
  allow_folder(app.allowed, *documents + "/Tolvar");
  allow_remembered_places(app.allowed, load_remembered_places());
  // Runs on the pool, so the start doesn't wait for the file work; the task takes no AppState.
  app.pool.spawn(tighten_own_files);
  return create_tray(app);
}

bool on_close_requested(AppState& app, GtkWindow* window) {
  // Comes before the tray check, so that a window which is only hidden gets its checkpoint too.
  app.db.checkpoint();
  if (!app.tray.load()) return false;
  if (window != nullptr) gtk_widget_hide(GTK_WIDGET(window));
  return true;
}

void on_exit(AppState& app) { app.db.checkpoint(); }

}  // namespace tolvar
