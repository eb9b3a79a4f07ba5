/*
 * Saves a plan of statements by day and, at a later start, runs one day's list before the page
 * asks for it. save_start_reads stores only text that is_plan accepts; read_ahead checks the
 * loaded plan again, passes its statements through sql_guard, opens the database, compares the
 * schema version and reads with query_only on. Connection and answers then go to DbState in one
 * offer. A step that does not fit returns through skipped, which also traces the reason.
 */
#include "core/read_ahead.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "core/call_trace.h"
#include "core/sql_guard.h"
#include "os/folders.h"
#include "os/local_time.h"
#include "os/private_files.h"

namespace tolvar {
namespace {

constexpr const char* kBadPlan = "The start's reads are not in the expected form.";

bool is_statement(const Json& item) {
  return item.is_array() && item.size() == 2 && item[0].is_string() && item[1].is_array();
}

// Each key is tested with contains first, because reading a missing key of a const Json with [] is
// undefined. read_ahead takes strings and integers out of the plan without further tests, so a
// check dropped here must be added there.
bool is_plan(const Json& plan) {
  if (!plan.is_object() || !plan.contains("schema") || !plan["schema"].is_number_integer() ||
      !plan.contains("days") || !plan["days"].is_array())
    return false;
  for (const Json& day : plan["days"]) {
    if (!day.is_object() || !day.contains("day") || !day["day"].is_string() ||
        !day.contains("reads") || !day["reads"].is_array())
      return false;
    for (const Json& item : day["reads"])
      if (!is_statement(item)) return false;
  }
  return true;
}

std::optional<Json> load_plan() {
  auto file = start_reads_file();
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json plan = Json::parse(text, nullptr, false);
  if (plan.is_discarded() || !is_plan(plan)) return std::nullopt;
  return plan;
}

Result<std::int64_t> user_version(Connection& connection) {
  auto rows = query_rows_json(connection, "PRAGMA user_version", Json::array());
  if (!rows) return Result<std::int64_t>::fail(rows.error());
  // The rows arrive as JSON text, such as [{"user_version":7}], which gives 7. parsed is not
  // const, so [] on a row without that column adds a null, which fails the integer test.
  Json parsed = Json::parse(*rows, nullptr, false);
  if (parsed.is_discarded() || parsed.empty() || !parsed[0]["user_version"].is_number_integer())
    return Result<std::int64_t>::fail("no version");
  return parsed[0]["user_version"].get<std::int64_t>();
}

ReadAhead skipped(std::string why) {
  call_trace_event("ahead", 0, "skipped: " + why);
  return ReadAhead{0, std::move(why)};
}

// Whether the query_only switch could be set as asked.
bool query_only(Connection& connection, bool on) {
  return execute_statement(connection, on ? "PRAGMA query_only = ON" : "PRAGMA query_only = OFF",
                           Json::array())
      .ok();
}

}  // namespace

std::optional<std::string> start_reads_file() {
  auto dir = cache_home_dir();
  if (!dir) return std::nullopt;
  return *dir + "/" + kAppId + "/start-reads.json";
}

Status save_start_reads(const std::string& plan) {
  // Exceptions are off, so broken text parses to a discarded value, which is no object and fails
  // is_plan.
  if (!is_plan(Json::parse(plan, nullptr, false))) return Status::fail(kBadPlan);
  auto file = start_reads_file();
  if (!file) return Status::fail("Could not find the home folder: HOME is not set.");
  if (Status made = make_private_dirs(file->substr(0, file->rfind('/'))); !made) return made;
  return write_private_atomic(*file, plan);
}

ReadAhead read_ahead(DbState& state, const Allowed& allowed, std::string_view today) {
  auto plan = load_plan();
  if (!plan) return skipped("no plan");
  // Points into plan, which must stay alive and unchanged until the reads are done. The loop runs
  // on after a match, so of two entries for one day the last is used.
  const Json* reads = nullptr;
  for (const Json& day : (*plan)["days"])
    if (day["day"].get_ref<const std::string&>() == today) reads = &day["reads"];
  if (reads == nullptr || reads->empty()) return skipped("no reads for today");
  for (const Json& item : *reads)
    if (!sql_guard(item[0].get_ref<const std::string&>(), item[1], allowed)) return skipped("refused");

  auto file = db_file_path();
  struct stat st {};
  // A first start's file is made by db_open; an emptied one is db_open's to judge.
  if (!file || ::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return skipped("no file");
  if (emptied_database(*file)) return skipped("emptied file");
  auto opened = open_database(*file);
  if (!opened) return skipped("not opened");
  Connection& connection = *opened.value();
  auto version = user_version(connection);
  if (!version) return skipped("no version");
  if (*version != (*plan)["schema"].get<std::int64_t>()) return skipped("another schema");

  // Only reads: a statement that would write fails here rather than run before the page.
  if (!query_only(connection, true)) return skipped("not read-only");
  std::unordered_map<std::string, std::string> answers;
  for (const Json& item : *reads) {
    const std::string& sql = item[0].get_ref<const std::string&>();
    auto rows = query_rows_json(connection, sql, item[1]);
    if (!rows) return skipped("failed");
    // Entries with the same key share one answer; emplace keeps the first, so count can be smaller
    // than the list.
    answers.emplace(DbState::held_key(sql, item[1]), std::move(rows.value()));
  }
  // The setting stays with the connection, so left on it would make the page's own writes fail.
  if (!query_only(connection, false)) return skipped("not writable again");

  const std::size_t count = answers.size();
  if (!state.offer(std::move(opened.value()), std::move(answers))) return skipped("too late");
  call_trace_event("ahead", 0, std::to_string(count) + " answers");
  return ReadAhead{count, ""};
}

// Padded with zeros like the plan's days, which read_ahead compares as plain text, so 03 and 3
// would differ.
std::string local_today() { return local_time_text("%Y-%m-%d"); }

}  // namespace tolvar
