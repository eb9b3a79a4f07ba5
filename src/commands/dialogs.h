// The page's file dialogs. What the user chooses joins the allow-list before the answer goes back,
// so the page's next file command on that path passes its check. Pool rows (see commands.h): each
// waits on its worker until the user closes the dialog. A cancelled dialog answers null and adds
// nothing.
#pragma once

#include "base/result.h"
#include "core/app.h"
#include "core/args.h"
#include "core/call.h"

namespace tolvar {

// save_dialog {defaultName, extension}: a save dialog whose name box starts with defaultName and,
// when extension is not empty, one filter named after it in capitals. The file joins the allowed
// files.
Result<Json> save_dialog_command(AppState& app, Args& args, const Call& call);
// pick_file {title, extensions}: one existing file, with the single filter "Files". The file joins
// the allowed files.
Result<Json> pick_file_command(AppState& app, Args& args, const Call& call);
// pick_folder {title}: any folder, also "/"; it joins the allowed folders.
Result<Json> pick_folder_command(AppState& app, Args& args, const Call& call);

}  // namespace tolvar
