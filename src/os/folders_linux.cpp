/*
 * Works out folder paths from environment variables, the password database and the user-dirs.dirs
 * file. The base folders prefer an absolute XDG variable and otherwise hang a fixed suffix on
 * home_dir; the program's own folders append kAppId to those. A missing home travels up as an
 * empty optional. Paths are only computed here: no folder is created or checked for existence.
 */
#include "os/folders.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace tolvar {
namespace {

// An unset, empty or relative value counts as absent. Trailing slashes go, so "/data//" gives
// "/data", while "/" itself stays.
std::optional<std::string> env_absolute(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  std::string s(v);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::optional<std::string> under_home(const char* rest) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home + rest;
}

// Reads XDG_DOCUMENTS_DIR from user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/Documents".
std::optional<std::string> configured_documents() {
  auto config = config_home_dir();
  auto home = home_dir();
  if (!config || !home) return std::nullopt;
  // If the file cannot be opened, the first getline fails and the default applies.
  std::ifstream in(*config + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=\"";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    auto end = line.rfind('"');
    // The key ends in a quote itself, at index 18 of its 19 characters. An end of 18 therefore
    // means the closing quote is missing, and 19 means the value is empty.
    if (end <= key.size()) return std::nullopt;
    std::string value = line.substr(key.size(), end - key.size());
    // With the home /home/u, "$HOME/Docs" becomes "/home/u/Docs"; 5 is the length of "$HOME".
    if (value.rfind("$HOME", 0) == 0) value = *home + value.substr(5);
    if (value.empty() || value[0] != '/') return std::nullopt;
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    // "$HOME/" alone means the feature is switched off: use the default.
    if (value == *home) return std::nullopt;
    // The first matching line decides; later ones are not read.
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> home_dir() {
  if (auto h = env_absolute("HOME")) return h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr &&
                                             pw->pw_dir[0] == '/')
    return std::string(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::string> data_home_dir() {
  if (auto v = env_absolute("XDG_DATA_HOME")) return v;
  return under_home("/.local/share");
}

std::optional<std::string> config_home_dir() {
  if (auto v = env_absolute("XDG_CONFIG_HOME")) return v;
  return under_home("/.config");
}

std::optional<std::string> cache_home_dir() {
  if (auto v = env_absolute("XDG_CACHE_HOME")) return v;
  return under_home("/.cache");
}

std::optional<std::string> documents_home_dir() {
  if (auto v = configured_documents()) return v;
  return under_home("/Documents");
}

std::optional<std::string> app_data_dir() {
  auto d = data_home_dir();
  if (!d) return std::nullopt;
  return *d + "/" + kAppId;
}

std::optional<std::string> app_config_dir() {
  auto d = config_home_dir();
  if (!d) return std::nullopt;
  return *d + "/" + kAppId;
}

std::string app_runtime_dir() {
  auto base = env_absolute("XDG_RUNTIME_DIR");
  // The variable is read here first because GLib remembers its own answer for the life of the
  // process.
  return (base ? *base : std::string(g_get_user_runtime_dir())) + "/" + kAppId;
}

std::string app_icon_theme_dir() { return app_runtime_dir() + "/icons"; }

}  // namespace tolvar
