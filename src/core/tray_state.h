// What the tray keeps for the whole run: whether a running timer keeps the program in the tray
// (in AppState) and the tray icons of the process.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/tray_indicator.h"

namespace tolvar {

// True while a running timer keeps the program in the tray when the window is closed. Written
// only by set_tray (sequentially consistent exchange), read only by the close request.
using TrayState = std::atomic<bool>;

// The program's tray icons by id: one, "tolvar", added by setup and kept until the process ends.
// The lock guards the list only; an icon itself is used on the main loop.
class TrayIcons {
 public:
  void add(std::string id, std::unique_ptr<TrayIndicator> icon);
  // The icon of that id, or null. The pointer stays valid until the icon is taken out.
  TrayIndicator* find(std::string_view id) const;
  // Takes the icon out (tests, and nothing else).
  std::unique_ptr<TrayIndicator> take(std::string_view id);

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::unique_ptr<TrayIndicator>>> icons_;  // guarded by mutex_
};

// The one list of the process.
TrayIcons& tray_icons();

}  // namespace tolvar
