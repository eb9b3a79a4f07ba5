// Restoring a backup over the live database, and writing one through the bridge: the checks, a
// real replacement, and failures and a crash part-way that must leave the live data as it was.
#include "commands/restore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/error.h"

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

// Enough rows for a file of many pages, so a page in its middle holds only rows.
constexpr const char* kFiller =
    "CREATE TABLE filler(t TEXT);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
    "INSERT INTO filler SELECT printf('row %05d of the filler table', i) FROM n;";

std::string read_bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Overwrites the page in the middle of the file with bytes no page holds.
void overwrite_middle_page(const std::string& file) {
  std::string bytes = read_bytes(file);
  const size_t page = 4096, middle = (bytes.size() / page / 2) * page;
  ASSERT_GT(middle, page);
  std::fill(bytes.begin() + middle, bytes.begin() + middle + page, '\xff');
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets or clears a folder's immutable flag (the file system may not have one); answers whether it
// could.
bool set_immutable(const std::string& folder, bool on) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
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
  // A whole backup cut to half its length, and junk behind SQLite's own header.
  make_backup("tolvar-2024-03-09-1409.db", kFiller);
  fs::resize_file(backups_ + "/tolvar-2024-03-09-1409.db",
                  fs::file_size(backups_ + "/tolvar-2024-03-09-1409.db") / 2);
  {
    std::ofstream junk(backups_ + "/tolvar-2024-03-09-1410.db", std::ios::binary);
    junk << std::string("SQLite format 3\0", 16) << std::string(8192, '\x5a');
  }
  struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"tolvar-2024-03-09-14051.db", "That isn't one of Tolvar's backups."},
      {"tolvar-2024-03-09-1405.db", "That backup is no longer there."},
      {"tolvar-2024-03-09-1406.db", "That backup is no longer there."},  // a folder
      {"tolvar-2024-03-09-1407.db", "That backup is damaged, so it wasn't restored."},
      {"tolvar-2024-03-09-1408.db", "That file isn't a Tolvar backup."},
      {"tolvar-2024-03-09-1409.db", "That backup is damaged, so it wasn't restored."},
      {"tolvar-2024-03-09-1410.db", "That backup is damaged, so it wasn't restored."},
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

