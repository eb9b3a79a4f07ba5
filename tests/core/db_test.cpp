// The connection, the statement cache and the SQL bridge, against real database files in a
// throw-away home folder.
#include "core/db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "without_root_power.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvar-db-XXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    db_file_ = home_ + "/data/app.tolvar.desktop/tolvar.db";
  }
  void TearDown() override { fs::remove_all(home_); }

  void open() { ASSERT_TRUE(db_open(db_, db_file_).ok()); }
  Result<Json> run(const std::string& sql, Json params = Json::array()) {
    return db_run(db_, allowed_, sql, params);
  }
  Result<std::string> all_text(const std::string& sql, Json params = Json::array()) {
    return db_all_json(db_, allowed_, sql, params);
  }
  Json all(const std::string& sql, Json params = Json::array()) {
    auto rows = db_all(db_, allowed_, sql, params);
    EXPECT_TRUE(rows.ok()) << sql << ": " << rows.error();
    return rows.ok() ? *rows : Json();
  }
  std::string error_of(const Result<Json>& r) { return r.ok() ? "(ok)" : r.error(); }
  std::string error_of(const Status& r) { return r.ok() ? "(ok)" : r.error(); }

  std::string home_;
  std::string db_file_;
  DbState db_;
  Allowed allowed_;
};

TEST_F(DbTest, EveryCommandBeforeOpenIsRefused) {
  EXPECT_EQ(error_of(run("SELECT 1")), "The database is not open yet.");
  EXPECT_EQ(all_text("SELECT 1").error(), "The database is not open yet.");
  EXPECT_EQ(error_of(db_run_many(db_, allowed_, Json::array())), "The database is not open yet.");
  EXPECT_EQ(db_all_many_json(db_, allowed_, Json::array()).error(), "The database is not open yet.");
  db_.checkpoint();  // nothing to do, must not fail
}

TEST_F(DbTest, PathIsStableAndCreatesNothing) {
  auto a = db_path();
  auto b = db_path();
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, db_file_);
  EXPECT_EQ(*b, *a);
  EXPECT_FALSE(fs::exists(home_ + "/data"));
}

TEST_F(DbTest, OpenAcceptsOnlyTheDatabasePath) {
  const std::string dir = home_ + "/data/app.tolvar.desktop";
  struct {
    std::string path;
    bool accepted;
  } cases[] = {
      {home_ + "/data/app.tolvar.desktop/other.db", false},
      {home_ + "/data/app.tolvar.desktop/Tolvar.db", false},
      {home_ + "/data/app.tolvar.desktop/sub/../tolvar.db", false},
      {"data/app.tolvar.desktop/tolvar.db", false},
      {dir + "/tolvar.db/", true},
      {home_ + "//data/./app.tolvar.desktop//tolvar.db", true},
  };
  for (const auto& c : cases) {
    Status opened = db_open(db_, c.path);
    if (c.accepted) {
      EXPECT_TRUE(opened.ok()) << c.path << ": " << error_of(opened);
    } else {
      EXPECT_EQ(error_of(opened), "That is not Tolvar's database.") << c.path;
      EXPECT_FALSE(fs::exists(dir)) << "refusing " << c.path << " created the folder";
    }
  }
}

TEST_F(DbTest, OpenCreatesAConfiguredDatabase) {
  open();
  EXPECT_TRUE(fs::exists(db_file_));
  struct {
    const char* pragma;
    const char* answer;
  } cases[] = {
      {"PRAGMA journal_mode", R"([{"journal_mode":"wal"}])"},
      {"PRAGMA foreign_keys", R"([{"foreign_keys":1}])"},
      {"PRAGMA wal_autocheckpoint", R"([{"wal_autocheckpoint":100}])"},
      {"PRAGMA busy_timeout", R"([{"timeout":5000}])"},
      {"PRAGMA synchronous", R"([{"synchronous":2}])"},  // FULL, the build's default
  };
  for (const auto& c : cases) EXPECT_EQ(*all_text(c.pragma), c.answer) << c.pragma;
  EXPECT_EQ(fs::file_size(db_file_ + "-wal"), 0u);  // truncated by the open
}

