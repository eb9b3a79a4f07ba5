/*
 * Tests the command table, its argument reader and the dispatcher between them. Most checks go
 * through send, which dispatches one call, waits for its reply and records the text, the thread
 * and the number of answers. Refused arguments are dispatched in full, while accepted ones in the
 * edge-case table stop at the reader so that their bodies do not run. The remaining tests compare
 * the table row by row with a written copy, check on which thread each row answers, and make sure
 * that calls from a replaced page load are refused.
 */
#include "commands/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tolvar {
namespace {

using namespace std::chrono_literals;

// What one dispatched call led to. When handled is false the call was never answered, so the text
// and both flags keep their defaults and say nothing.
struct Outcome {
  bool handled = false;
  std::string answer;  // "ok: {json}", the failure text, or "" when not answered
  bool on_caller_thread = false;
  bool before_return = false;  // answered before dispatch_command returned
  // Shared with the reply callback, so a second answer that arrives after send has returned still
  // raises the count that the test reads later.
  std::shared_ptr<std::atomic<int>> replies;
};

// Dispatches one call as the bridge would and waits for its answer.
Outcome send(AppState& app, std::string name, std::string args, bool bytes = false,
             std::uint64_t load = 0) {
  // Filled in on the thread that answers, because the thread id and the moment of the reply can't
  // be found out afterwards by the waiting side.
  struct Seen {
    std::string answer;
    std::thread::id thread;
    bool before_return;
  };
  // Owned jointly with the callback: after a timeout send returns while a worker may still hold
  // the call, and a late reply must find a live promise.
  auto promise = std::make_shared<std::promise<Seen>>();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  Outcome out;
  out.replies = std::make_shared<std::atomic<int>>(0);
  Call call;
  call.name = std::move(name);
  call.args = std::move(args);
  call.bytes_payload = bytes;
  call.load = load;
  call.reply = [promise, returned, replies = out.replies](Result<Json> r) {
    // Setting a promise twice throws, so a repeated answer stops here and shows up as a count
    // above 1.
    if (replies->fetch_add(1) != 0) return;  // counted; a second answer is a fault the caller sees
    promise->set_value(
        {r ? "ok: " + r.value().dump() : r.error(), std::this_thread::get_id(), !returned->load()});
  };
  auto future = promise->get_future();
  out.handled = dispatch_command(app, std::move(call));
  // Set once dispatch has returned. A fast worker can also reply before this line, so
  // before_return proves something for window commands but must not be expected to be false for
  // pool commands.
  returned->store(true);
  // No reply will come for a name outside the table, so waiting would use up the full ten seconds.
  if (!out.handled) return out;
  // The limit turns a lost answer into a test failure instead of a hang. ADD_FAILURE is used
  // because the fatal assertions can't be used in a function that returns a value.
  if (future.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return out;
  }
  Seen seen = future.get();
  out.answer = seen.answer;
  out.on_caller_thread = seen.thread == std::this_thread::get_id();
  out.before_return = seen.before_return;
  return out;
}

// Builds the sentence for a key that can't be read. With "sql", "db_run" and "why" it gives:
// invalid args `sql` for command `db_run`: why.
std::string invalid(const std::string& key, const std::string& command, const std::string& why) {
  return "invalid args `" + key + "` for command `" + command + "`: " + why;
}

// The command and key appear twice in the result, once in the frame and once in the reason:
// invalid args `path` for command `db_open`: command db_open missing required key path.
std::string missing(const std::string& key, const std::string& command) {
  return invalid(key, command, "command " + command + " missing required key " + key);
}

// Arguments that the row accepts. Such cases are read with the row's own reader and the body is
// not run: bodies touch files, dialogs and the mail program.
std::string accepted(const std::string&) { return "(accepted)"; }

// The answer the table gives for these arguments, without running a body for accepted ones.
std::string answer_of(AppState& app, const std::string& name, const std::string& args,
                      bool bytes = false) {
  const Command* row = find_command(name);
  if (row == nullptr) return "(not found)";
  Call call;
  call.name = name;
  call.args = args;
  call.bytes_payload = bytes;
  // The reader decides first, and arguments it accepts are never dispatched. Those it refuses can
  // be sent safely through the whole path, since dispatch stops at the same error before the body.
  auto read = Args::read(call, row->args);
  if (read) return "(accepted)";
  Outcome o = send(app, name, args, bytes);
  EXPECT_TRUE(o.handled) << name;
  // Ties the two paths together: if dispatch read keys in another way or changed the wording, its
  // answer would differ from the reader's.
  EXPECT_EQ(o.answer, read.error()) << "dispatch answers the reader's error: " << name;
  return o.answer;
}

// Lookup is an exact match. Letter case, a space at either end, a trailing line break, a prefix
// such as "db" and the empty name must all miss.
TEST(Dispatch, NamesOutsideTheTableAreNotHandled) {
  AppState app;
  for (const char* name :
       {"DB_RUN", "db_run ", " db_run", "Db_run", "get_backup_place", "", "db", "db_run\n"}) {
    Outcome o = send(app, name, "{}");
    EXPECT_FALSE(o.handled) << name;
    EXPECT_EQ(o.replies->load(), 0) << "the bridge answers these, not the table: " << name;
  }
  // The explicit length keeps the NUL after the six letters, so this is a seven-character name. A
  // comparison that stopped at the NUL would wrongly find db_run.
  EXPECT_FALSE(send(app, std::string("db_run\0", 7), "{}").handled);
  EXPECT_EQ(command_not_found("DB_RUN"), "Command DB_RUN not found");
}

TEST(Dispatch, ArgumentEdgeCases) {
  // A complete draft that is spliced into the argument texts below, so that those cases differ in
  // the mailto key alone.
  const std::string kDraft =
      R"({"to": ["a@x.org"], "cc": [], "subject": "S", "body": "B", "attachment": null, "extra": []})";
  // Each expected text is compared whole. With {"sql": 5, "params": {}} both values are wrong, but
  // db_run reads sql first, so its type error is the answer. Absence and null differ for a plain
  // key: one is "missing required key", the other a type error; an or-null key takes both. A
  // repeated key is settled by the last value in the call's object, yet is an error inside the
  // tray info. Tray info may also be an array read by position, where four elements instead of
  // five give "invalid length 4".
  struct {
    const char* name;
    std::string args;
    std::string expected;
  } cases[] = {
      // Keys are read in the row's order; the first that fails is the answer.
      {"db_run", R"({"sql": "SELECT 1"})", missing("params", "db_run")},
      {"db_run", R"({})", missing("sql", "db_run")},
      {"db_run", R"({"params": [], "Sql": "SELECT 1"})", missing("sql", "db_run")},
      {"db_run", R"({"sql": 5, "params": {}})",
       invalid("sql", "db_run", "invalid type: integer `5`, expected a string")},
      {"db_run", R"({"sql": null, "params": []})",
       invalid("sql", "db_run", "invalid type: null, expected a string")},
      {"db_run", R"({"sql": "SELECT 1", "params": {}})",
       invalid("params", "db_run", "invalid type: map, expected a sequence")},
      // Extra keys, the shared-state names among them, are ignored.
      {"db_run", R"({"sql": "SELECT 1", "params": [1, "a", null], "state": 1, "allowed": []})",
       accepted("db_run")},
      {"db_all", R"({"sql": "SELECT 1", "params": [], "picked": {}})", accepted("db_all")},
      // A repeated key of the call's object: the last one counts.
      {"db_open", R"({"path": 1, "path": "/x/tolvar.db"})", accepted("db_open")},
      {"db_open", R"({"Path": "/x/tolvar.db"})", missing("path", "db_open")},
      {"db_open", "", missing("path", "db_open")},
      {"db_open", R"(["/x/tolvar.db"])", missing("path", "db_open")},
      {"db_open", "{", invalid("path", "db_open", "the arguments are not valid JSON")},
      {"db_path", "{", accepted("db_path")},  // no keys, nothing to read
      {"set_tray", R"({})", missing("info", "set_tray")},
      {"set_tray", R"({"info": [true, "Tolvar", "", [], true]})", accepted("set_tray")},
      {"set_tray", R"({"info": [true, "Tolvar", "", []]})",
       invalid("info", "set_tray", "invalid length 4, expected struct TrayInfo with 5 elements")},
      {"set_tray",
       R"({"info": {"running": true, "tooltip": "T", "recent": [], "keepInTray": true}})",
       accepted("set_tray")},
      {"set_tray",
       R"({"info": {"running": true, "tooltip": "T", "recent": [], "keepInTray": true, "tooltip": "U"}})",
       invalid("info", "set_tray", "duplicate field `tooltip`")},
      {"set_tray",
       R"({"info": {"running": true, "tooltip": "T", "status": null, "recent": [], "keepInTray": true}})",
       invalid("info", "set_tray", "invalid type: null, expected a string")},
      // "or null" keys: null and absence both mean no value.
      {"team_save", R"({"record": null})", accepted("team_save")},
      {"team_save", R"({})", accepted("team_save")},
      {"team_save", R"({"record": 5})",
       invalid("record", "team_save", "invalid type: integer `5`, expected a string")},
      {"sync_save", R"({"folder": "/home/me/Dropbox/Tolvar Sync"})", accepted("sync_save")},
      {"sync_save", R"({"folder": null, "secret": false})",
       invalid("secret", "sync_save", "invalid type: boolean `false`, expected a string")},
      {"use_sync_place", R"({"folder": null})",
       invalid("folder", "use_sync_place", "invalid type: null, expected a string")},
      {"set_backdrop", R"({"dark": true})", accepted("set_backdrop")},
      {"set_backdrop", R"({"dark": false, "followSystem": null})", accepted("set_backdrop")},
      {"set_backdrop", R"({"followSystem": true})", missing("dark", "set_backdrop")},
      {"set_backdrop", R"({"dark": "yes"})",
       invalid("dark", "set_backdrop", "invalid type: string \"yes\", expected a boolean")},
      {"set_backdrop", R"({"dark": true, "followSystem": 1})",
       invalid("followSystem", "set_backdrop", "invalid type: integer `1`, expected a boolean")},
      {"pick_file", R"({"title": "Import", "extensions": ["csv", 1]})",
       invalid("extensions", "pick_file", "invalid type: integer `1`, expected a string")},
      {"save_dialog", R"({"default_name": "a.csv", "extension": "csv"})",
       missing("defaultName", "save_dialog")},
      {"save_dialog", R"({"defaultName": "a.csv", "extension": "csv"})", accepted("save_dialog")},
      {"mail_draft", R"({"mailto": "mailto:a@x.org"})", missing("draft", "mail_draft")},
      {"mail_draft", R"({"draft": )" + kDraft + "}", missing("mailto", "mail_draft")},
      {"mail_draft", R"({"draft": )" + kDraft + R"(, "mailto": "mailto:a@x.org"})",
       accepted("mail_draft")},
      {"mail_draft",
       R"({"draft": {"to": [], "cc": [], "subject": "S", "extra": []}, "mailto": ""})",
       invalid("draft", "mail_draft", "missing field `body`")},
      {"db_run_many", R"({"list": [["SELECT 1", []], ["SELECT ?", [2]]]})", accepted("db_run_many")},
      {"db_run_many", R"({"list": [["SELECT 1"]]})",
       invalid("list", "db_run_many", "invalid length 1, expected a tuple of size 2")},
      {"db_all_many", R"({"list": [["SELECT 1", []]]})", accepted("db_all_many")},
      {"db_all_many", R"({"list": [["SELECT 1", 2]]})",
       invalid("list", "db_all_many", "invalid type: integer `2`, expected a sequence")},
      {"write_whole_b64", R"({"path": "/d/a.pdf", "data": 1})",
       invalid("data", "write_whole_b64", "invalid type: integer `1`, expected a string")},
  };
  AppState app;
  for (const auto& c : cases)
    EXPECT_EQ(answer_of(app, c.name, c.args), c.expected) << c.name << " " << c.args;
  // The refused calls were dispatched and stopped before their body; the accepted ones were never
  // sent. Either kind would have changed the tray state if its body had run.
  EXPECT_FALSE(app.tray.load()) << "a refused set_tray changes nothing";
}

// A call sent as raw bytes has no keys, so a row that expects some fails on its first one. The
// sentence differs from the one for a missing key.
TEST(Dispatch, BytesPayloadFailsTheFirstKey) {
  AppState app;
  EXPECT_EQ(
      send(app, "write_text", "", true).answer,
      invalid("path", "write_text",
              "command write_text expected a value for key path but the IPC call used a bytes "
              "payload"));
  // The record key may be absent in a JSON call, but a bytes payload is still refused: being
  // optional does not help here.
  EXPECT_EQ(send(app, "team_save", "", true).answer,
            invalid("record", "team_save",
                    "command team_save expected a value for key record but the IPC call used a "
                    "bytes payload"));
  // With no keys to read, the kind of payload makes no difference.
  EXPECT_EQ(answer_of(app, "computer_name", "", true), accepted("computer_name"));
}

// The page's table, written out again: name, placement, and keys with their types in reading order.
TEST(CommandTable, MatchesThePagesTable) {
  // Order matters in both directions: rows are compared by index and keys by position, and the key
  // order decides which error a call with several bad keys gets. A new or moved command has to be
  // entered here at the same place.
  struct {
    const char* name;
    Where where;
    std::vector<ArgSpec> args;
  } expected[] = {
      {"db_run", Where::pool, {{"sql", ArgType::text}, {"params", ArgType::json_array}}},
      {"db_all", Where::pool, {{"sql", ArgType::text}, {"params", ArgType::json_array}}},
      {"reveal", Where::window, {{"path", ArgType::text}}},
      {"db_open", Where::window, {{"path", ArgType::text}}},
      {"db_path", Where::window, {}},
      {"announce", Where::window, {{"text", ArgType::text}, {"politeness", ArgType::text}}},
      {"list_dir", Where::window, {{"path", ArgType::text}}},
      {"open_url", Where::window, {{"url", ArgType::text}}},
      {"set_tray", Where::window, {{"info", ArgType::tray_info}}},
      {"db_check", Where::pool, {}},
      {"pick_file", Where::pool, {{"title", ArgType::text}, {"extensions", ArgType::texts}}},
      {"sync_load", Where::pool, {}},
      {"sync_save",
       Where::pool,
       {{"folder", ArgType::text_or_null}, {"secret", ArgType::text_or_null}}},
      {"team_load", Where::pool, {}},
      {"team_save", Where::pool, {{"record", ArgType::text_or_null}}},
      {"copy_file", Where::pool, {{"src", ArgType::text}, {"dest", ArgType::text}}},
      {"open_path", Where::window, {{"path", ArgType::text}}},
      {"file_info", Where::window, {{"path", ArgType::text}}},
      {"db_restore", Where::pool, {{"name", ArgType::text}}},
      {"write_text", Where::pool, {{"path", ArgType::text}, {"text", ArgType::text}}},
      {"ensure_dir", Where::window, {{"path", ArgType::text}}},
      {"mail_draft", Where::pool, {{"draft", ArgType::mail_draft}, {"mailto", ArgType::text}}},
      {"db_run_many", Where::pool, {{"list", ArgType::statements}}},
      {"db_all_many", Where::pool, {{"list", ArgType::statements}}},
      {"pick_folder", Where::pool, {{"title", ArgType::text}}},
      {"save_dialog", Where::pool, {{"defaultName", ArgType::text}, {"extension", ArgType::text}}},
      {"remove_file", Where::window, {{"path", ArgType::text}}},
      {"backup_place", Where::window, {}},
      {"set_backdrop",
       Where::window,
       {{"dark", ArgType::boolean}, {"followSystem", ArgType::boolean_or_null}}},
      {"account_load", Where::pool, {}},
      {"account_save", Where::pool, {{"record", ArgType::text_or_null}}},
      {"documents_dir", Where::window, {}},
      {"system_locale", Where::window, {}},
      {"computer_name", Where::window, {}},
      {"read_file_b64", Where::pool, {{"path", ArgType::text}}},
      {"use_sync_place", Where::pool, {{"folder", ArgType::text}}},
      {"db_start_empty", Where::pool, {}},
      {"write_file_b64", Where::pool, {{"path", ArgType::text}, {"data", ArgType::text}}},
      {"write_whole_b64", Where::pool, {{"path", ArgType::text}, {"data", ArgType::text}}},
      {"db_check_backup", Where::pool, {{"path", ArgType::text}}},
      {"pick_sync_folder", Where::pool, {{"title", ArgType::text}}},
      {"find_sync_places", Where::pool, {}},
      {"start_reads_save", Where::pool, {{"plan", ArgType::text}}},
      {"get_idle_seconds", Where::window, {}},
      {"pick_backup_place", Where::pool, {{"title", ArgType::text}}},
      {"pick_export_folder", Where::pool, {{"title", ArgType::text}}},
      {"forget_backup_place", Where::window, {}},
  };
  const auto& table = command_table();
  // Fatal on purpose, because the loop indexes the written copy by the table's size and would run
  // past its end if the table were longer.
  ASSERT_EQ(table.size(), std::size(expected));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Command& row = table[i];
    EXPECT_EQ(row.name, expected[i].name) << "row " << i + 1;
    EXPECT_EQ(row.where, expected[i].where) << row.name;
    // Stops before the key loop for the same reason: a row with more keys than expected would read
    // beyond the expected list.
    ASSERT_EQ(row.args.size(), expected[i].args.size()) << row.name;
    for (std::size_t k = 0; k < row.args.size(); ++k) {
      EXPECT_EQ(row.args[k].key, expected[i].args[k].key) << row.name;
      EXPECT_EQ(row.args[k].type, expected[i].args[k].type) << row.name << " " << row.args[k].key;
    }
    if (i > 0) {
      // Equal lengths are allowed, so db_run, db_all and reveal, with six letters each, may follow
      // each other in any order; the seven letters of db_open must come after them.
      EXPECT_LE(table[i - 1].name.size(), row.name.size()) << "ordered by name length";
    }
    // Compares addresses, not names, so the lookup must return this very row. A name entered twice
    // would fail here for at least one of its rows.
    EXPECT_EQ(find_command(row.name), &row);
  }
}

