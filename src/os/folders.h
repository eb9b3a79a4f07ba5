// The user's known folders and the program's own folders. Read from the environment on every
// call, so that a test can point HOME and the XDG variables elsewhere. Paths have no trailing "/".
#pragma once

#include <optional>
#include <string>

namespace tolvar {

inline constexpr const char* kAppId = "app.tolvar.desktop";

// $HOME, else the password database's home; none when neither is known.
std::optional<std::string> home_dir();
// $XDG_DATA_HOME when absolute, else $HOME/.local/share.
std::optional<std::string> data_home_dir();
// $XDG_CONFIG_HOME when absolute, else $HOME/.config.
std::optional<std::string> config_home_dir();
// $XDG_CACHE_HOME when absolute, else $HOME/.cache.
std::optional<std::string> cache_home_dir();
// The XDG documents folder (user-dirs.dirs); $HOME/Documents when none is configured.
std::optional<std::string> documents_home_dir();

// data_home_dir()/app.tolvar.desktop: the database and the web view's own data.
std::optional<std::string> app_data_dir();
// config_home_dir()/app.tolvar.desktop: small remembered files and protected records.
std::optional<std::string> app_config_dir();
// $XDG_RUNTIME_DIR/app.tolvar.desktop ($XDG_RUNTIME_DIR when absolute, else GLib's runtime
// folder): what lives only while the user is logged in (the instance lock, the icon theme).
std::string app_runtime_dir();
// app_runtime_dir() + "/icons": the icon theme folder handed to the tray, where the program's
// icon is written at start.
std::string app_icon_theme_dir();

}  // namespace tolvar