TEST_F(DbTest, OpenReportsAFolderItCannotCreate) {
  // A file where the data folder should be.
  fs::create_directories(home_ + "/data");
  { std::ofstream(home_ + "/data/app.tolvar.desktop") << "x"; }
  Status opened = db_open(db_, db_file_);
  EXPECT_EQ(error_of(opened),
            "Could not create " + home_ + "/data/app.tolvar.desktop: Not a directory (os error 20)");
  EXPECT_EQ(error_of(run("SELECT 1")), "The database is not open yet.");
}

TEST_F(DbTest, SecondOpenReplacesTheConnection) {
  open();
  ASSERT_TRUE(run("CREATE TABLE t(x)").ok());
  ASSERT_TRUE(run("INSERT INTO t VALUES (1)").ok());
  open();
  ASSERT_TRUE(run("INSERT INTO t VALUES (2)").ok());
  EXPECT_EQ(all("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":2}])"));
}

// The page reloaded in the middle of a transaction (a first start's migration step): what the
// old page still had on its way must not land on the new page's connection, outside any
// transaction, and the transaction it left open goes with its connection.
TEST_F(DbTest, AReloadedPagesLateStatementsRunNothingOnTheNextPagesConnection) {
  const Json none = Json::array();
  ASSERT_TRUE(db_open(db_, db_file_, 1).ok());
  ASSERT_TRUE(db_run(db_, allowed_, "BEGIN IMMEDIATE", none, 1).ok());
  ASSERT_TRUE(db_run(db_, allowed_, "CREATE TABLE people(id INTEGER PRIMARY KEY)", none, 1).ok());
  ASSERT_TRUE(db_open(db_, db_file_, 2).ok());

  const std::string gone = "The page that asked for this has been reloaded.";
  EXPECT_EQ(error_of(db_run(db_, allowed_, "CREATE TABLE t(x)", none, 1)), gone);
  EXPECT_EQ(error_of(db_run_many(db_, allowed_, Json::array({Json::array({"CREATE TABLE t(x)", none})}), 1)), gone);
  EXPECT_EQ(error_of(db_all(db_, allowed_, "SELECT 1 AS one", none, 1)), gone);

  // The new page starts from the last commit: no open transaction, no half-made table.
  EXPECT_TRUE(db_run(db_, allowed_, "BEGIN IMMEDIATE", none, 2).ok());
  EXPECT_TRUE(db_run(db_, allowed_, "CREATE TABLE people(id INTEGER PRIMARY KEY)", none, 2).ok());
  EXPECT_TRUE(db_run(db_, allowed_, "COMMIT", none, 2).ok());
  auto tables = db_all(db_, allowed_, "SELECT name FROM sqlite_master ORDER BY name", none, 2);
  ASSERT_TRUE(tables.ok()) << tables.error();
  EXPECT_EQ(*tables, Json::parse(R"([{"name":"people"}])"));
}

// Once a later load has committed, the earlier one's statements are refused even while the
// connection is still the one it opened (the new page has not opened its own yet).
TEST_F(DbTest, StatementsOfAReplacedPageLoadAreRefusedBeforeTheNextPageOpens) {
  PageLoads loads;
  DbState state(&loads);
  const Json none = Json::array();
  ASSERT_EQ(loads.commit(), 1u);
  ASSERT_TRUE(db_open(state, db_file_, 1).ok());
  ASSERT_TRUE(db_run(state, allowed_, "BEGIN IMMEDIATE", none, 1).ok());
  ASSERT_TRUE(db_run(state, allowed_, "CREATE TABLE a(x)", none, 1).ok());
  ASSERT_EQ(loads.commit(), 2u);
  EXPECT_EQ(error_of(db_run(state, allowed_, "COMMIT", none, 1)), kPageGone);
  EXPECT_EQ(error_of(db_run_many(state, allowed_, Json::array({Json::array({"COMMIT", none})}), 1)), kPageGone);
  EXPECT_EQ(error_of(db_open(state, db_file_, 1)), kPageGone);
  // The new page opens: the old transaction is gone with its connection.
  ASSERT_TRUE(db_open(state, db_file_, 2).ok());
  auto tables = db_all(state, allowed_, "SELECT count(*) AS n FROM sqlite_master", none, 2);
  ASSERT_TRUE(tables.ok()) << tables.error();
  EXPECT_EQ(*tables, Json::parse(R"([{"n":0}])"));
}