// Quick commands answer on the calling (window) thread before dispatch returns; task commands
// answer on a worker. Every call is answered exactly once.
TEST(Dispatch, QuickAndTaskPlacement) {
  // Declared outside the block so that the outcomes outlive the app. Their counters are read after
  // the app is gone, when no worker can add to them any more.
  std::vector<std::pair<std::string, Outcome>> outcomes;
  {
    AppState app;
    for (const Command& row : command_table())
      outcomes.emplace_back(row.name, send(app, std::string(row.name), "{}"));
  }  // the pool has joined its workers: no late second answer can hide
  int quick = 0;
  for (const auto& [name, o] : outcomes) {
    const bool is_quick = find_command(name)->where == Where::window;
    quick += is_quick;
    EXPECT_TRUE(o.handled) << name;
    EXPECT_EQ(o.on_caller_thread, is_quick) << name;
    // Checked for window commands alone, since a pool worker may happen to answer before dispatch
    // returns.
    if (is_quick) {
      EXPECT_TRUE(o.before_return) << name;
    }
    EXPECT_EQ(o.replies->load(), 1) << name;
  }
  // The expected placement above comes from the table itself, so a row moved to the other side
  // would still agree with itself. The fixed number catches that; change it when a window command
  // is added or removed.
  EXPECT_EQ(quick, 18);
}

