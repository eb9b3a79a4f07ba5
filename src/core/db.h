// The one SQLite connection of the process and the bridge that runs the page's SQL on it.
//
// The page owns the schema and every statement; the host only opens the file, screens each
// statement (sql_guard.h), binds JSON parameters by position and answers rows as JSON. Every
// failure is a plain English sentence that reaches the page unchanged.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/call.h"
#include "core/page_loads.h"
#include "core/paths.h"

namespace tolvar {

inline constexpr const char* kNotOpen = "The database is not open yet.";
inline constexpr const char* kBusy = "The database is busy.";
inline constexpr const char* kEmptied =
    "Tolvar's database file is empty, though this PC has kept Tolvar's backups or settings.";
inline constexpr const char* kDamaged =
    "Tolvar found damage in its database file, so it stopped saving changes to it.";

// Prepared statements of one connection: up to 16, least recently used finalized first. The key
// is the statement text without leading and trailing white space, and that is what is prepared
// (with SQLITE_PREPARE_PERSISTENT). Owned by its Connection and used only under the DbState lock.
class StatementCache {
 public:
  static constexpr size_t kCapacity = 16;

  explicit StatementCache(sqlite3* db) : db_(db) {}
  ~StatementCache();  // finalizes every statement
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The statement for `sql`, prepared on a miss. The cache keeps ownership; the statement stays
  // valid until the next acquire. nullptr (not a failure) when the text holds no statement. On a
  // failure to prepare, the error text (offset form for syntax errors).
  Result<sqlite3_stmt*> acquire(std::string_view sql);

  size_t size() const { return entries_.size(); }

  // The size of the statement's last JSON answer (0 when none), so the next answer is written
  // into one allocation of about the right size instead of a chain of doublings.
  size_t answer_hint(sqlite3_stmt* stmt) const;
  void remember_answer(sqlite3_stmt* stmt, size_t bytes);

 private:
  struct Entry {
    std::string key;
    sqlite3_stmt* stmt;
    uint64_t used;
    size_t answer_bytes = 0;
  };
  sqlite3* db_;
  std::vector<Entry> entries_;
  uint64_t clock_ = 0;
};

// An open SQLite handle and its statement cache. Not thread-safe: opened without SQLite's own
// mutexes, it is touched only while the DbState lock is held (or before anyone else can see it).
class Connection {
 public:
  // Takes ownership of an open handle.
  explicit Connection(sqlite3* db) : handle_{db}, cache_(db) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return handle_.db; }
  StatementCache& cache() { return cache_; }

  // Opened read-only because the file cannot be written: the sentence a write answers instead of
  // SQLite's "attempt to write a readonly database". Empty for a writable connection.
  const std::string& read_only_text() const { return read_only_text_; }
  void set_read_only_text(std::string text) { read_only_text_ = std::move(text); }

 private:
  struct Handle {
    sqlite3* db;
    ~Handle() { sqlite3_close(db); }
  };
  // Members go in reverse order: the cache finalizes its statements before the handle closes, so
  // the close never finds a live statement.
  Handle handle_;
  StatementCache cache_;
  std::string read_only_text_;
};

// The database's shared state: one instance for the process, empty until db_open or db_restore
// installs a connection. Every database command goes through use() (or install() for the two that
// put a connection in), so statements of different commands never interleave.
class DbState {
 public:
  // With `loads`, a statement, open or restore of a page load runs only while that load is the
  // live one (PageLoads::admits, asked under the lock); without, only the opener rule holds.
  explicit DbState(const PageLoads* loads = nullptr) : loads_(loads) {}
  DbState(const DbState&) = delete;
  DbState& operator=(const DbState&) = delete;

