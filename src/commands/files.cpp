#include "commands/files.h"

#include <glib.h>

#include <array>

#include "commands/restore.h"
#include "os/atomic_file.h"
#include "os/folders.h"

namespace tolvar {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_symbol_values() {
  std::array<int, 256> values{};
  for (int& v : values) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return values;
}
constexpr std::array<int, 256> kSymbolValue = make_symbol_values();

std::string invalid_symbol(unsigned char byte, size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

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

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> decode_base64(std::string_view text) {
  using R = Result<std::string>;
  // Reading order decides which fault is named. "=" may only stand in the last two places of a
  // group of four, and only "=" may follow it.
  size_t data = 0;  // symbols before the first "="
  size_t pads = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '=') {
      if (pads == 0 && i % 4 < 2) return R::fail(invalid_symbol(byte, i));
      if (pads > 0 && i % 4 == 0) return R::fail(invalid_symbol(byte, i));
      ++pads;
      continue;
    }
    if (pads > 0) return R::fail(invalid_symbol('=', data));
    if (kSymbolValue[byte] < 0) return R::fail(invalid_symbol(byte, i));
    ++data;
  }
  switch (data % 4) {
    case 1:
      return R::fail("Invalid input length: " + std::to_string(text.size()));
    case 2:
      if (pads != 2) return R::fail("Invalid padding");
      break;
    case 3:
      if (pads != 1) return R::fail("Invalid padding");
      break;
    default:
      break;
  }
  if (data % 4 != 0) {
    // The bits of the last symbol that would spill past the last byte must be zero, so that each
    // byte string has exactly one encoding.
    unsigned last = static_cast<unsigned>(kSymbolValue[static_cast<unsigned char>(text[data - 1])]);
    unsigned spare = data % 4 == 2 ? 0x0F : 0x03;
    if ((last & spare) != 0)
      return R::fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data - 1])) +
                     ", offset " + std::to_string(data - 1) + ".");
  }

  std::string out;
  out.reserve(data / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data; ++i) {
    acc = (acc << 6) | static_cast<unsigned>(kSymbolValue[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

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
