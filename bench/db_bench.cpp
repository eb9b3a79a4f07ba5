// The SQL bridge's answer path: 10,000 rows of a 10-column table into JSON text, beside the
// sqlite3 shell's -json mode on the same file and query, and the cost of one cached tiny query.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/db.h"

// Times queries through the in-process database calls and through spawned sqlite3 processes, all
// on one generated file. Each benchmark takes the database from fixture() before its timing loop,
// so the cost of building the table on first use stays out of the figures. The Text benchmarks go
// through db_all_json and the Value ones through db_all with the same SQL, so each pair compares
// the two result forms. A failed set-up statement or child process aborts the run instead of
// yielding a misleading time.
extern char** environ;

namespace tolvar {
namespace {

constexpr const char* kQuery = "SELECT * FROM entries";

struct Fixture {
  std::string home;
  std::string file;
  DbState db;
  Allowed allowed;

  Fixture() {
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array, not a string literal.
    char tmpl[] = "/tmp/tolvar-bench-XXXXXX";
    home = mkdtemp(tmpl);
    // Both variables are set before db_path() runs, so a path it derives from them lies in the
    // temporary directory that the destructor removes.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    file = *db_path();
    if (!db_open(db, file).ok()) std::abort();
    auto run = [&](const char* sql) {
      if (!db_run(db, allowed, sql, Json::array()).ok()) std::abort();
    };
    run("CREATE TABLE entries(id INTEGER PRIMARY KEY, client TEXT, project TEXT, started TEXT, "
        "minutes INTEGER, rate REAL, amount REAL, note TEXT, billed INTEGER, invoice_id INTEGER)");
    // The recursive query counts i from 1 to 10000. Row 15, for example, gets rate 85.5 + 1 =
    // 86.5, amount 15 * 86.5 / 60 = 21.625, the accented note, billed 1 and invoice 3. The quotes
    // in project, the non-ASCII notes and the NULLs exercise escaping and empty values in the JSON
    // output.
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
        "INSERT INTO entries SELECT i, 'Client ' || (i % 37), 'Project \"' || (i % 101) || '\"', "
        "strftime('%Y-%m-%dT%H:%M:%S', 1700000000 + i * 3600, 'unixepoch'), i % 480, "
        "85.5 + (i % 7), (i % 480) * (85.5 + (i % 7)) / 60.0, "
        "CASE i % 3 WHEN 0 THEN 'Réunion, café' WHEN 1 THEN 'Design review' ELSE NULL END, "
        "i % 2, CASE WHEN i % 5 = 0 THEN i / 5 END FROM n");
    db.checkpoint();
  }
  ~Fixture() { std::filesystem::remove_all(home); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DbAllJsonText(benchmark::State& state) {
  Fixture& f = fixture();
  size_t bytes = 0;
  for (auto _ : state) {
    auto rows = db_all_json(f.db, f.allowed, kQuery, Json::array());
    bytes = rows->size();
    benchmark::DoNotOptimize(rows);
  }
  // Uses the size of the last result for each pass, which holds because the table's contents stay
  // the same: 2,000,000 bytes over 50 passes count as 100,000,000.
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_DbAllJsonText)->Unit(benchmark::kMillisecond);

void BM_DbAllJsonValue(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto rows = db_all(f.db, f.allowed, kQuery, Json::array());
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_DbAllJsonValue)->Unit(benchmark::kMillisecond);

// sqlite3 -json FILE QUERY > /dev/null, a whole process each time.
void run_cli(const std::string& file, const char* query) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 of the child goes to /dev/null, so its rows do not mix with the benchmark report.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string f = file;
  char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-json"), f.data(),
                  const_cast<char*>(query), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // Waiting inside the timed call makes the figure cover the whole life of the process, and also
  // reaps it.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void BM_SqliteCliJson(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) run_cli(f.file, kQuery);
}
// The work is done in a child, whose processor time is not charged to the benchmark thread, so
// wall-clock time is measured.
BENCHMARK(BM_SqliteCliJson)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shell's start-up and open alone, to take out of the figure above.
void BM_SqliteCliStartup(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) run_cli(f.file, "SELECT 1");
}
BENCHMARK(BM_SqliteCliStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CachedSelect1Text(benchmark::State& state) {
  Fixture& f = fixture();
  const Json none = Json::array();
  for (auto _ : state) {
    auto rows = db_all_json(f.db, f.allowed, "SELECT 1", none);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_CachedSelect1Text);

void BM_CachedSelect1Value(benchmark::State& state) {
  Fixture& f = fixture();
  const Json none = Json::array();
  for (auto _ : state) {
    auto rows = db_all(f.db, f.allowed, "SELECT 1", none);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_CachedSelect1Value);

// A one-row write through db_run, commit included, for comparison.
void BM_CachedRunUpdateOneRow(benchmark::State& state) {
  Fixture& f = fixture();
  // Binds id 1. Setting billed to itself leaves the row's values unchanged, so the other
  // benchmarks read the same data whatever the order.
  const Json params = Json::array({1});
  for (auto _ : state) {
    auto r = db_run(f.db, f.allowed, "UPDATE entries SET billed = billed WHERE id = ?", params);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CachedRunUpdateOneRow);

}  // namespace
}  // namespace tolvar
