// The picture of the tray that the page sends with set_tray (read from the call in args.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvar {

// One recent time entry the tray menu offers to restart.
struct Recent {
  std::int64_t id = 0;
  std::string label;
};

struct TrayInfo {
  bool running = false;
  std::string tooltip;
  std::string status;  // empty when the page leaves it out
  std::vector<Recent> recent;
  bool keepInTray = false;
};

}  // namespace tolvar