// Regression: a restore asked for before db_open installed a connection that belonged to no
// page load, so the page that asked for it was refused as reloaded on its next statement.
TEST_F(RestoreTest, TheRestoredConnectionIsThePagesThatAskedForIt) {
  const std::string name = "tolvar-2024-03-09-1405.db";
  make_backup(name);
  for (bool opened_first : {false, true}) {
    DbState state;
    if (opened_first) {
      ASSERT_TRUE(db_open(state, db_file_, 3).ok());
    }
    Status restored = db_restore(state, name, 7);
    ASSERT_TRUE(restored.ok()) << restored.error();
    auto rows = db_all(state, allowed_, "SELECT value FROM settings", Json::array(), 7);
    ASSERT_TRUE(rows.ok()) << rows.error() << " opened first: " << opened_first;
    EXPECT_EQ((*rows)[0]["value"], "backup");
    auto earlier = db_all(state, allowed_, "SELECT 1", Json::array(), 3);
    EXPECT_EQ(earlier.ok() ? "(ok)" : earlier.error(), kPageGone);
  }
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

// The backup reads through a connection of its own: made while the page has a transaction open,
// it holds the last commit and nothing of the open transaction, which goes on.
TEST_F(BackupTest, ABackupDuringAnOpenTransactionHoldsTheLastCommit) {
  open_live(db_);
  ASSERT_TRUE(db_run(db_, allowed_, "CREATE TABLE kept(x)", Json::array()).ok());
  ASSERT_TRUE(db_run(db_, allowed_, "BEGIN", Json::array()).ok());
  ASSERT_TRUE(db_run(db_, allowed_, "INSERT INTO kept VALUES ('not yet committed')", Json::array()).ok());
  const std::string name = "tolvar-2025-03-07-091502.db";
  auto made = back_up(db_, name);
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_TRUE(db_run(db_, allowed_, "COMMIT", Json::array()).ok());
  EXPECT_EQ(names(), std::vector<std::string>{name});
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2((backups_ + "/" + name).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  Connection copy(raw);
  auto rows = query_rows_json(copy, "SELECT count(*) AS n FROM kept", Json::array());
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(*rows, R"([{"n":0}])");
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

// ---- A damaged database file ---------------------------------------------------------------

class DamageTest : public BackupTest {
 protected:
  // A live database of many pages, closed, then damaged by `damage`.
  void make_damaged_live(void (*damage)(const std::string&)) {
    {
      DbState state;
      open_live(state);
      ASSERT_TRUE(db_run(state, allowed_, "CREATE TABLE filler(t TEXT)", Json::array()).ok());
      ASSERT_TRUE(db_run(state, allowed_,
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                         "i < 4000) INSERT INTO filler SELECT printf('row %05d of the filler', i) "
                         "FROM n",
                         Json::array()).ok());
    }
    damage(db_file_);
    damaged_bytes_ = read_bytes(db_file_);
  }
  // The files beside the database whose names say they are damaged.
  std::vector<std::string> kept() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::path(db_file_).parent_path())) {
      std::string name = e.path().filename();
      if (name.starts_with("tolvar.damaged-")) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string damaged_bytes_;
};

TEST_F(DamageTest, QuickCheckFindsAPageOverwrittenInTheMiddle) {
  make_damaged_live(overwrite_middle_page);
  ASSERT_TRUE(db_open(db_, db_file_, 1).ok());  // opening alone does not notice
  auto checked = db_check(db_);
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_FALSE(checked->ok) << checked->finding;
  EXPECT_TRUE(db_.damaged());

  // Nothing more is written into it, a backup included.
  auto text = [](const auto& outcome) { return outcome.ok() ? std::string("(ok)") : outcome.error(); };
  struct {
    const char* what;
    std::string outcome;
  } writes[] = {
      {"db_run", text(db_run(db_, allowed_, "INSERT INTO clients DEFAULT VALUES", Json::array(), 1))},
      {"db_run_many",
       text(db_run_many(db_, allowed_, Json::array({Json::array({"DELETE FROM clients", Json::array()})}), 1))},
      {"backup", text(db_run(db_, allowed_, "VACUUM INTO ?",
                             Json::array({backups_ + "/tolvar-2025-03-07-091502.db"}), 1))},
  };
  for (const auto& w : writes) EXPECT_EQ(w.outcome, kDamaged) << w.what;
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(read_bytes(db_file_), damaged_bytes_);
}

TEST_F(DamageTest, ASoundDatabasePassesAndStaysWritable) {
  open_live(db_);
  auto checked = db_check(db_);
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_TRUE(checked->ok);
  EXPECT_EQ(checked->finding, "ok");
  EXPECT_FALSE(db_.damaged());
  EXPECT_TRUE(db_run(db_, allowed_, "INSERT INTO clients DEFAULT VALUES", Json::array()).ok());
  DbState closed;
  auto none = db_check(closed);
  EXPECT_EQ(none.ok() ? "(ok)" : none.error(), kNotOpen);
}

// A backup of a damaged file is refused before it is written: the live check, not the copy's.
TEST_F(DamageTest, ABackupOfADamagedFileIsNotKept) {
  make_damaged_live(overwrite_middle_page);
  ASSERT_TRUE(db_open(db_, db_file_).ok());
  ASSERT_FALSE(db_.damaged());
  auto made = back_up(db_, "tolvar-2025-03-07-091502.db");
  EXPECT_EQ(made.ok() ? "(ok)" : made.error(), kDamaged);
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(db_.damaged());
}

// Each kind of damage, restored from the start (no connection) and after the check found it: the
// damaged file is kept byte for byte beside the restored one, with its log.
TEST_F(DamageTest, ARestoreKeepsTheDamagedFileAside) {
  struct {
    const char* what;
    void (*damage)(const std::string&);
    bool opens;
  } cases[] = {
      {"header bytes flipped",
       [](const std::string& f) {
         std::string b = read_bytes(f);
         for (int i = 0; i < 16; ++i) b[i] = static_cast<char>(~b[i]);
         std::ofstream(f, std::ios::binary | std::ios::trunc) << b;
       },
       false},
      {"cut to half", [](const std::string& f) { fs::resize_file(f, fs::file_size(f) / 2); }, false},
      {"page overwritten", overwrite_middle_page, true},
  };
  const std::string name = "tolvar-2024-03-09-1405.db";
  make_backup(name);
  for (const auto& c : cases) {
    fs::remove_all(fs::path(db_file_).parent_path());
    make_damaged_live(c.damage);
    { std::ofstream(db_file_ + "-wal", std::ios::binary) << "the log of the damaged file"; }
    DbState state;
    if (c.opens) {
      ASSERT_TRUE(db_open(state, db_file_, 2).ok()) << c.what;
      ASSERT_TRUE(db_check(state).ok()) << c.what;
      ASSERT_TRUE(state.damaged()) << c.what;
    }
    Status restored = db_restore(state, name, 2);
    ASSERT_TRUE(restored.ok()) << c.what << ": " << restored.error();
    EXPECT_EQ(marker(state), kPageGone) << c.what;  // page 0 is not the page that asked
    auto rows = db_all(state, allowed_, "SELECT value FROM settings", Json::array(), 2);
    ASSERT_TRUE(rows.ok()) << c.what << ": " << rows.error();
    EXPECT_EQ((*rows)[0]["value"], "backup") << c.what;
    EXPECT_FALSE(state.damaged()) << c.what;

    // The file and its log (and the log's index, when it was open).
    auto files = kept();
    ASSERT_EQ(files.size(), c.opens ? 3u : 2u) << c.what;
    const std::string folder = fs::path(db_file_).parent_path().string() + "/";
    ASSERT_TRUE(files[0].ends_with(".db")) << files[0];
    EXPECT_EQ(read_bytes(folder + files[0]), damaged_bytes_) << c.what;
    ASSERT_TRUE(files.back().ends_with(".db-wal")) << files.back();
    if (!c.opens) {
      EXPECT_EQ(read_bytes(folder + files.back()), "the log of the damaged file") << c.what;
    }
  }
}

TEST_F(DamageTest, StartingEmptyKeepsTheDamagedFile) {
  make_damaged_live([](const std::string& f) { fs::resize_file(f, fs::file_size(f) / 2); });
  auto kept_path = db_start_empty(db_, 4);
  ASSERT_TRUE(kept_path.ok()) << kept_path.error();
  EXPECT_EQ(read_bytes(*kept_path), damaged_bytes_);
  EXPECT_EQ(fs::path(*kept_path).parent_path(), fs::path(db_file_).parent_path());
  auto tables = db_all(db_, allowed_, "SELECT count(*) AS n FROM sqlite_master", Json::array(), 4);
  ASSERT_TRUE(tables.ok()) << tables.error();
  EXPECT_EQ((*tables)[0]["n"], 0);
  EXPECT_TRUE(db_run(db_, allowed_, "CREATE TABLE t(x)", Json::array(), 4).ok());
  // A second one in the same second does not take the first one's name.
  auto again = db_start_empty(db_, 4);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_NE(*again, *kept_path);
  EXPECT_EQ(read_bytes(*kept_path), damaged_bytes_);
}

TEST_F(DamageTest, AnUnwritableDataFolderIsNamedAtOpen) {
  const std::string folder = fs::path(db_file_).parent_path().string();
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  // Root writes into any folder whose mode forbids it, but not into an immutable one.
  const bool immutable = ::access(folder.c_str(), W_OK) == 0 && set_immutable(folder, true);
  if (::access(folder.c_str(), W_OK) == 0) {
    fs::permissions(folder, fs::perms::owner_all);
    GTEST_SKIP() << "no way to make a folder this user cannot write";
  }
  const int err = errno;
  Status opened = db_open(db_, db_file_);
  if (immutable) set_immutable(folder, false);
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(opened.ok() ? "(ok)" : opened.error(),
            "Tolvar can't save its data in " + folder + " (" + os_error_text(err) +
                "). Give your user account permission to change it, or move it back if it was "
                "moved, then start Tolvar again.");
  EXPECT_FALSE(fs::exists(db_file_));
}

}  // namespace
}  // namespace tolvar
