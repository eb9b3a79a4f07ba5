#include "commands/files.h"

#include <glib.h>

#include "commands/restore.h"
#include "os/atomic_file.h"
#include "os/folders.h"

namespace tolvar {
namespace {

// The parent folder, without trailing "/"; none for a path without one.
std::optional<std::string> parent_folder(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos || p == "/") return std::nullopt;
  size_t end = slash;
  while (end > 0 && p[end - 1] == '/') --end;
  return end == 0 ? std::string("/") : p.substr(0, end);
}

// The last name of a path.
std::string_view name_of(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// "<device>-<from>-<to>.tol": a device id of ten lower-case letters and digits, then two
// eight-digit numbers. `device` and `from` receive those parts.
bool is_change_file_name(std::string_view name, std::string_view* device = nullptr,
                         std::string_view* from = nullptr) {
  auto all = [](std::string_view text, auto&& ok) {
    for (char c : text)
      if (!ok(c)) return false;
    return true;
  };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto id_char = [&](char c) { return digit(c) || (c >= 'a' && c <= 'z'); };
  if (name.size() != 10 + 1 + 8 + 1 + 8 + 4 || name[10] != '-' || name[19] != '-' ||
      !name.ends_with(".tol"))
    return false;
  if (!all(name.substr(0, 10), id_char) || !all(name.substr(11, 8), digit) ||
      !all(name.substr(20, 8), digit))
    return false;
  if (device != nullptr) *device = name.substr(0, 10);
  if (from != nullptr) *from = name.substr(11, 8);
  return true;
}

// A copy of the database to a backup's name (the backup place's copies) first clears the
// siblings that copies killed part-way left in that folder, each under a stamp of its own.
void clear_killed_backup_copies(const std::string& dest) {
  if (is_backup_name(name_of(dest))) remove_stale_siblings(dest, is_backup_name);
}

// A snapshot of the sync folder is this device's change file numbered from 1, and it can be large:
// writing one first clears the siblings that killed writes of this device's change files left in
// its folder. Other devices' files are theirs to clear.
void clear_killed_change_files(const std::string& path) {
  std::string_view device, from;
  if (!is_change_file_name(name_of(path), &device, &from) || from != "00000001") return;
  const std::string own(device);
  remove_stale_siblings(path, [&](std::string_view name) {
    std::string_view other;
    return is_change_file_name(name, &other) && other == own;
  });
}

Result<Json> fail(std::string message) { return Result<Json>::fail(std::move(message)); }

Result<Json> fail_with(std::string_view what, std::string_view path, const std::string& os) {
  return fail(std::string(what) + std::string(path) + ": " + os);
}

}  // namespace

std::string lossy_text(std::string_view bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
    return std::string(bytes);
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

Status create_dirs(const std::string& path) {
  Status made = make_dirs(path);
  if (!made) return Status::fail("Could not create " + path + ": " + made.error());
  return made;
}

Status create_parent_dirs(const std::string& path) {
  auto parent = parent_folder(path);
  if (!parent) return ok_status();
  return create_dirs(*parent);
}

std::string documents_dir() {
  auto documents = documents_home_dir();
  if (!documents) return "unknown path";
  return *documents + "/Tolvar";
}

Result<Json> copy_file_command(AppState& app, Args& args, const Call&) {
  const std::string& src = args.text("src");
  const std::string& dest = args.text("dest");
  if (auto checked = check_allowed(app.allowed, src); !checked) return fail(checked.error());
  if (auto checked = check_write_target(app.allowed, dest); !checked) return fail(checked.error());
  if (Status made = create_parent_dirs(dest); !made) return fail(made.error());
  clear_killed_backup_copies(dest);
  if (Status copied = copy_atomic(src, dest); !copied)
    return fail_with("Could not copy ", src, copied.error());
  return Json(nullptr);
}

Result<Json> read_file_b64_command(AppState& app, Args& args, const Call&) {
  const std::string& path = args.text("path");
  if (auto checked = check_allowed(app.allowed, path); !checked) return fail(checked.error());
  auto bytes = read_whole(path);
  if (!bytes) return fail_with("Could not read ", path, bytes.error());
  return Json(encode_base64(*bytes));
}

Result<Json> write_text_command(AppState& app, Args& args, const Call&) {
  const std::string& path = args.text("path");
  const std::string& text = args.text("text");
  if (auto checked = check_write_target(app.allowed, path); !checked) return fail(checked.error());
  if (Status made = create_parent_dirs(path); !made) return fail(made.error());
  if (Status written = write_plain(path, text); !written)
    return fail_with("Could not save ", path, written.error());
  return Json(nullptr);
}

Result<Json> write_whole_b64_command(AppState& app, Args& args, const Call&) {
  const std::string& path = args.text("path");
  if (auto checked = check_write_target(app.allowed, path); !checked) return fail(checked.error());
  auto bytes = decode_base64(args.text("data"));
  if (!bytes) return fail(bytes.error());
  clear_killed_change_files(path);
  if (Status written = write_file_atomically(path, *bytes); !written) return fail(written.error());
  return Json(nullptr);
}

Result<Json> write_file_b64_command(AppState& app, Args& args, const Call&) {
  const std::string& path = args.text("path");
  if (auto checked = check_write_target(app.allowed, path); !checked) return fail(checked.error());
  if (Status made = create_parent_dirs(path); !made) return fail(made.error());
  auto bytes = decode_base64(args.text("data"));
  if (!bytes) return fail(bytes.error());
  if (Status written = write_plain(path, *bytes); !written)
    return fail_with("Could not save ", path, written.error());
  return Json(nullptr);
}

Result<Json> remove_file_command(AppState& app, Args& args, const Call&) {
  const std::string& path = args.text("path");
  // Any allowed file may go, also one the write-target rule would not let the host create.
  if (auto checked = check_allowed(app.allowed, path); !checked) return fail(checked.error());
  if (Status removed = remove_if_present(path); !removed)
    return fail_with("Could not remove ", path, removed.error());
  return Json(nullptr);
}

Result<Json> list_dir_command(AppState& app, Args& args, const Call&) {
  const std::string& path = args.text("path");
  if (auto checked = check_allowed(app.allowed, path); !checked) return fail(checked.error());
  Json names = Json::array();
  // A folder that is missing or cannot be read lists as empty: the page asks before it creates.
  if (auto listed = list_names(path))
    for (const std::string& name : *listed) names.push_back(lossy_text(name));
  return names;
}

Result<Json> file_info_command(AppState& app, Args& args, const Call&) {
  const std::string& path = args.text("path");
  if (auto checked = check_allowed(app.allowed, path); !checked) return fail(checked.error());
  auto stamp = file_stamp(path);
  if (!stamp) return Json(nullptr);
  return Json{{"size", stamp->size}, {"mtime", stamp->modified_ms}};
}

Result<Json> ensure_dir_command(AppState& app, Args& args, const Call&) {
  const std::string& path = args.text("path");
  if (auto checked = check_allowed(app.allowed, path); !checked) return fail(checked.error());
  if (Status made = create_dirs(path); !made) return fail(made.error());
  return Json(nullptr);
}

Result<Json> documents_dir_command(AppState&, Args&, const Call&) {
  return Json(lossy_text(documents_dir()));
}

}  // namespace tolvar
