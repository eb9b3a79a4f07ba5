/*
 * Builds the tray icon's menu from the timer's state and turns clicks on it into actions. The page
 * sends its state through set_tray, which records whether to stay in the tray and rebuilds the
 * menu and tooltip. A click comes back as an item id: tray_choice maps it to an action, and
 * on_tray_menu_event carries that out by telling the page, showing the window or quitting. The ids
 * written by build_tray_menu must therefore match the ones tray_choice reads.
 */
#include "commands/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "base/config.h"
#include "core/app.h"
#include "core/args.h"
#include "os/folders.h"

namespace tolvar {
namespace {

constexpr std::size_t kRecentShown = 5;
constexpr std::string_view kRestartPrefix = "restart:";

// The icon the tray shows: the window icon's name when the program set one, else the program's
// identifier, which names the mark in the program's own icon theme folder.
std::string tray_icon_name() {
  if (const char* name = gtk_window_get_default_icon_name(); name != nullptr && *name != '\0')
    return name;
  return config::kIdentifier;
}

// A signed 64-bit decimal: an optional "+" or "-", then digits only, no overflow.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // Digits read as their negative so that the most negative value fits.
  std::int64_t value = 0;
  for (char c : text) {
    const int digit = c - '0';
    // Tests before multiplying, as signed overflow is undefined. With -922337203685477580 so far,
    // a digit 8 passes and gives INT64_MIN exactly; for a digit 9 the limit is
    // -922337203685477579, so the text is refused.
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The most negative value has no positive counterpart, so "9223372036854775808" without a
    // minus sign is out of range.
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A code point starts at every byte that is not a continuation byte (10xxxxxx).
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts only where the next code point starts, so no character is split: "aéb" with n = 2
      // gives the three bytes of "aé". Text of n characters or fewer comes back whole.
      if (count == n) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

TrayMenu build_tray_menu(bool running, std::string_view status, const std::vector<Recent>& recent) {
  using Kind = TrayMenuItem::Kind;
  TrayMenu menu;
  // The status line is for reading only, so it is added disabled, and left out when there is
  // nothing to show.
  if (running && !status.empty())
    menu.push_back({Kind::item, "status", take_chars(status, kMenuTextChars), false, ""});
  menu.push_back(
      {Kind::item, "toggle", running ? "Stop timer" : "Start timer", true, "Ctrl+Alt+T"});
  // The separator comes only with entries below it. Of seven recent entries the first five are
  // shown, each with its id in the item's name, such as "restart:42".
  if (!recent.empty()) {
    menu.push_back({Kind::separator, "", "", true, ""});
    for (std::size_t i = 0; i < recent.size() && i < kRecentShown; ++i)
      menu.push_back({Kind::item, std::string(kRestartPrefix) + std::to_string(recent[i].id),
                      take_chars(recent[i].label, kMenuTextChars), true, ""});
  }
  menu.push_back({Kind::separator, "", "", true, ""});
  menu.push_back({Kind::item, "open", "Open Tolvar", true, ""});
  menu.push_back({Kind::item, "quit", "Quit Tolvar", true, ""});
  return menu;
}

Status create_tray(AppState& app) {
  // The menu starts in its stopped state until set_tray brings the page's own. The callback holds
  // app by reference, so app must outlive the indicator.
  auto icon = create_tray_indicator(
      kTrayId, tray_icon_name(), app_icon_theme_dir(), config::kProductName,
      build_tray_menu(false, "", {}),
      [&app](const std::string& id) { on_tray_menu_event(app, id); });
  if (!icon) return Status::fail(icon.error());
  tray_icons().add(kTrayId, std::move(icon).value());
  return ok_status();
}

Status set_tray(TrayState& state, TrayIcons& icons, const TrayInfo& info) {
  // Stored before the icon is looked up, so the choice is kept even when there is no tray icon.
  // Both flags are needed: a stopped timer gives false whatever keepInTray says.
  state.exchange(info.running && info.keepInTray, std::memory_order_seq_cst);
  TrayIndicator* icon = icons.find(kTrayId);
  if (icon == nullptr) return ok_status();
  if (auto s = icon->set_menu(build_tray_menu(info.running, info.status, info.recent)); !s)
    return s;
  return icon->set_tooltip(take_chars(info.tooltip, kTooltipChars));
}

Result<Json> set_tray_command(AppState& app, Args& args, const Call&) {
  if (auto s = set_tray(app.tray, tray_icons(), args.object<TrayInfo>("info")); !s)
    return Result<Json>::fail(s.error());
  return Json(nullptr);
}

std::string native_payload(const NativeEvent& event) {
  if (event.type == NativeEvent::Type::toggle_timer) return R"({"type":"toggle-timer"})";
  // The id is written as a bare JSON number; its digits and sign need no escaping.
  return R"({"type":"restart","entryId":)" + std::to_string(event.entry_id) + "}";
}

void emit_native(AppState& app, const NativeEvent& event) {
  // Without a shell there is no page to tell, and the event is dropped.
  if (app.shell == nullptr) return;
  app.shell->emit("native", Json::parse(native_payload(event)));
}

TrayChoice tray_choice(std::string_view item_id) {
  using A = TrayChoice::Action;
  if (item_id == "toggle") return {A::native, {NativeEvent::Type::toggle_timer, 0}};
  if (item_id == "open") return {A::show_window, {}};
  if (item_id == "quit") return {A::quit, {}};
  // "restart:42" becomes a restart of entry 42. "restart:" or "restart:4x" does not parse and
  // falls through to the empty choice, as an unknown id does.
  if (item_id.starts_with(kRestartPrefix)) {
    if (auto id = parse_i64(item_id.substr(kRestartPrefix.size())))
      return {A::native, {NativeEvent::Type::restart, *id}};
  }
  return {};
}

void on_tray_menu_event(AppState& app, std::string_view item_id) {
  const TrayChoice choice = tray_choice(item_id);
  switch (choice.action) {
    case TrayChoice::Action::none:
      return;
    case TrayChoice::Action::native:
      emit_native(app, choice.event);
      return;
    case TrayChoice::Action::show_window:
      // A click may come while there is no shell, and then does nothing.
      if (app.shell != nullptr) app.shell->show_main_window();
      return;
    case TrayChoice::Action::quit:
      // The event loop ends, and the program with exit code 0 after its exit checkpoint.
      if (GApplication* gapp = g_application_get_default()) g_application_quit(gapp);
      return;
  }
}

}  // namespace tolvar
