// The database rows of the command table: each reads its keys and calls the connection room.
#include "db_commands.h"

#include "db.h"
#include "restore.h"

namespace tolvar {
namespace {

// Turns a Status into a command answer: a failure keeps its error text, and success becomes JSON
// null because there is no value to report.
Result<Json> done(const Status& status) {
  if (!status) return Failure{status.error()};
  return Json(nullptr);
}

}  // namespace

Result<Json> db_run_command(AppState& app, Args& args, const Call&) {
  const std::string& sql = args.text("sql");
  return db_run(app.db, app.allowed, sql, args.json_array("params"));
}

// An error from db_all_json is passed on before rows.value() is touched; only a successful read
// reaches json_text.
Result<Json> db_all_command(AppState& app, Args& args, const Call&) {
  const std::string& sql = args.text("sql");
  auto rows = db_all_json(app.db, app.allowed, sql, args.json_array("params"));
  if (!rows) return Failure{rows.error()};
  return json_text(rows.value());
}

Result<Json> db_open_command(AppState& app, Args& args, const Call&) {
  return done(db_open(app.db, args.text("path")));
}

// Needs neither the app state nor any key, so both parameters stay unnamed.
Result<Json> db_path_command(AppState&, Args&, const Call&) {
  auto path = db_path();
  if (!path) return Failure{path.error()};
  return Json(path.value());
}

// Statements come only from "list", and app.allowed goes along just as in the single-statement
// commands.
Result<Json> db_run_many_command(AppState& app, Args& args, const Call&) {
  return done(db_run_many(app.db, app.allowed, args.json_array("list")));
}

Result<Json> db_restore_command(AppState& app, Args& args, const Call&) {
  return done(db_restore(app.db, args.text("name")));
}

}  // namespace tolvar