// A backup copies the file through a connection of its own: a statement of the page sent while a
// large file is being copied is answered before the copy ends, and the copy is whole.
TEST_F(DbTest, ABackupOfALargeDatabaseNeverHoldsUpThePagesStatements) {
  open();
  ASSERT_TRUE(run("CREATE TABLE t(x)").ok());
  ASSERT_TRUE(run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
                  "INSERT INTO t SELECT printf('%.200c', 'x') || i FROM n")
                  .ok());
  const std::string backups = home_ + "/Documents/Tolvar/Backups";
  fs::create_directories(backups);
  allow_folder(allowed_, home_ + "/Documents/Tolvar");
  const std::string target = backups + "/tolvar-2026-12-16-150000.db";
  auto backup = std::async(std::launch::async, [&] { return run("VACUUM INTO ?", Json::array({target})); });
  // The copy is under way once its sibling exists.
  const std::string sibling = backups + "/~tolvar-2026-12-16-150000.db.tmp";
  while (!fs::exists(sibling) && backup.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  ASSERT_TRUE(fs::exists(sibling)) << "the backup ended before it could be seen";
  auto written = run("INSERT INTO t VALUES ('during the backup')");
  ASSERT_TRUE(written.ok()) << written.error();
  auto counted = all("SELECT count(*) AS n FROM t");
  EXPECT_EQ(backup.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the page's statements waited for the backup";
  auto made = backup.get();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(counted, Json::parse(R"([{"n":300001}])"));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(fs::exists(sibling));
}

// A file with no schema where Tolvar's backups or records are kept is lost data: refused with the
// emptied text and the state marked damaged, so a restore keeps the file aside.
TEST_F(DbTest, AnEmptiedFileIsDamageOnlyWhereTolvarsOwnFilesAre) {
  fs::create_directories(fs::path(db_file_).parent_path());
  const std::string with_table = home_ + "/with-table.db";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(with_table.c_str(), &raw), SQLITE_OK);
    sqlite3_exec(raw, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  static const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    bool emptied;
  } cases[] = {
      {"zero bytes", [](const std::string& f) { std::ofstream(f, std::ios::binary); }, true},
      {"a header and no schema", [](const std::string& f) {
         sqlite3* raw = nullptr;
         sqlite3_open(f.c_str(), &raw);
         sqlite3_exec(raw, "CREATE TABLE x(y); DROP TABLE x; VACUUM;", nullptr, nullptr, nullptr);
         sqlite3_close(raw);
       }, true},
      {"a table", [&](const std::string& f) { fs::copy_file(with_table, f); }, false},
      {"not a database", [](const std::string& f) { std::ofstream(f, std::ios::binary) << std::string(8192, 'x'); }, false},
  };
  for (const auto& c : cases) {
    fs::remove(db_file_);
    c.make(db_file_);
    EXPECT_EQ(emptied_database(db_file_), c.emptied) << c.what;
  }
  EXPECT_FALSE(emptied_database(home_ + "/missing.db"));

  // Without any of Tolvar's own files an emptied file is a first start.
  std::ofstream(db_file_, std::ios::binary | std::ios::trunc);
  EXPECT_FALSE(holds_own_files());
  open();
  const std::string backups = home_ + "/Documents/Tolvar/Backups";
  fs::create_directories(backups);
  std::ofstream(backups + "/notes.txt") << "not a backup";
  EXPECT_FALSE(holds_own_files());
  std::ofstream(backups + "/tolvar-2026-12-16-090000.db") << "a backup";
  EXPECT_TRUE(holds_own_files());
  DbState fresh;
  fs::remove(db_file_ + "-wal");
  fs::remove(db_file_ + "-shm");
  std::ofstream(db_file_, std::ios::binary | std::ios::trunc);
  EXPECT_EQ(error_of(db_open(fresh, db_file_)), kEmptied);
  EXPECT_TRUE(fresh.damaged());
  fs::remove(backups + "/tolvar-2026-12-16-090000.db");
  fs::create_directories(home_ + "/config/app.tolvar.desktop");
  std::ofstream(home_ + "/config/app.tolvar.desktop/backup-folder.txt") << "/media/usb";
  EXPECT_TRUE(holds_own_files());
}

