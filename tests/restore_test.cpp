// Restoring a backup over the live database, and writing one through the bridge: the checks, a
// real replacement, and failures and a crash part-way that must leave the live data as it was.
#include "restore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolvar {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTables =
    "CREATE TABLE clients(id INTEGER PRIMARY KEY);"
    "CREATE TABLE time_entries(id INTEGER PRIMARY KEY);"
    "CREATE TABLE invoices(id INTEGER PRIMARY KEY);"
    "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT);";

// Runs a script on a database file with a connection of its own, closed before returning.
void exec_on(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = err != nullptr ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvar-restore-XXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    db_file_ = home_ + "/data/app.tolvar.desktop/tolvar.db";
    backups_ = home_ + "/Documents/Tolvar/Backups";
    fs::create_directories(backups_);
  }
  void TearDown() override { fs::remove_all(home_); }

  // The live database, open, with a marker row.
  void open_live(DbState& state) {
    ASSERT_TRUE(db_open(state, db_file_).ok());
    for (const char* sql : {"CREATE TABLE clients(id INTEGER PRIMARY KEY)",
                            "CREATE TABLE time_entries(id INTEGER PRIMARY KEY)",
                            "CREATE TABLE invoices(id INTEGER PRIMARY KEY)",
                            "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT)",
                            "INSERT INTO settings VALUES ('from', 'live')"})
      ASSERT_TRUE(db_run(state, allowed_, sql, Json::array()).ok()) << sql;
  }
  void make_backup(const std::string& name, const std::string& extra = "") {
    exec_on(backups_ + "/" + name,
            std::string(kTables) + "INSERT INTO settings VALUES ('from', 'backup');" + extra);
  }
  // The marker of the installed connection, or the failure text.
  std::string marker(DbState& state) {
    auto rows = db_all(state, allowed_, "SELECT value FROM settings WHERE key = 'from'",
                       Json::array());
    if (!rows.ok()) return rows.error();
    return rows->empty() ? "(none)" : (*rows)[0]["value"].get<std::string>();
  }

  std::string home_, db_file_, backups_;
  DbState db_;
  Allowed allowed_;
};

TEST(BackupName, Form) {
  struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"tolvar-2024-03-09-1405.db", true},
      {"tolvar-2024-03-09-140512.db", true},
      {"tolvar-2024-03-09-140512-7.db", true},
      {"tolvar-2024-03-09-140512-123-manual.db", true},
      {"tolvar-2024-03-09-1405-manual.db", true},
      {"tolvar-2024-13-99-9999.db", true},  // values are not limited
      {"tolvar-2024-03-09-14051.db", false},
      {"tolvar-2024-03-09-1405-1234.db", false},
      {"tolvar-2024-03-09-1405-manual-3.db", false},
      {"Tolvar-2024-03-09-1405.db", false},
      {"tolvar-2024-03-09-1405.DB", false},
      {"tolvar-2024-03-09-1405-.db", false},
      {"tolvar-2024-03-09-1405-x.db", false},
      {"tolvar-2024-03-09-1405.db.bak", false},
      {"tolvar-24-03-09-1405.db", false},
      {"../tolvar-2024-03-09-1405.db", false},
      {"tolvar-2024-03-09-1405/../x.db", false},
      {"sub/tolvar-2024-03-09-1405.db", false},
      {"tolvar-2024-03-09-1405-1-2.db", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_backup_name(c.name), c.valid) << c.name;
}

TEST_F(RestoreTest, RefusedBackupsLeaveTheLiveDatabase) {
  open_live(db_);
  fs::create_directories(backups_ + "/tolvar-2024-03-09-1406.db");
  { std::ofstream(backups_ + "/tolvar-2024-03-09-1407.db") << "just some text, not a database\n"; }
  exec_on(backups_ + "/tolvar-2024-03-09-1408.db", "CREATE TABLE clients(id); CREATE TABLE x(y);");
  struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"tolvar-2024-03-09-14051.db", "That isn't one of Tolvar's backups."},
      {"tolvar-2024-03-09-1405.db", "That backup is no longer there."},
      {"tolvar-2024-03-09-1406.db", "That backup is no longer there."},  // a folder
      {"tolvar-2024-03-09-1407.db", "file is not a database"},
      {"tolvar-2024-03-09-1408.db", "That file isn't a Tolvar backup."},
  };
  for (const auto& c : cases) {
    Status restored = db_restore(db_, c.name);
    EXPECT_EQ(restored.ok() ? "(ok)" : restored.error(), c.error) << c.name;
    EXPECT_EQ(marker(db_), "live") << c.name;
  }
}

