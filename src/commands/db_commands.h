// Command-table bodies of the database room (see commands.h for the contract).
#pragma once

#include "core/app.h"
#include "core/args.h"
#include "core/call.h"

namespace tolvar {

Result<Json> db_run_command(AppState& app, Args& args, const Call& call);
// Answers the rows as JSON text, spliced into the reply without being parsed again.
Result<Json> db_all_command(AppState& app, Args& args, const Call& call);
// An array of db_all answers, one per statement of the list, as one JSON text.
Result<Json> db_all_many_command(AppState& app, Args& args, const Call& call);
Result<Json> db_open_command(AppState& app, Args& args, const Call& call);
Result<Json> db_path_command(AppState& app, Args& args, const Call& call);
Result<Json> db_run_many_command(AppState& app, Args& args, const Call& call);
Result<Json> db_restore_command(AppState& app, Args& args, const Call& call);
// {"ok", "finding"} of db_check.
Result<Json> db_check_command(AppState& app, Args& args, const Call& call);
// null when the allowed file named as a backup passes check_backup_file, else its sentence.
Result<Json> db_check_backup_command(AppState& app, Args& args, const Call& call);
// The kept damaged file's path ("" when none) of db_start_empty.
Result<Json> db_start_empty_command(AppState& app, Args& args, const Call& call);
// null once the plan of the next starts' reads (read_ahead.h) is saved.
Result<Json> start_reads_save_command(AppState& app, Args& args, const Call& call);

}  // namespace tolvar
