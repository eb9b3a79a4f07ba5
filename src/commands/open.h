// Handing things to the desktop for the page: open a document or picture with its default
// program, open a web or mail link, show a file or folder selected in the file manager. All three
// are window rows (see commands.h) and return once the request is handed over.
#pragma once

#include <string_view>

#include "base/result.h"
#include "core/app.h"
#include "core/args.h"
#include "core/call.h"

namespace tolvar {

inline constexpr const char* kOnlyOpens = "Tolvar only opens PDFs, images and CSV files.";
inline constexpr const char* kOnlyLinks = "Only https and mailto links can be opened.";
inline constexpr const char* kNoSuchPath = "path doesn't exist";

// reveal {path}: the allow-list, or the database file itself (which lives outside it); then
// "path doesn't exist" when the item cannot be looked up; then the file manager.
Result<Json> reveal_command(AppState& app, Args& args, const Call& call);
// open_path {path}: the allow-list, then kOnlyOpens unless the extension is pdf, png, jpg, jpeg,
// heic, gif, webp, csv or txt (any letter case), then the system's text when the item cannot be
// looked up, then the default program.
Result<Json> open_path_command(AppState& app, Args& args, const Call& call);
// open_url {url}: kOnlyLinks unless the text begins with exactly "https://" or "mailto:".
Result<Json> open_url_command(AppState& app, Args& args, const Call& call);

// Whether open_path would open a file of this name (the path's last name decides).
bool openable_type(std::string_view path);

}  // namespace tolvar