TEST_F(RestoreTest, DamagedBackupIsRefused) {
  open_live(db_);
  const std::string name = "tolvar-2024-03-09-1405.db";
  const std::string file = backups_ + "/" + name;
  make_backup(name,
              "CREATE TABLE k(v TEXT); CREATE INDEX k_v ON k(v);"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
              "INSERT INTO k SELECT printf('key%05d', i) FROM n;");
  // Rewrite the keys inside the index's pages only: the pages stay well-formed, but the index no
  // longer matches its table, which only the integrity check notices.
  int root = 0;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'k_v'", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    root = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t page = 4096, begin = (root - 1) * page, end = std::min(bytes.size(), begin + page);
  int rewritten = 0;
  for (size_t p = bytes.find("key0", begin); p != std::string::npos && p < end;
       p = bytes.find("key0", p + 1), ++rewritten)
    bytes[p + 2] = 'z';
  ASSERT_GT(rewritten, 0);
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }

  Status restored = db_restore(db_, name);
  EXPECT_EQ(restored.ok() ? "(ok)" : restored.error(),
            "That backup is damaged, so it wasn't restored.");
  EXPECT_EQ(marker(db_), "live");
}

TEST_F(RestoreTest, ValidBackupReplacesTheDatabase) {
  open_live(db_);
  const std::string name = "tolvar-2024-03-09-140512-2-manual.db";
  make_backup(name);
  Status restored = db_restore(db_, name);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(marker(db_), "backup");
  EXPECT_EQ(*db_all_json(db_, allowed_, "PRAGMA journal_mode", Json::array()),
            R"([{"journal_mode":"wal"}])");
  EXPECT_EQ(*db_all_json(db_, allowed_, "PRAGMA foreign_keys", Json::array()),
            R"([{"foreign_keys":1}])");
  EXPECT_EQ(fs::file_size(db_file_ + "-wal"), 0u);
  EXPECT_FALSE(fs::exists(db_file_ + ".restoring"));
  EXPECT_TRUE(fs::exists(backups_ + "/" + name));  // the backup itself stays
  // The restored database is the page's again: writes go on.
  EXPECT_TRUE(db_run(db_, allowed_, "INSERT INTO clients DEFAULT VALUES", Json::array()).ok());
}

TEST_F(RestoreTest, RestoreBeforeOpenOpensTheDatabase) {
  const std::string name = "tolvar-2024-03-09-1405.db";
  make_backup(name);
  ASSERT_FALSE(fs::exists(home_ + "/data"));
  Status restored = db_restore(db_, name);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(marker(db_), "backup");
}

TEST_F(RestoreTest, BrokenLockChangesNothing) {
  open_live(db_);
  const std::string name = "tolvar-2024-03-09-1405.db";
  make_backup(name);
  EXPECT_THROW(db_.use([](Connection&) -> Status { throw std::runtime_error("fault"); }),
               std::runtime_error);
  Status restored = db_restore(db_, name);
  EXPECT_EQ(restored.ok() ? "(ok)" : restored.error(), "The database is busy.");
  DbState fresh;
  ASSERT_TRUE(db_open(fresh, db_file_).ok());
  EXPECT_EQ(marker(fresh), "live");
}

