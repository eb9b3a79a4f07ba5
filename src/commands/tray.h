// The tray icon and its timer menu, the set_tray command that redraws them, and the `native`
// event the menu sends to the page. The host owns no timer: the page sends the whole picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/call.h"
#include "core/tray_info.h"
#include "core/tray_state.h"

namespace tolvar {

struct AppState;
class Args;

inline constexpr const char* kTrayId = "tolvar";
inline constexpr std::size_t kMenuTextChars = 60;
inline constexpr std::size_t kTooltipChars = 120;

// The first n characters (Unicode code points of the UTF-8 text), nothing added; a shorter text
// stays whole.
std::string take_chars(std::string_view text, std::size_t n);

// The menu for this picture: the status line (running with a status only), the toggle item, the
// first five recent entries after a separator, a separator, "Open Tolvar" and "Quit Tolvar".
TrayMenu build_tray_menu(bool running, std::string_view status, const std::vector<Recent>& recent);

// Creates the icon "tolvar" (the mark in app_icon_theme_dir()) with the tooltip "Tolvar" and the
// idle menu, its choices going to on_tray_menu_event, and adds it to tray_icons(). A failure to
// build the icon or menu is returned.
Status create_tray(AppState& app);

// Stores running && keepInTray into `state` first (so it holds even when a later step fails), then,
// when the icon exists, puts the new menu and the tooltip cut to 120 characters on it. Without the
// icon it answers success. Failures are the tray's own sentences; the tooltip is set only after the
// menu was.
Status set_tray(TrayState& state, TrayIcons& icons, const TrayInfo& info);

// The set_tray command's body: reads `info` and answers null.
Result<Json> set_tray_command(AppState& app, Args& args, const Call& call);

// The payload of the host event `native`.
struct NativeEvent {
  enum class Type { toggle_timer, restart };
  Type type = Type::toggle_timer;
  std::int64_t entry_id = 0;  // restart only

  bool operator==(const NativeEvent&) const = default;
};

// Compact JSON, `type` first: {"type":"toggle-timer"} or {"type":"restart","entryId":-5}.
std::string native_payload(const NativeEvent& event);

// Sends `native` to the page's listeners. Without a window it does nothing.
void emit_native(AppState& app, const NativeEvent& event);

// What a choice of the tray menu does, by item id (matched exactly).
struct TrayChoice {
  enum class Action { none, native, show_window, quit };
  Action action = Action::none;
  NativeEvent event;  // Action::native

  bool operator==(const TrayChoice&) const = default;
};

// "toggle", "restart:{id}" (a signed 64-bit decimal with an optional sign, nothing else), "open",
// "quit"; every other id, "status" included, and an unreadable restart id do nothing.
TrayChoice tray_choice(std::string_view item_id);

// Carries out a menu choice on the main loop: the event, showing the window, or ending the program
// with exit code 0 (the exit then checkpoints the database).
void on_tray_menu_event(AppState& app, std::string_view item_id);

}  // namespace tolvar
