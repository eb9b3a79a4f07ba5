#include "commands/automation.h"

#include <mutex>

#include "commands/files.h"
#include "os/atomic_file.h"
#include "os/file_dialog.h"
#include "os/folders.h"
#include "os/private_files.h"

namespace tolvar {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The file is replaced through one temporary sibling: two picks must not write at once.
std::mutex export_file_mutex;

}  // namespace

std::optional<std::string> export_folder_file() {
  auto dir = app_config_dir();
  if (!dir) return std::nullopt;
  return *dir + "/export-folder.txt";
}

Result<Json> pick_export_folder_command(AppState& app, Args& args, const Call&) {
  using R = Result<Json>;
  DialogRequest request;
  request.kind = DialogRequest::Kind::choose_folder;
  request.title = args.text("title");
  DialogAnswer answer = file_dialogs().show(request);
  if (!answer) return R::fail(answer.error());
  if (!*answer) return Json(nullptr);
  const std::string& folder = **answer;
  // The exports land in this folder unasked from now on: it must not be a place that holds far
  // more than the user meant to give, or the program's own files.
  if (is_forbidden_folder(folder)) return R::fail(kExportFolderRefused);

  auto dir = app_config_dir();
  auto file = export_folder_file();
  if (!dir || !file) return R::fail("Could not find the home folder: HOME is not set.");
  if (Status made = make_private_dirs(*dir); !made) return R::fail(made.error());
  const std::string text = lossy_text(folder);
  {
    std::lock_guard lock(export_file_mutex);
    if (Status written = write_private_atomic(*file, text); !written)
      return R::fail("Could not remember the folder: " + written.error());
  }
  allow_folder(app.allowed, folder);
  return Json(text);
}

std::optional<std::string> remembered_export_folder() {
  auto file = export_folder_file();
  if (!file) return std::nullopt;
  auto text = read_whole(*file);
  if (!text) return std::nullopt;
  std::string_view folder = *text;
  while (!folder.empty() && is_blank(folder.front())) folder.remove_prefix(1);
  while (!folder.empty() && is_blank(folder.back())) folder.remove_suffix(1);
  if (folder.empty() || folder[0] != '/' || is_forbidden_folder(folder)) return std::nullopt;
  return std::string(folder);
}

}  // namespace tolvar