  // The connection lock rule. Waits for the lock without limit; answers "The database is busy."
  // when the broken mark is set and "The database is not open yet." when no connection is held;
  // otherwise runs work(Connection&) under the lock and answers its result. `work` must return a
  // Result<...>. An exception escaping `work` sets the broken mark (for good: the connection may be
  // mid-statement, nothing vouches for it) and propagates.
  template <class F>
  auto use(F&& work) -> decltype(work(std::declval<Connection&>())) {
    using R = decltype(work(std::declval<Connection&>()));
    std::lock_guard lock(mutex_);
    if (broken_) return R::fail(kBusy);
    if (!connection_) return R::fail(kNotOpen);
    try {
      return work(*connection_);
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  // As use(), for a call of the page load `load` (Call::load): refused with kPageGone, running
  // nothing, unless the connection was opened by that same load. The statements an earlier page
  // still had on their way when it reloaded thus never run on the connection of the page after
  // it, where they would land outside their transaction or open one nobody ends.
  template <class F>
  auto use_for(std::uint64_t load, F&& work) -> decltype(work(std::declval<Connection&>())) {
    using R = decltype(work(std::declval<Connection&>()));
    return use([&](Connection& c) -> R {
      if (load != opened_by_ || !live(load, "statement")) return R::fail(kPageGone);
      return work(c);
    });
  }

  // As use(), without the not-open step: work(std::unique_ptr<Connection>& slot) may take the
  // connection out, close it or put another one in. For db_open and db_restore.
  // The answers held from a read-ahead are forgotten first, an offered connection that work does
  // not take is closed after it, and nothing is offered from then on: what work puts in is not the
  // connection they were read on, or not as it was.
  template <class F>
  auto install(F&& work) -> decltype(work(std::declval<std::unique_ptr<Connection>&>())) {
    using R = decltype(work(std::declval<std::unique_ptr<Connection>&>()));
    std::lock_guard lock(mutex_);
    if (broken_) return R::fail(kBusy);
    held_.clear();
    offers_closed_ = true;
    try {
      auto done = work(connection_);
      // Not taken by this work (db_open takes it): no later open may, the file may be another.
      offered_.reset();
      offered_answers_.clear();
      return done;
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  // install() for db_open by the page load `load`: once work succeeds, the connection is that
  // load's (see use_for).
  template <class F>
  Status install_for(std::uint64_t load, F&& work) {
    return install([&](std::unique_ptr<Connection>& slot) -> Status {
      if (!live(load, "connection")) return Status::fail(kPageGone);
      Status done = work(slot);
      if (done) opened_by_ = load;
      return done;
    });
  }

  // ---- Read ahead (read_ahead.h) ----
  // A connection opened and read on before any page asked, with the answers of its reads keyed by
  // held_key. Taken only while no connection was ever installed; false (and the connection closes
  // here) once one was, for a page that opened first has read the file itself.
  bool offer(std::unique_ptr<Connection> connection, std::unordered_map<std::string, std::string> answers);

  // Whether a read-ahead connection waits to be taken. Takes the lock.
  bool has_offer();

  // For db_open's work under the lock: the offered connection (null when none), its answers held
  // from now on for the page load `load` alone.
  std::unique_ptr<Connection> take_offered(std::uint64_t load);

  // Under the lock (inside use_for's work): the answer held for `load`'s statement with these
  // parameters, given once; none for any other load or statement.
  std::optional<std::string> take_held(std::uint64_t load, std::string_view sql, const Json& params);

  // Under the lock: forgets every held answer, for a write changes what they say.
  void drop_held() { held_.clear(); }

  // The key of a statement's answer: its text and its parameters' JSON.
  static std::string held_key(std::string_view sql, const Json& params);

  // The open file failed its check: db_run and db_run_many are refused with kDamaged from then on,
  // so nothing more is written into it (backups included), until a restore or a new empty database
  // replaces the file (clear_damaged). Atomic, so the backup's check can set it under the lock.
  void mark_damaged() { damaged_ = true; }
  void clear_damaged() { damaged_ = false; }
  bool damaged() const { return damaged_; }

  // Close and exit: runs "PRAGMA wal_checkpoint(TRUNCATE);" when the lock is free at this moment, a
  // connection is open and the mark is not set; otherwise returns at once. Never waits.
  void checkpoint();

 private:
  bool live(std::uint64_t load, std::string_view what) const {
    return loads_ == nullptr || loads_->admits(load, what);
  }

  const PageLoads* loads_;  // set once; admits may be asked from any thread
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;  // guarded by mutex_
  bool broken_ = false;                     // guarded by mutex_; set once, never cleared
  std::uint64_t opened_by_ = 0;             // guarded by mutex_; the page load of the connection
  std::unique_ptr<Connection> offered_;     // guarded by mutex_; read ahead, not yet taken
  std::unordered_map<std::string, std::string> offered_answers_;  // guarded by mutex_
  std::unordered_map<std::string, std::string> held_;  // guarded by mutex_; held_for_'s answers
  std::uint64_t held_for_ = 0;              // guarded by mutex_
  bool offers_closed_ = false;              // guarded by mutex_; set by the first install
  std::atomic<bool> damaged_ = false;
};

// For the close request and the exit callback: state.checkpoint(), never waiting for the lock.
inline void checkpoint(DbState& state) { state.checkpoint(); }

// What db_run answers: sqlite3_changes64 and sqlite3_last_insert_rowid after the statement.
struct RunResult {
  uint64_t changes = 0;
  int64_t last_id = 0;
};

// ---- Connection ---------------------------------------------------------------------------

// $XDG_DATA_HOME/app.tolvar.desktop/tolvar.db; a sentence when no home folder is known.
Result<std::string> db_file_path();

// Creates the parent folder, opens (read-write, create, URI names, no SQLite mutex, extended
// result codes; read-only when the file is there and readable but cannot be written, every write
// then answering "Tolvar can't save its data in {file} ({system text}). Give your user account
// permission to change it, ..."), sets the 5000 ms busy time-out, runs the WAL, foreign-key, busy and
// auto-checkpoint pragmas and truncates the log. Touches no DbState. Failures: "Could not create
// {folder}: {system text}", SQLite's message (": " and the path when it cannot open the file), or
// the failing pragma's text; the half-made connection is closed.
Result<std::unique_ptr<Connection>> open_database(const std::string& path);

// "PRAGMA wal_checkpoint(TRUNCATE);", errors ignored (a reader elsewhere simply means no truncate).
void truncate_wal(Connection& connection);

// Component-wise path equality: repeated "/" and "." names ignored, everything else exact.
bool same_path(std::string_view a, std::string_view b);

// ---- SQL bridge ---------------------------------------------------------------------------

// Runs the first statement of sql once (cached) with params bound by bind_json_params (db_json.h),
// failing with "Execute returned results - did you mean to call query?" when it yields a row (it
// ran up to that row). Needs the DbState lock.
Result<RunResult> execute_statement(Connection& connection, std::string_view sql,
                                    const Json& params);

// Every row of the first statement of sql, params bound the same way, as the JSON text of an
// array of objects that append_rows_json (db_json.h) writes. Needs the DbState lock.
Result<std::string> query_rows_json(Connection& connection, std::string_view sql,
                                    const Json& params);

// The commands. params is a JSON array and list an array of [sql text, params array] (the command
// table checks both before calling). Each screens with sql_guard before it takes the connection
// lock, so no command holds an allow-list lock and the connection lock together.

// `load` is the page load of the call (Call::load): the statements run only on a connection that
// load opened (DbState::use_for).

// {"changes", "lastId"}. A backup (VACUUM INTO ?, here and in db_run_many) is written as the
// target's temp_sibling and takes the target's name only when complete; an existing target fails
// with "output file already exists" and is left as it is. The live database passes PRAGMA
// quick_check first (otherwise it is marked damaged and the backup fails with kDamaged) and the
// copy passes check_backup_file (as a whole database) after (otherwise it is removed, failing with
// "The backup's own check failed: {why}"). Refused with kDamaged while the mark is set. Here (not
// in db_run_many) the backup reads the file through a read-only connection of its own, without the
// connection lock, so the page's statements run meanwhile; it copies the last commit, and is
// refused as a statement would be when the page load's connection is not open.
Result<Json> db_run(DbState& state, const Allowed& allowed, const std::string& sql,
                    const Json& params, std::uint64_t load = 0);
// The rows, as JSON text (the fast form: the answer goes to the page as text anyway).
Result<std::string> db_all_json(DbState& state, const Allowed& allowed, const std::string& sql,
                                const Json& params, std::uint64_t load = 0);
// The same rows as a Json array.
Result<Json> db_all(DbState& state, const Allowed& allowed, const std::string& sql,
                    const Json& params, std::uint64_t load = 0);
// The rows of every item of list, in order, as the JSON text of an array of db_all_json answers.
// Screens every item first (the first refusal reads nothing), then reads them under one lock, so no
// other statement lands between them; the first failure is the answer, with no rows.
Result<std::string> db_all_many_json(DbState& state, const Allowed& allowed, const Json& list,
                                     std::uint64_t load = 0);
// Screens every item first (the first refusal runs nothing), then runs them in order under one
// lock (refused with kDamaged while the mark is set); stops at the first failure, the items before it staying applied (no transaction added).
Status db_run_many(DbState& state, const Allowed& allowed, const Json& list, std::uint64_t load = 0);

// True when `file` exists and holds no schema at all: no bytes, or SQLite's header and an empty
// sqlite_master. A file SQLite cannot read answers false (the open says what is wrong with it).
bool emptied_database(const std::string& file);

// True when the user has Tolvar's own files outside the database: a record or setting in the
// program's configuration folder, or a backup in backup_dir().
bool holds_own_files();

// The database file's path, as db_open wants it back. Creates nothing.
Result<std::string> db_path();
// Opens the database when path names db_path() ("That is not Tolvar's database." otherwise, and
// nothing is created). A file that emptied_database finds empty where holds_own_files is true is
// refused with kEmptied and marks the state damaged, so the start shows the damaged-database
// screen (a restore keeps the file aside) rather than a first start. The open happens before the
// lock is taken; a connection already held is closed and replaced, which rolls back a transaction
// an earlier page left open. The connection is then the page load `load`'s.
Status db_open(DbState& state, const std::string& path, std::uint64_t load = 0);

// What PRAGMA quick_check found: "ok", or its first finding (SQLite's text when it could not run
// over a damaged file).
struct CheckResult {
  bool ok = true;
  std::string finding = "ok";
};

// PRAGMA quick_check over the whole of `connection`'s main database; a failure to read the file
// that is no damage (busy, out of memory, I/O) is a failure, not a finding.
Result<CheckResult> quick_check(sqlite3* db);

// quick_check of the database file through a read-only connection of its own, so the page's
// statements go on meanwhile. A finding marks `state` damaged. Fails with kNotOpen when no
// connection is open.
Result<CheckResult> db_check(DbState& state);

// Backups: the files VACUUM INTO writes and a restore takes back.
//
// tolvar-YYYY-MM-DD-HHMM[SS][-N[NN]][-manual].db, digits only, case-sensitive. Every other
// character is fixed, so a name that passes cannot leave the backup folder.
bool is_backup_name(std::string_view name);

// The documents folder + "/Tolvar/Backups"; a sentence when no home folder is known.
Result<std::string> backup_dir();

inline constexpr const char* kBackupDamaged = "That backup is damaged, so it wasn't restored.";

// The checks a file must pass to be restored: present ("That backup is no longer there."), opens
// read-only ("That backup can't be opened."), PRAGMA integrity_check and the four tables clients,
// time_entries, invoices and settings ("That file isn't a Tolvar backup."). A file SQLite cannot
// read as a whole database (not a database, malformed, a check that fails or cannot run) answers
// kBackupDamaged. Opens and closes a connection of its own; takes no lock. Without `tables`, the
// file need only be a whole database (a copy of whatever the live file holds).
Status check_backup_file(const std::string& path, bool tables = true);

}  // namespace tolvar
