// Handing a file, folder or link to the desktop: the user's default program opens it, or the file
// manager shows it. Each call returns once the request is handed over, not when the program ends,
// and never goes through a shell command line.
#pragma once

#include <string>

#include "base/result.h"

namespace tolvar {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Opens the file or folder with its default program. On failure GIO's sentence, or, when no
  // program handles a file's type, "No program here opens PDF files." (its extension, upper case).
  virtual Status open_path(const std::string& path) = 0;
  // Opens the link with the default browser or mail program.
  virtual Status open_url(const std::string& url) = 0;
  // Shows the item selected in a file-manager window; when no file manager offers that, opens the
  // item's folder instead.
  virtual Status show_item(const std::string& path) = 0;
};

// GIO's default handlers and the file manager's org.freedesktop.FileManager1 interface on the
// session bus. Main loop only: the calls block the window's thread while they hand over.
class DesktopLauncher final : public Launcher {
 public:
  Status open_path(const std::string& path) override;
  Status open_url(const std::string& url) override;
  Status show_item(const std::string& path) override;
};

// The launcher the commands use: a DesktopLauncher unless a test put its own in place.
Launcher& launcher();
// Replaces it (not owned; null restores the desktop one). For tests, before any command runs.
void set_launcher(Launcher* replacement);

}  // namespace tolvar
