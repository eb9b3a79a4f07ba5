#include "commands/open.h"

#include <array>

#include "core/db.h"
#include "os/atomic_file.h"
#include "os/launch.h"

namespace tolvar {
namespace {

constexpr std::array<std::string_view, 9> kOpenable = {"pdf",  "png",  "jpg", "jpeg", "heic",
                                                       "gif",  "webp", "csv", "txt"};

Result<Json> fail(std::string message) { return Result<Json>::fail(std::move(message)); }

Result<Json> answer(const Status& done) {
  if (!done) return fail(done.error());
  return Json(nullptr);
}

}  // namespace

bool openable_type(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string_view name = path.substr(path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  // Lower-casing A to Z is enough: no other character lower-cases to a letter of these names
  // (the Kelvin sign gives "k", and no name here has one).
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view known : kOpenable)
    if (ext == known) return true;
  return false;
}

Result<Json> reveal_command(AppState& app, Args& args, const Call&) {
  const std::string& path = args.text("path");
  auto db = db_file_path();
  if (!db) return fail(db.error());
  std::string target;
  // The database lives in the program's own data folder, which is never allowed; the page may
  // still show it.
  if (same_path(path, *db)) {
    target = *db;
  } else {
    auto checked = check_allowed(app.allowed, path);
    if (!checked) return fail(checked.error());
    target = path;
  }
  if (!look_up(target)) return fail(kNoSuchPath);
  return answer(launcher().show_item(target));
}

Result<Json> open_path_command(AppState& app, Args& args, const Call&) {
  const std::string& path = args.text("path");
  if (auto checked = check_allowed(app.allowed, path); !checked) return fail(checked.error());
  if (!openable_type(path)) return fail(kOnlyOpens);
  if (Status found = look_up(path); !found) return fail(found.error());
  return answer(launcher().open_path(path));
}

Result<Json> open_url_command(AppState&, Args& args, const Call&) {
  const std::string& url = args.text("url");
  if (!url.starts_with("https://") && !url.starts_with("mailto:")) return fail(kOnlyLinks);
  return answer(launcher().open_url(url));
}

}  // namespace tolvar