// chattr makes a file that not even root may write; it comes with e2fsprogs, which a minimal
// Debian 13 lacks.
bool has_chattr() { return std::system("command -v chattr >/dev/null") == 0; }
constexpr const char* kNeedsChattr =
    "This test needs chattr, from the Debian package e2fsprogs (scripts/packages.txt): run make setup.";

// A file that can be read but not written opens, and every write says why, in the open's words.
TEST_F(DbTest, AReadOnlyFileOpensAndItsWritesSayWhy) {
  open();
  ASSERT_TRUE(run("CREATE TABLE t(x)").ok());
  DbState other;
  if (!has_chattr()) GTEST_FAIL() << kNeedsChattr;
  ASSERT_EQ(std::system(("chattr +i " + db_file_).c_str()), 0);
  Status opened = db_open(other, db_file_);
  Result<Json> wrote = db_run(other, allowed_, "INSERT INTO t VALUES (1)", Json::array());
  Status begun = db_run_many(other, allowed_,
                             Json::array({Json::array({"BEGIN IMMEDIATE", Json::array()}),
                                          Json::array({"INSERT INTO t VALUES (2)", Json::array()})}));
  db_run(other, allowed_, "ROLLBACK", Json::array());
  auto read = db_all(other, allowed_, "SELECT count(*) AS n FROM t", Json::array());
  std::system(("chattr -i " + db_file_).c_str());
  ASSERT_TRUE(opened.ok()) << opened.error();
  const std::string why = "Tolvar can't save its data in " + db_file_ +
                          " (Operation not permitted (os error 1)). Give your user account permission "
                          "to change it, or move it back if it was moved, then save again. What you "
                          "typed stays on the screen until then.";
  EXPECT_EQ(error_of(wrote), why);
  EXPECT_EQ(error_of(begun), why);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, Json::parse(R"([{"n":0}])"));
}

// Once the file can be written again, the next write opens it for writing and is saved, in the same
// state; a transaction begun while it could not be written is not cut in two.
TEST_F(DbTest, AFileThatBecomesWritableAgainTakesTheNextWrite) {
  open();
  ASSERT_TRUE(run("CREATE TABLE t(x)").ok());
  DbState other;
  if (!has_chattr()) GTEST_FAIL() << kNeedsChattr;
  ASSERT_EQ(std::system(("chattr +i " + db_file_).c_str()), 0);
  Status opened = db_open(other, db_file_);
  Result<Json> refused = db_run(other, allowed_, "INSERT INTO t VALUES (1)", Json::array());
  Result<Json> begun = db_run(other, allowed_, "BEGIN", Json::array());
  std::system(("chattr -i " + db_file_).c_str());
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_FALSE(refused.ok());
  ASSERT_TRUE(begun.ok()) << begun.error();
  // Inside the transaction begun for reading, the write is still refused, and nothing is half done.
  EXPECT_FALSE(db_run(other, allowed_, "INSERT INTO t VALUES (2)", Json::array()).ok());
  ASSERT_TRUE(db_run(other, allowed_, "ROLLBACK", Json::array()).ok());
  Result<Json> saved = db_run(other, allowed_, "INSERT INTO t VALUES (3)", Json::array());
  ASSERT_TRUE(saved.ok()) << saved.error();
  Status many = db_run_many(other, allowed_,
                            Json::array({Json::array({"BEGIN IMMEDIATE", Json::array()}),
                                         Json::array({"INSERT INTO t VALUES (4)", Json::array()}),
                                         Json::array({"COMMIT", Json::array()})}));
  ASSERT_TRUE(many.ok()) << many.error();
  EXPECT_EQ(all("SELECT x FROM t ORDER BY x"), Json::parse(R"([{"x":3},{"x":4}])"));
}

