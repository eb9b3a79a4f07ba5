// What happens once the window exists, when the user closes it, and when the program ends.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "core/app.h"

typedef struct _GtkWindow GtkWindow;

namespace tolvar {

// Runs once on the main loop after the main window was created: allows the data folder
// (documents folder + "/Tolvar", which need not exist) and the remembered places, then creates the
// tray icon with its idle menu; tighten_own_files() runs meanwhile on a worker. Fails, ending the process, when no documents folder is known or
// the tray icon cannot be built; a missing or unusable remembered place is skipped silently.
Status setup_app(AppState& app);

// Makes the data folder and the web view's folder inside it closed to other users (0700), before
// the web view stores anything there; an existing one is tightened. A failure is logged.
void make_own_folders();

// The program's own files as earlier runs may have left them: the data and configuration folders,
// the web view's folder, the database with its -wal and -shm files, sync.dat, team.dat,
// account.dat, export-folder.txt, backup-folder.txt and every backup in the backup folder. Those of this user
// that others could open are closed to them (tighten_private); failures are logged and skipped.
void tighten_own_files();

// The places remembered from earlier runs; none where nothing (usable) is remembered.
struct RememberedPlaces {
  std::optional<std::string> export_folder;
  std::optional<std::string> backup_place;
  std::optional<std::string> sync_folder;
};

// Reads the three remembered places from their own rooms' files (export-folder.txt, the backup
// place's marker, the saved sync record).
RememberedPlaces load_remembered_places();

// Adds the remembered places to the allow-list. The export folder is trimmed of white space at
// both ends and skipped when it is not absolute or is a forbidden place; the backup place and the
// sync folder are allowed as their rooms give them.
void allow_remembered_places(Allowed& allowed, const RememberedPlaces& places);

// The user asked to close the main window. First checkpoints the database without waiting for its
// lock (skipped when a command holds it). Then, while TrayState is set, hides `window` (when
// given) and answers true: the program keeps running in the tray. Otherwise answers false: the
// window closes and, being the only one, the program ends with exit code 0.
bool on_close_requested(AppState& app, GtkWindow* window);

// The event loop has ended: one more checkpoint that does not wait, after the last command.
void on_exit(AppState& app);

}  // namespace tolvar
