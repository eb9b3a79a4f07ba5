#include "core/paths.h"

#include <algorithm>
#include <array>

#include "os/folders.h"
#include "os/real_path.h"

namespace tolvar {
namespace {

// Files other programs (or a desktop on another system sharing the folder) might run when opened.
constexpr std::array<std::string_view, 26> kBlockedExtensions = {"exe",       "com",
                                                                 "bat",       "cmd",
                                                                 "ps1",       "psm1",
                                                                 "vbs",       "vbe",
                                                                 "js",        "jse",
                                                                 "wsf",       "wsh",
                                                                 "msi",       "msp",
                                                                 "scr",       "lnk",
                                                                 "url",       "pif",
                                                                 "hta",       "cpl",
                                                                 "scf",       "reg",
                                                                 "dll",       "jar",
                                                                 "appref-ms", "settingcontent-ms"};

// Both arguments normalised. The root admits every absolute path.
bool same_or_below(std::string_view path, std::string_view folder) {
  if (folder == "/") return true;
  if (path.size() == folder.size()) return path == folder;
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
         path[folder.size()] == '/';
}

std::string cant_use(std::string_view path) {
  return "Tolvar can't use " + std::string(path) + ". Pick it with the file dialog first.";
}

std::string wont_save(std::string_view path) {
  return "Tolvar doesn't save files of this type: " + std::string(path);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string> normalized(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return normalize_path(*path);
}

}  // namespace

std::optional<std::string> normalize_path(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(path.size());
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::nullopt;
    out += '/';
    out += name;
  }
  if (out.empty()) out = "/";
  return out;
}

Result<std::string> check_allowed(const Allowed& allowed, std::string_view path) {
  auto key = normalize_path(path);
  if (!key) return Result<std::string>::fail(cant_use(path));
  std::vector<std::string> folders;
  std::set<std::string> files;
  {
    std::lock_guard folders_lock(allowed.folders_mutex);
    std::lock_guard files_lock(allowed.files_mutex);
    // Entries are stored normalised, so an exact comparison is the whole test.
    bool listed = allowed.files.count(*key) != 0;
    for (const std::string& folder : allowed.folders)
      if (!listed && same_or_below(*key, folder)) listed = true;
    if (!listed) return Result<std::string>::fail(cant_use(path));
    folders = allowed.folders;
    files = allowed.files;
  }
  // The text passed; now where it really leads, looked up without holding the locks.
  auto real = resolve_links(*key);
  if (!real) return Result<std::string>::fail(cant_use(path));
  if (*real == *key) return std::string(path);
  // A link on the way: its target must itself be allowed (an allowed place may be a link too, so
  // the entries are compared where they lead) and not one of the forbidden places.
  if (is_forbidden_place(*real)) return Result<std::string>::fail(cant_use(path));
  for (const std::string& file : files)
    if (resolve_links(file) == real) return std::string(path);
  for (const std::string& folder : folders)
    if (auto target = resolve_links(folder); target && same_or_below(*real, *target))
      return std::string(path);
  return Result<std::string>::fail(cant_use(path));
}

Result<std::string> check_write_target(const Allowed& allowed, std::string_view path) {
  auto checked = check_allowed(allowed, path);
  if (!checked) return checked;
  std::string key = *normalize_path(path);  // it passed, so it normalises
  if (key == "/") return checked;
  std::string name = key.substr(key.rfind('/') + 1);
  // On an NTFS or SMB volume ":" would name an alternate data stream, not a file.
  if (name.find(':') != std::string::npos) return Result<std::string>::fail(wont_save(path));
  // Some file systems drop trailing dots and spaces, which would turn "a.exe." into "a.exe".
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return checked;
  std::string ext = ascii_lower(std::string_view(name).substr(dot + 1));
  if (std::find(kBlockedExtensions.begin(), kBlockedExtensions.end(), ext) !=
      kBlockedExtensions.end())
    return Result<std::string>::fail(wont_save(path));
  return checked;
}

void allow_folder(Allowed& allowed, std::string_view path) {
  auto key = normalize_path(path);
  if (!key) return;
  std::lock_guard lock(allowed.folders_mutex);
  allowed.folders.push_back(std::move(*key));
}

void allow_file(Allowed& allowed, std::string_view path) {
  auto key = normalize_path(path);
  if (!key) return;
  std::lock_guard lock(allowed.files_mutex);
  allowed.files.insert(std::move(*key));
}

bool is_forbidden_folder(std::string_view path) {
  auto key = normalize_path(path);
  if (!key) return true;
  // "/" and "/home", "/media", ...: the counterpart of a whole drive.
  if (std::count(key->begin(), key->end(), '/') < 2) return true;

  if (auto home = normalized(home_dir())) {
    if (*key == *home) return true;
    // The counterpart of AppData: settings, data and caches of every program.
    for (const char* hidden : {"/.config", "/.local", "/.cache"}) {
      if (auto below = normalize_path(*home + hidden); below && same_or_below(*key, *below))
        return true;
    }
  }

  // A folder that is or contains the program's own: syncing or backing up into it would put the
  // database inside its own copy.
  for (const auto& own : {normalized(app_data_dir()), normalized(app_config_dir())}) {
    if (own && same_or_below(*own, *key)) return true;
  }
  return false;
}

bool is_forbidden_place(std::string_view path) {
  if (is_forbidden_folder(path)) return true;
  // The database, its side files and the protected records, also where those folders really are.
  for (const auto& own : {app_data_dir(), app_config_dir()}) {
    if (!own) continue;
    for (const auto& form : {normalize_path(*own), resolve_links(*own)})
      if (form && same_or_below(*normalize_path(path), *form)) return true;
  }
  return false;
}

}  // namespace tolvar
