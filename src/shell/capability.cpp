/*
 * Holds a fixed allow list of plugin commands and answers whether a full name is on it. The names
 * are written grouped by plugin, joined once into full names on first use, and searched from then
 * on. Nothing changes the lists after they are built, so the views handed out stay valid for the
 * run.
 */
#include "shell/capability.h"

#include <algorithm>
#include <string>

namespace tolvar {
namespace {

struct PluginGrant {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// The default sets of the core plugins (the window's grants only queries and the maximize
// toggle), HTTP fetch, notifications, and four global-shortcut commands. No dialog, file or
// shell-open command: the page reaches those only through the program's own named commands.
const std::vector<PluginGrant>& grants() {
  // Built on the first call, and only once even when threads race, as for any function-local
  // static. Adding a string here is all that is_granted needs to accept that command.
  static const std::vector<PluginGrant> list = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "shell_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"global-shortcut", {"is_registered", "register", "unregister", "unregister_all"}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "remove_listener",
        "request_permission", "show"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  };
  return list;
}

}  // namespace

const std::vector<std::string_view>& granted_plugin_commands() {
  static const std::vector<std::string_view> names = [] {
    // The full names live as long as the program; views into them are handed out.
    static std::vector<std::string> storage;
    // The plugin http with the command fetch yields plugin:http|fetch. Both loops follow the
    // written order, so the result stays grouped by plugin.
    for (const auto& g : grants())
      for (auto c : g.commands)
        storage.push_back("plugin:" + std::string(g.plugin) + "|" + std::string(c));
    // The views are taken only after the last push_back: while storage still grows, its strings
    // may move, and views into them would dangle.
    return std::vector<std::string_view>(storage.begin(), storage.end());
  }();
  return names;
}

bool is_granted(std::string_view full_name) {
  // A linear search for the whole name. A bare plugin:http, a longer plugin:http|fetch_all or a
  // different case matches nothing and gives false.
  const auto& names = granted_plugin_commands();
  return std::find(names.begin(), names.end(), full_name) != names.end();
}

}  // namespace tolvar