// The usual read-only file, by its mode (chmod 0444 on a file in WAL mode): SQLite makes its -wal
// and -shm with that mode while the file is open for reading, and once the user has made the file
// writable again they must not keep refusing writes, in the same window or at the next start.
TEST_F(DbTest, AFileReadOnlyByItsModeTakesWritesOnceWritableAgain) {
  WithoutRootsPower plain;
  {
    DbState first;
    ASSERT_TRUE(db_open(first, db_file_).ok());
    ASSERT_TRUE(db_run(first, allowed_, "CREATE TABLE t(x)", Json::array()).ok());
  }
  ASSERT_FALSE(fs::exists(db_file_ + "-shm")) << "the last connection's close removes its side files";
  ASSERT_EQ(::chmod(db_file_.c_str(), 0444), 0);
  {
    DbState other;
    ASSERT_TRUE(db_open(other, db_file_).ok());
    EXPECT_FALSE(db_run(other, allowed_, "INSERT INTO t VALUES (1)", Json::array()).ok());
    ASSERT_EQ(::chmod(db_file_.c_str(), 0644), 0);
    Result<Json> saved = db_run(other, allowed_, "INSERT INTO t VALUES (2)", Json::array());
    ASSERT_TRUE(saved.ok()) << saved.error();
    for (const char* side : {"-wal", "-shm"}) {
      struct stat st {};
      if (::stat((db_file_ + side).c_str(), &st) == 0) {
        EXPECT_EQ(st.st_mode & 0777, 0600u) << side;
      }
    }
  }
  // A new start over side files left read-only (by a start while the file was) takes writes too.
  {
    DbState reading;
    ASSERT_EQ(::chmod(db_file_.c_str(), 0444), 0);
    ASSERT_TRUE(db_open(reading, db_file_).ok());
    ASSERT_TRUE(db_all(reading, allowed_, "SELECT count(*) FROM t", Json::array()).ok());
  }
  ASSERT_EQ(::chmod(db_file_.c_str(), 0644), 0);
  for (const char* side : {"-wal", "-shm"}) ::chmod((db_file_ + side).c_str(), 0444);
  DbState next;
  ASSERT_TRUE(db_open(next, db_file_).ok());
  Result<Json> again = db_run(next, allowed_, "INSERT INTO t VALUES (3)", Json::array());
  ASSERT_TRUE(again.ok()) << again.error();
  auto rows = db_all(next, allowed_, "SELECT x FROM t ORDER BY x", Json::array());
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(*rows, Json::parse(R"([{"x":2},{"x":3}])"));
}

TEST_F(DbTest, RunAnswersChangesAndLastId) {
  open();
  ASSERT_TRUE(run("CREATE TABLE t(id INTEGER PRIMARY KEY, x)").ok());
  auto r = run("INSERT INTO t(x) VALUES (?), (?)", Json::array({"a", "b"}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"changes":2,"lastId":2})");
  // changes keeps the count of the last INSERT, UPDATE or DELETE.
  EXPECT_EQ(run("CREATE TABLE u(y)")->dump(), R"({"changes":2,"lastId":2})");
}

TEST_F(DbTest, RunRunsOnlyTheFirstStatementAndRefusesRows) {
  open();
  ASSERT_TRUE(run("CREATE TABLE t(x)").ok());
  ASSERT_TRUE(run("INSERT INTO t VALUES (1); DELETE FROM t").ok());
  EXPECT_EQ(all("SELECT x FROM t"), Json::parse(R"([{"x":1}])"));
  EXPECT_EQ(error_of(run("SELECT x FROM t")),
            "Execute returned results - did you mean to call query?");
  // It ran up to its first row: the insert of a RETURNING statement stays.
  EXPECT_EQ(error_of(run("INSERT INTO t VALUES (2) RETURNING x")),
            "Execute returned results - did you mean to call query?");
  EXPECT_EQ(all("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":2}])"));
}

