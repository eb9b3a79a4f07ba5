// The page's 46 named commands: the table of names, argument keys and placement, and the handler
// the bridge gives every call.
//
// A row reads and checks its own keys before its body runs, so a body finds every key of its row
// present and of its type. Plugging a body in is one line: the room declares in its own header
//
//     Result<Json> db_run_command(AppState& app, Args& args, const Call& call);
//
// (reading args.text("sql"), args.json_array("params"), args.object<TrayInfo>("info"), ...), and
// the row in commands.cpp names that function in place of not_available_yet (commands.cpp includes
// the room's header). The body returns its answer or its failure sentence; dispatch answers the
// call with it, exactly once.
//
// Where a body runs: a window row runs inside dispatch_command on the window's thread, one call
// after the other, and blocks the window while it runs. A pool row runs on a worker of app.pool,
// may wait for locks, dialogs and SQLite, and reaches GTK only through app.shell->dispatch. Two
// pool calls have no order between them. app.shell is null without a window (tests).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/args.h"
#include "core/call.h"

namespace tolvar {

enum class Where {
  window,  // quick: runs at once on the window's thread
  pool,    // task: spawned on the worker pool; reads its arguments when the task first runs
};

using CommandBody = Result<Json> (*)(AppState& app, Args& args, const Call& call);

struct Command {
  std::string_view name;
  Where where;
  std::vector<ArgSpec> args;  // in the order they are read
  CommandBody body;
};

// The 46 rows, ordered by name length and then as the page's table lists them. Fixed for the run.
const std::vector<Command>& command_table();

// The row of exactly this name (byte for byte, nothing trimmed), or null.
const Command* find_command(std::string_view name);

// Handles one call from the page. False, without answering, for a name that is not in the table:
// the bridge answers that call with command_not_found (so it keeps its own copy of the reply).
// True for every name in the table; the call is then answered exactly once: with the
// "invalid args" error when a key fails (the body does not run), else with the body's result, or
// "{name} failed: {reason}" should the body throw.
bool dispatch_command(AppState& app, Call call);

// "Command {name} not found".
std::string command_not_found(std::string_view name);

// The body of a row whose room has not built it yet: "{name} is not available yet."
Result<Json> not_available_yet(AppState& app, Args& args, const Call& call);

}  // namespace tolvar