// Regression: a copy that fails part-way must not leave a truncated database that then opens as
// a new, empty one. The copy goes to a sibling first; here it cannot even be created.
TEST_F(RestoreTest, FailedCopyKeepsTheLiveDatabaseOpen) {
  open_live(db_);
  ASSERT_TRUE(db_run(db_, allowed_, "INSERT INTO clients DEFAULT VALUES", Json::array()).ok());
  const std::string name = "tolvar-2024-03-09-1405.db";
  make_backup(name);
  fs::create_directories(db_file_ + ".restoring");
  Status restored = db_restore(db_, name);
  EXPECT_EQ(restored.ok() ? "(ok)" : restored.error(),
            "Could not restore the backup: Is a directory (os error 21)");
  EXPECT_EQ(marker(db_), "live");
  EXPECT_EQ(*db_all_json(db_, allowed_, "SELECT count(*) AS n FROM clients", Json::array()),
            R"([{"n":1}])");
}

// Regression: the process dying in the middle of a restore (power cut, kill) must leave the whole
// old database, not part of the backup's bytes over it.
TEST_F(RestoreTest, RestoreKilledMidwayLeavesTheLiveDatabase) {
  {
    DbState live;
    open_live(live);
  }  // closed before the fork: a connection must not cross into a child
  const std::string name = "tolvar-2024-03-09-1405.db";
  // Big enough that the copy and its flush take a while.
  make_backup(name,
              "CREATE TABLE pad(b BLOB);"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 96) "
              "INSERT INTO pad SELECT randomblob(1 << 20) FROM n;");
  const std::string staged = db_file_ + ".restoring";

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DbState state;
    if (!db_open(state, db_file_).ok()) _exit(2);
    _exit(db_restore(state, name).ok() ? 0 : 3);
  }
  // Kill it as soon as it writes anything: a copy beside the database, or the database itself.
  const auto live_size = fs::file_size(db_file_);
  bool writing = false;
  for (;;) {
    struct stat st{};
    if ((::stat(staged.c_str(), &st) == 0 && st.st_size > 0) ||
        (::stat(db_file_.c_str(), &st) == 0 && static_cast<uintmax_t>(st.st_size) != live_size)) {
      writing = true;
      break;
    }
    if (waitpid(child, nullptr, WNOHANG) != 0) break;  // ended on its own: see below
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(writing && WIFSIGNALED(status))
      << "the restore ended before it could be interrupted; make the backup bigger";

  DbState after;
  ASSERT_TRUE(db_open(after, db_file_).ok());
  EXPECT_EQ(marker(after), "live");
  EXPECT_EQ(*db_all_json(after, allowed_, "PRAGMA integrity_check", Json::array()),
            R"([{"integrity_check":"ok"}])");
  // The leftover copy is harmless: the next restore overwrites it.
  Status again = db_restore(after, name);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(marker(after), "backup");
}

// ---- Backups written through the bridge -------------------------------------------------------

class BackupTest : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    allow_folder(allowed_, home_ + "/Documents/Tolvar");
  }
  Result<Json> back_up(DbState& state, const std::string& name) {
    return db_run(state, allowed_, "VACUUM INTO ?", Json::array({backups_ + "/" + name}));
  }
  // The names in the backup folder, sorted.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(backups_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string sibling(const std::string& name) { return backups_ + "/~" + name + ".tmp"; }
  std::string integrity(DbState& state) {
    auto rows = db_all(state, allowed_, "PRAGMA integrity_check", Json::array());
    return rows.ok() ? (*rows)[0]["integrity_check"].get<std::string>() : rows.error();
  }
};