TEST_F(DbTest, ErrorTexts) {
  open();
  ASSERT_TRUE(run("CREATE TABLE p(id INTEGER PRIMARY KEY)").ok());
  ASSERT_TRUE(run("CREATE TABLE c(p INTEGER REFERENCES p(id))").ok());
  struct {
    const char* sql;
    const char* error;
  } cases[] = {
      {"  SELEC 1  ", "near \"SELEC\": syntax error in SELEC 1 at offset 0"},
      // SQLite 3.40 gives no offset for an unknown table: the message alone.
      {"SELECT * FROM nope", "no such table: nope"},
      {"SELECT nope FROM p", "no such column: nope in SELECT nope FROM p at offset 7"},
      {"INSERT INTO c VALUES (9)", "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(run(c.sql)), c.error) << c.sql;
    EXPECT_EQ(all_text(c.sql).ok() ? "(ok)" : all_text(c.sql).error(),
              std::string(c.sql).starts_with("INSERT") ? "FOREIGN KEY constraint failed" : c.error)
        << c.sql;
  }
  // The connection stays usable, and so does an open transaction.
  ASSERT_TRUE(run("BEGIN IMMEDIATE").ok());
  EXPECT_FALSE(run("INSERT INTO c VALUES (9)").ok());
  ASSERT_TRUE(run("INSERT INTO p VALUES (9)").ok());
  ASSERT_TRUE(run("COMMIT").ok());
  EXPECT_EQ(all("SELECT id FROM p"), Json::parse(R"([{"id":9}])"));
}

// Both commands answer the binding's failure as it is (the cases are in db_json_test.cpp).
TEST_F(DbTest, BindingFailuresAnswerBothCommands) {
  open();
  const std::string wrong = "Wrong number of parameters passed to query. Got 1, needed 2";
  EXPECT_EQ(all_text("SELECT ?, ? AS x", Json::array({1})).error(), wrong);
  EXPECT_EQ(error_of(run("SELECT ?, ? AS x WHERE 0", Json::array({1}))), wrong);
}

TEST_F(DbTest, AllRunsWritesAndAnswersReturningRows) {
  open();
  ASSERT_TRUE(run("CREATE TABLE t(id INTEGER PRIMARY KEY, x)").ok());
  EXPECT_EQ(*all_text("INSERT INTO t(x) VALUES ('a')"), "[]");
  EXPECT_EQ(*all_text("INSERT INTO t(x) VALUES ('b') RETURNING id"), R"([{"id":2}])");
  EXPECT_EQ(all("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":2}])"));
}

TEST_F(DbTest, BatchStopsAtTheFirstFailureKeepingWhatRan) {
  open();
  ASSERT_TRUE(run("CREATE TABLE t(x)").ok());
  Json list = Json::array({
      Json::array({"INSERT INTO t VALUES (?)", Json::array({1})}),
      Json::array({"INSERT INTO t VALUES (?)", Json::array({2})}),
      Json::array({"INSERT INTO t VALUE (3)", Json::array()}),
      Json::array({"INSERT INTO t VALUES (4)", Json::array()}),
  });
  EXPECT_EQ(error_of(db_run_many(db_, allowed_, list)),
            "near \"VALUE\": syntax error in INSERT INTO t VALUE (3) at offset 14");
  EXPECT_EQ(all("SELECT x FROM t"), Json::parse(R"([{"x":1},{"x":2}])"));

  // A refusal by the guard runs nothing, not even the items before it.
  Json refused = Json::array({
      Json::array({"INSERT INTO t VALUES (5)", Json::array()}),
      Json::array({"ATTACH ? AS other", Json::array({"/tmp/x.db"})}),
  });
  EXPECT_EQ(error_of(db_run_many(db_, allowed_, refused)),
            "Tolvar does not attach other databases.");
  EXPECT_EQ(all("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":2}])"));

  EXPECT_TRUE(db_run_many(db_, allowed_, Json::array()).ok());
  // A row from a batch item is the same failure as for db_run.
  EXPECT_EQ(error_of(db_run_many(db_, allowed_,
                                 Json::array({Json::array({"SELECT 1", Json::array()})}))),
            "Execute returned results - did you mean to call query?");
}