// A page load that has been replaced runs nothing more, on every row, however its call was placed:
// the refusal comes before the keys are read, so no body can start.
TEST(Dispatch, CallsOfAReplacedPageLoadRunNothing) {
  AppState app;
  // Two commits make load 2 the live one. Before the first commit load 0 is live, which is why the
  // other tests can use send's default.
  app.loads.commit();
  app.loads.commit();
  for (const Command& row : command_table()) {
    // Load 1 has been replaced, and load 3 has not been committed yet. Both are refused, so the
    // number must equal the live one; being newer is not enough.
    EXPECT_EQ(send(app, std::string(row.name), "{}", false, 1).answer, kPageGone) << row.name;
    EXPECT_EQ(send(app, std::string(row.name), "{}", false, 3).answer, kPageGone) << row.name;
  }
  // The live load is answered as before.
  EXPECT_EQ(send(app, "db_path", "{}", false, 2).answer.substr(0, 4), "ok: ");
}

TEST(Args, AccessorsGiveTheReadValues) {
  // Covers each argument type once. The keys "n" and "m" are left out of the call below on
  // purpose, to show that the or-null types read absence as no value.
  const ArgSpec specs[] = {
      {"s", ArgType::text},       {"n", ArgType::text_or_null},
      {"b", ArgType::boolean},    {"m", ArgType::boolean_or_null},
      {"t", ArgType::texts},      {"p", ArgType::json_array},
      {"l", ArgType::statements}, {"i", ArgType::tray_info},
      {"d", ArgType::mail_draft},
  };
  Call call;
  call.name = "test";
  // The tray info is given by position, so "Tip" in second place is the tooltip and the fourth
  // element is the recent list, whose entry [3, "L"] is positional too and yields id 3. The draft
  // leaves out its attachment, which must read as no value.
  call.args = R"({"s": "x", "b": true, "t": ["a"], "p": [1, {"k": null}], "l": [["SQL", [2]]],
    "i": [false, "Tip", "", [[3, "L"]], false],
    "d": {"to": [], "cc": ["c@x.org"], "subject": "S", "body": "B", "extra": ["/e"]}})";
  auto read = Args::read(call, specs);
  ASSERT_TRUE(read.ok()) << read.error();
  // A reference into the result, so read has to stay alive as long as args is used.
  Args& args = read.value();
  EXPECT_EQ(args.text("s"), "x");
  EXPECT_EQ(args.text_or_null("n"), std::nullopt);
  EXPECT_TRUE(args.boolean("b"));
  EXPECT_EQ(args.boolean_or_null("m"), std::nullopt);
  EXPECT_EQ(args.texts("t"), std::vector<std::string>{"a"});
  EXPECT_EQ(args.json_array("p"), Json::parse(R"([1, {"k": null}])"));
  // Statements have no accessor of their own here; they come back through json_array in the shape
  // in which they were sent.
  EXPECT_EQ(args.json_array("l"), Json::parse(R"([["SQL", [2]]])"));
  EXPECT_EQ(args.object<TrayInfo>("i").tooltip, "Tip");
  EXPECT_EQ(args.object<TrayInfo>("i").recent.at(0).id, 3);
  EXPECT_EQ(args.object<MailDraft>("d").cc, std::vector<std::string>{"c@x.org"});
  EXPECT_EQ(args.object<MailDraft>("d").attachment, std::nullopt);
  // Asking for a key the row does not have, or with another type, is a fault of the table.
  EXPECT_THROW(args.text("missing"), std::logic_error);
  // The key exists and holds true, so this throws because of its type, not because it is missing.
  // A body therefore has to ask with the accessor that matches its row.
  EXPECT_THROW(args.text("b"), std::logic_error);
}

}  // namespace
}  // namespace tolvar
