// The database rows of the command table: each reads its keys and calls the connection room.
#include "commands/db_commands.h"

#include <chrono>
#include <thread>

#include "commands/restore.h"
#include "core/db.h"
#include "core/read_ahead.h"

namespace tolvar {
namespace {

// Turns a Status into a page answer: null on success, the same sentence on failure.
Result<Json> done(const Status& status) {
  if (!status) return Failure{status.error()};
  return Json(nullptr);
}

// Holds a statement of the page as a slow disk would, when the window tests ask for it
// (TestSwitches::sql_delay_ms).
void test_delay(const AppState& app) {
  // Blocks the calling thread. The callers are pool rows, so a worker sleeps and the window stays
  // responsive; zero or a negative number means no wait.
  const int ms = app.switches.sql_delay_ms;
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

Result<Json> db_run_command(AppState& app, Args& args, const Call& call) {
  const std::string& sql = args.text("sql");
  test_delay(app);
  return db_run(app.db, app.allowed, sql, args.json_array("params"), call.load);
}

// The rows arrive already serialised, so they go through json_text instead of being built as a
// Json value here. A failure has to be returned first, since value() is valid only on success.
Result<Json> db_all_command(AppState& app, Args& args, const Call& call) {
  const std::string& sql = args.text("sql");
  test_delay(app);
  auto rows = db_all_json(app.db, app.allowed, sql, args.json_array("params"), call.load);
  if (!rows) return Failure{rows.error()};
  return json_text(rows.value());
}

// The delay applies once per call, not per statement: at 200 ms, a list of five waits 200 ms, not
// 1000.
Result<Json> db_all_many_command(AppState& app, Args& args, const Call& call) {
  test_delay(app);
  auto rows = db_all_many_json(app.db, app.allowed, args.json_array("list"), call.load);
  if (!rows) return Failure{rows.error()};
  return json_text(rows.value());
}

// Runs as a window row, so the window is blocked until the open returns.
Result<Json> db_open_command(AppState& app, Args& args, const Call& call) {
  return done(db_open(app.db, args.text("path"), call.load));
}

Result<Json> db_path_command(AppState&, Args&, const Call&) {
  auto path = db_path();
  if (!path) return Failure{path.error()};
  return Json(path.value());
}

Result<Json> db_run_many_command(AppState& app, Args& args, const Call& call) {
  test_delay(app);
  return done(db_run_many(app.db, app.allowed, args.json_array("list"), call.load));
}

Result<Json> db_restore_command(AppState& app, Args& args, const Call& call) {
  return done(db_restore(app.db, args.text("name"), call.load));
}

// A check that ran and found a problem is still a successful answer, with ok false and the finding
// beside it; the failure path is for a check that gave no result.
Result<Json> db_check_command(AppState& app, Args&, const Call&) {
  auto checked = db_check(app.db);
  if (!checked) return Failure{checked.error()};
  return Json{{"ok", checked->ok}, {"finding", checked->finding}};
}

Result<Json> db_check_backup_command(AppState& app, Args& args, const Call&) {
  auto path = check_allowed(app.allowed, args.text("path"));
  if (!path) return Failure{path.error()};
  // From here on the path check_allowed returned is used, not the page's own text. The name test
  // takes what follows the last slash: in "/mnt/usb/a.db" that slash is at 8, so the name starts
  // at 9. With no slash, npos + 1 wraps to 0 and the whole text is tested.
  const std::string& file = path.value();
  // Only files named as backups: the command must not become a way to probe other files.
  if (!is_backup_name(std::string_view(file).substr(file.rfind('/') + 1)))
    return Failure{"That isn't one of Tolvar's backups."};
  return done(check_backup_file(file));
}

// Unlike the rows that end in done(), this one passes the call's value on to the page.
Result<Json> db_start_empty_command(AppState& app, Args&, const Call& call) {
  auto kept = db_start_empty(app.db, call.load);
  if (!kept) return Failure{kept.error()};
  return Json(kept.value());
}

// Needs neither the connection nor the call's load, only the plan text.
Result<Json> start_reads_save_command(AppState&, Args& args, const Call&) {
  return done(save_start_reads(args.text("plan")));
}

}  // namespace tolvar