// Several reads in one call: each item's rows in order, exactly as db_all would answer them; a
// failing item answers only its failure, and the guard refuses before anything is read.
TEST_F(DbTest, ReadBatchAnswersEachItemsRowsOrTheFirstFailure) {
  open();
  ASSERT_TRUE(run("CREATE TABLE t(x)").ok());
  ASSERT_TRUE(run("INSERT INTO t VALUES (1), (2), (3)").ok());
  const Json none = Json::array();
  auto item = [](const char* sql, Json params = Json::array()) { return Json::array({sql, params}); };
  struct {
    Json list;
    std::string answer;
  } cases[] = {
      {Json::array(), "[]"},
      {Json::array({item("SELECT x FROM t WHERE x > ? ORDER BY x", Json::array({1})),
                    item("SELECT count(*) AS n FROM t"), item("SELECT x FROM t WHERE x > 9")}),
       R"([[{"x":2},{"x":3}],[{"n":3}],[]])"},
      {Json::array({item("SELECT 1 AS one"), item("SELECT nope FROM t"), item("SELECT 2 AS two")}),
       "no such column: nope in SELECT nope FROM t at offset 7"},
      {Json::array({item("SELECT ? AS a", Json::array({1, 2}))}),
       "Wrong number of parameters passed to query. Got 2, needed 1"},
      {Json::array({item("SELECT 1 AS one"), item("ATTACH ? AS other", Json::array({"/tmp/x.db"}))}),
       "Tolvar does not attach other databases."},
  };
  for (const auto& c : cases) {
    auto answer = db_all_many_json(db_, allowed_, c.list);
    EXPECT_EQ(answer.ok() ? *answer : answer.error(), c.answer) << c.list.dump();
  }
  // Each item's answer is db_all's own text for it.
  EXPECT_EQ(*db_all_many_json(db_, allowed_, Json::array({item("SELECT x, x * 0.5 AS h FROM t")})),
            "[" + *all_text("SELECT x, x * 0.5 AS h FROM t") + "]");
  EXPECT_EQ(db_all_many_json(db_, allowed_, Json::array({item("SELECT 1 AS one")}), 7).error(),
            kPageGone);
}

TEST_F(DbTest, VacuumIntoAnAllowedFileWritesABackup) {
  open();
  ASSERT_TRUE(run("CREATE TABLE t(x)").ok());
  ASSERT_TRUE(run("INSERT INTO t VALUES ('kept')").ok());
  const std::string backups = home_ + "/Documents/Tolvar/Backups";
  fs::create_directories(backups);
  allow_folder(allowed_, home_ + "/Documents/Tolvar");
  auto vacuum = run("vacuum into ?;", Json::array({backups + "/b.db"}));
  ASSERT_TRUE(vacuum.ok()) << vacuum.error();
  EXPECT_TRUE(fs::exists(backups + "/b.db"));
  EXPECT_EQ(error_of(run("VACUUM INTO ?", Json::array({home_ + "/elsewhere.db"}))),
            "Tolvar can't use " + home_ + "/elsewhere.db. Pick it with the file dialog first.");
  EXPECT_FALSE(fs::exists(home_ + "/elsewhere.db"));
  // Its words match the allowed form, but the statement that would run is a plain VACUUM with no
  // parameter: the count check stops it before it is stepped.
  EXPECT_EQ(error_of(run("VACUUM; INTO ?", Json::array({backups + "/c.db"}))),
            "Wrong number of parameters passed to query. Got 1, needed 0");
  EXPECT_FALSE(fs::exists(backups + "/c.db"));
}

