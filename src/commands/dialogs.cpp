/*
 * Each command fills a DialogRequest from the page's arguments, shows it through file_dialogs()
 * and turns the DialogAnswer into JSON. The three differ in the request's kind and filters, and in
 * whether allow_file or allow_folder records the choice.
 */
#include "commands/dialogs.h"

#include <glib.h>

#include <memory>

#include "commands/files.h"
#include "os/file_dialog.h"

namespace tolvar {
namespace {

// Full Unicode upper-casing ("ß" gives "SS"), as the filter's name shows the extension.
std::string upper_text(const std::string& text) {
  // g_utf8_strup needs valid UTF-8, so other bytes come back unchanged.
  if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return text;
  std::unique_ptr<char, decltype(&g_free)> upper(
      g_utf8_strup(text.c_str(), static_cast<gssize>(text.size())), g_free);
  return upper.get();
}

}  // namespace

Result<Json> save_dialog_command(AppState& app, Args& args, const Call&) {
  const std::string& extension = args.text("extension");
  DialogRequest request;
  request.kind = DialogRequest::Kind::save_file;
  request.file_name = args.text("defaultName");
  // "pdf" gives a filter named "PDF" that holds "pdf" as sent; an empty extension adds no filter.
  if (!extension.empty()) request.filters.push_back({upper_text(extension), {extension}});
  DialogAnswer answer = file_dialogs().show(request);
  if (!answer) return Result<Json>::fail(answer.error());
  // Two layers: the check above catches a dialog that failed, this one an answer without a path.
  if (!*answer) return Json(nullptr);
  allow_file(app.allowed, **answer);
  return Json(lossy_text(**answer));
}

Result<Json> pick_file_command(AppState& app, Args& args, const Call&) {
  DialogRequest request;
  request.kind = DialogRequest::Kind::open_file;
  request.title = args.text("title");
  request.filters.push_back({"Files", args.texts("extensions")});
  DialogAnswer answer = file_dialogs().show(request);
  if (!answer) return Result<Json>::fail(answer.error());
  if (!*answer) return Json(nullptr);
  // The allow-list takes the path's own bytes; only the reply goes through lossy_text, as JSON
  // text must be UTF-8.
  allow_file(app.allowed, **answer);
  return Json(lossy_text(**answer));
}

Result<Json> pick_folder_command(AppState& app, Args& args, const Call&) {
  DialogRequest request;
  request.kind = DialogRequest::Kind::choose_folder;
  request.title = args.text("title");
  DialogAnswer answer = file_dialogs().show(request);
  if (!answer) return Result<Json>::fail(answer.error());
  if (!*answer) return Json(nullptr);
  allow_folder(app.allowed, **answer);
  return Json(lossy_text(**answer));
}

}  // namespace tolvar
