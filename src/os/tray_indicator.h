// The notification-area icon with its menu, behind one small interface so that the tray room
// builds menus without knowing the system's tray and tests can put a fake in its place.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tolvar {

// One entry of the tray menu, top to bottom.
struct TrayMenuItem {
  enum class Kind { item, separator };
  Kind kind = Kind::item;
  std::string id;           // handed to the choice handler; empty for a separator
  std::string text;         // shown as it stands (no mnemonics)
  bool enabled = true;
  std::string accelerator;  // "Ctrl+Alt+T" drawn beside the text; empty for none

  bool operator==(const TrayMenuItem&) const = default;
};

using TrayMenu = std::vector<TrayMenuItem>;

// A tray icon the program owns. Main loop only.
class TrayIndicator {
 public:
  virtual ~TrayIndicator() = default;
  // Shows this menu in place of the old one. An entry that stays (the same item id, or the
  // separator at the same place from the end) stays the same entry for the tray host, so a choice
  // made on the menu read before still arrives; an unchanged menu tells the host nothing. On
  // failure the old menu stays.
  virtual Status set_menu(const TrayMenu& menu) = 0;
  // The text the tray shows for the icon (its tooltip, or its title where it has no tooltip).
  virtual Status set_tooltip(std::string_view text) = 0;
};

// Called on the main loop with the id of the menu item the user chose.
using TrayChoiceHandler = std::function<void(const std::string& item_id)>;

// Creates the system's tray icon `id` with the themed icon `icon`, looked up first in the icon
// theme folder `icon_theme_path` (none when empty), the tooltip and the menu. With
// no tray host running the icon is still created and simply not shown: that is not a failure.
// Fails only when the system refuses to build the icon or its menu. Main loop only.
Result<std::unique_ptr<TrayIndicator>> create_tray_indicator(std::string_view id,
                                                             std::string_view icon,
                                                             std::string_view icon_theme_path,
                                                             std::string_view tooltip,
                                                             const TrayMenu& menu,
                                                             TrayChoiceHandler on_choice);

}  // namespace tolvar