// "Back up now" killed part-way leaves its sibling and journal under that backup's stamp; the
// next backup clears every such leftover in the folder, and only those.
TEST_F(DbTest, BackupClearsWhatKilledBackupsLeft) {
  open();
  ASSERT_TRUE(run("CREATE TABLE t(x)").ok());
  const std::string backups = home_ + "/Documents/Tolvar/Backups";
  fs::create_directories(backups);
  allow_folder(allowed_, home_ + "/Documents/Tolvar");
  auto put = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(backups + "/" + name, std::ios::binary) << bytes;
  };
  const std::vector<std::string> killed = {
      "~tolvar-2026-12-16-145024-manual.db.tmp", "~tolvar-2026-12-16-145024-manual.db.tmp-journal",
      "~tolvar-2026-12-16-145311-2-manual.db.tmp", "~tolvar-2026-12-15-0930.db.tmp"};
  const std::vector<std::string> users = {
      "~tolvar-2026-12-16-145024-manual.db.tmp.bak", "~tolvar-old.db.tmp",
      "tolvar-2026-12-16-145024-manual.db.tmp", "~tolvar-2026-12-16-145024-manual.db",
      "tolvar-2026-12-14-101010.db", "~to-backup-place.db"};
  for (const auto& name : killed) put(name, std::string(8192, 'k'));
  for (const auto& name : users) put(name, "the user's");

  auto vacuum = run("VACUUM INTO ?", Json::array({backups + "/tolvar-2026-12-16-150000-manual.db"}));
  ASSERT_TRUE(vacuum.ok()) << vacuum.error();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(backups)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = users;
  expected.push_back("tolvar-2026-12-16-150000-manual.db");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(DbTest, BrokenLockAnswersBusyForGood) {
  open();
  EXPECT_THROW(db_.use([](Connection&) -> Status { throw std::runtime_error("fault"); }),
               std::runtime_error);
  EXPECT_EQ(error_of(run("SELECT 1")), "The database is busy.");
  EXPECT_EQ(all_text("SELECT 1").error(), "The database is busy.");
  EXPECT_EQ(error_of(db_run_many(db_, allowed_, Json::array())), "The database is busy.");
  EXPECT_EQ(error_of(db_open(db_, db_file_)), "The database is busy.");
  db_.checkpoint();  // does nothing, must not hang
}

TEST_F(DbTest, CheckpointNeverWaitsForTheLock) {
  open();
  ASSERT_TRUE(run("CREATE TABLE t(x)").ok());
  ASSERT_TRUE(run("INSERT INTO t VALUES (1)").ok());
  ASSERT_GT(fs::file_size(db_file_ + "-wal"), 0u);
  Status held = db_.use([&](Connection&) -> Status {
    auto done = std::async(std::launch::async, [&] { db_.checkpoint(); });
    // A hang guard only: a waiting checkpoint would never finish while we hold the lock.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return ok_status();
  });
  ASSERT_TRUE(held.ok());
  EXPECT_GT(fs::file_size(db_file_ + "-wal"), 0u);  // untouched
  db_.checkpoint();  // the lock is free now
  EXPECT_EQ(fs::file_size(db_file_ + "-wal"), 0u);
}

TEST_F(DbTest, StatementCacheKeepsSixteenTrimmedTexts) {
  open();
  Status checked = db_.use([](Connection& c) -> Status {
    StatementCache& cache = c.cache();
    auto first = cache.acquire("SELECT 0");
    EXPECT_EQ(*cache.acquire(" \n SELECT 0\t"), *first);  // same key once trimmed
    for (int i = 1; i < 16; ++i) EXPECT_TRUE(cache.acquire("SELECT " + std::to_string(i)).ok());
    EXPECT_EQ(cache.size(), 16u);
    EXPECT_EQ(*cache.acquire("SELECT 0"), *first);  // refreshed: now the most recent
    EXPECT_TRUE(cache.acquire("SELECT 16").ok());   // evicts SELECT 1, the least recent
    EXPECT_EQ(cache.size(), 16u);
    EXPECT_EQ(*cache.acquire("SELECT 0"), *first);
    EXPECT_EQ(*cache.acquire("-- nothing\n"), nullptr);  // no statement: not cached
    EXPECT_EQ(cache.size(), 16u);
    return ok_status();
  });
  ASSERT_TRUE(checked.ok());
  // A cached statement is reused with fresh bindings.
  EXPECT_EQ(all("SELECT ? AS v", Json::array({1})), Json::parse(R"([{"v":1}])"));
  EXPECT_EQ(all("SELECT ? AS v", Json::array({"two"})), Json::parse(R"([{"v":"two"}])"));
}

TEST_F(DbTest, EmptyStatementDoesNothing) {
  open();
  EXPECT_EQ(*all_text("  -- only a comment"), "[]");
  EXPECT_TRUE(run("").ok());
  EXPECT_EQ(error_of(run("/* */", Json::array({1}))),
            "Wrong number of parameters passed to query. Got 1, needed 0");
}

}  // namespace
}  // namespace tolvar