TEST_F(BackupTest, ABackupAppearsWholeAndRestores) {
  open_live(db_);
  const std::string name = "tolvar-2025-03-07-091502-manual.db";
  auto made = back_up(db_, name);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(names(), std::vector<std::string>{name});
  struct stat st {};
  ASSERT_EQ(::stat((backups_ + "/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(db_run(db_, allowed_, "UPDATE settings SET value = 'later'", Json::array()).ok());
  Status restored = db_restore(db_, name);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(marker(db_), "live");
}

TEST_F(BackupTest, AnExistingTargetIsRefusedAndKept) {
  open_live(db_);
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"tolvar-2025-03-07-091502.db", ""},  // SQLite itself would write into an empty file
      {"tolvar-2025-03-07-091503.db", "an earlier backup"},
  };
  for (const auto& c : cases) {
    { std::ofstream(backups_ + "/" + c.name, std::ios::binary) << c.bytes; }
    auto made = back_up(db_, c.name);
    EXPECT_EQ(made.ok() ? "(ok)" : made.error(), "output file already exists") << c.name;
    std::ifstream in(backups_ + "/" + c.name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes) << c.name;
    EXPECT_FALSE(fs::exists(sibling(c.name))) << c.name;
  }
}

TEST_F(BackupTest, WhatAKilledRunLeftIsReplaced) {
  open_live(db_);
  const std::string name = "tolvar-2025-03-07-091502.db";
  { std::ofstream(sibling(name)) << "half a copy"; }
  { std::ofstream(sibling(name) + "-journal") << "its journal"; }
  auto made = back_up(db_, name);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(names(), std::vector<std::string>{name});
  ASSERT_TRUE(db_restore(db_, name).ok());
  EXPECT_EQ(marker(db_), "live");
}

TEST_F(BackupTest, AFailedBackupLeavesNothing) {
  open_live(db_);
  const std::string name = "tolvar-2025-03-07-091502.db";
  ASSERT_TRUE(db_run(db_, allowed_, "BEGIN", Json::array()).ok());
  auto made = back_up(db_, name);
  EXPECT_EQ(made.ok() ? "(ok)" : made.error(), "cannot VACUUM from within a transaction");
  ASSERT_TRUE(db_run(db_, allowed_, "ROLLBACK", Json::array()).ok());
  EXPECT_TRUE(names().empty());
}

// Regression: SQLite writes a VACUUM INTO target in place, so a run killed part-way left a partial
// file under the backup's name (opening as an empty database) that took one of the kept places.
TEST_F(BackupTest, ABackupKilledMidwayLeavesNoFileUnderItsName) {
  {
    DbState live;
    open_live(live);
    // Big enough that the copy takes a while.
    ASSERT_TRUE(db_run(live, allowed_,
                       "CREATE TABLE pad(b BLOB)", Json::array()).ok());
    ASSERT_TRUE(db_run(live, allowed_,
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 96) "
                       "INSERT INTO pad SELECT randomblob(1 << 20) FROM n",
                       Json::array())
                    .ok());
  }  // closed before the fork: a connection must not cross into a child
  const std::string name = "tolvar-2025-03-07-091502.db";
  const uintmax_t full = fs::file_size(db_file_);
  // Killed as soon as the copy has begun, a third of the way and two thirds of the way.
  for (uintmax_t part : {uintmax_t{1}, full / 3, full * 2 / 3}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DbState state;
      if (!db_open(state, db_file_).ok()) _exit(2);
      _exit(back_up(state, name).ok() ? 0 : 3);
    }
    // The copy is watched wherever it is written: beside the target or under its name.
    auto written = [&](const std::string& path) {
      struct stat st {};
      return ::stat(path.c_str(), &st) == 0 && static_cast<uintmax_t>(st.st_size) >= part;
    };
    bool writing = false;
    for (;;) {
      if (written(sibling(name)) || written(backups_ + "/" + name)) {
        writing = true;
        break;
      }
      if (waitpid(child, nullptr, WNOHANG) != 0) break;
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(writing && WIFSIGNALED(status))
        << "the backup ended before it could be interrupted at " << part << " bytes";
    EXPECT_FALSE(fs::exists(backups_ + "/" + name)) << part;

    DbState after;
    ASSERT_TRUE(db_open(after, db_file_).ok());
    EXPECT_EQ(integrity(after), "ok") << part;
    EXPECT_EQ(marker(after), "live") << part;
  }
  // The next backup of that name takes the leftovers' place and restores.
  DbState after;
  ASSERT_TRUE(db_open(after, db_file_).ok());
  auto made = back_up(after, name);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(names(), std::vector<std::string>{name});
  ASSERT_TRUE(db_restore(after, name).ok());
  EXPECT_EQ(integrity(after), "ok");
  EXPECT_EQ(marker(after), "live");
}

}  // namespace
}  // namespace tolvar
