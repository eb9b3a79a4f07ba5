#include "core/db.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/call_trace.h"
#include "core/db_json.h"
#include "core/sql_guard.h"
#include "core/sqlite_error.h"
#include "os/atomic_file.h"
#include "os/error.h"
#include "os/folders.h"
#include "os/memory.h"
#include "os/private_files.h"

namespace tolvar {
namespace {

struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using OwnedStmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// A cached statement goes back reset and with its bindings cleared, whatever the outcome, so a
// half-stepped statement never holds a read transaction open between commands.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* s) : s_(s) {}
  ~StatementUse() {
    if (s_ == nullptr) return;
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* s_;
};

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// Preparing: syntax errors and unknown names (the generic code) name the statement and the byte
// offset SQLite points at, so the page's developer can find the fault.
std::string prepare_error_text(sqlite3* db, int rc, std::string_view sql) {
  std::string msg = sqlite_error_text(db);
  if ((rc & 0xFF) == SQLITE_ERROR) {
    int offset = sqlite3_error_offset(db);
    if (offset >= 0) {
      msg += " in ";
      msg += sql;
      msg += " at offset ";
      msg += std::to_string(offset);
    }
  }
  return msg;
}

// Whether this process may use the item so, asked with the ids and powers its opens use; errno
// says why not.
bool may(const std::string& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

std::string unwritable_text(const std::string& path, const std::string& system_text,
                            const char* then = "start Tolvar again.") {
  return "Tolvar can't save its data in " + path + " (" + system_text +
         "). Give your user account permission to change it, or move it back if it was moved, "
         "then " + then;
}

// A write refused on a file opened for reading: the window stays open, and the write is tried on a
// connection for writing once the file can be written again (reopen_if_writable).
std::string unwritable_write_text(const std::string& path, int err) {
  return unwritable_text(path, os_error_text(err),
                         "save again. What you typed stays on the screen until then.");
}

constexpr const char* kPragmas =
    "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000; "
    "PRAGMA wal_autocheckpoint = 100;";

std::string unwritable_text(const std::string& path, int err) {
  return unwritable_text(path, os_error_text(err));
}

// A write refused because the file could only be opened for reading says why, in the words of the
// open; every other failure is SQLite's own text.
std::string failure_text(Connection& connection) {
  sqlite3* db = connection.handle();
  if ((sqlite3_extended_errcode(db) & 0xFF) == SQLITE_READONLY && !connection.read_only_text().empty())
    return connection.read_only_text();
  return sqlite_error_text(db);
}

constexpr const char* kReadOnlyPragmas = "PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;";

std::vector<std::string_view> path_names(std::string_view p) {
  std::vector<std::string_view> names;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view name = p.substr(i, j - i);
    if (!name.empty() && name != ".") names.push_back(name);
    i = j + 1;
  }
  return names;
}

}  // namespace

// ---- Statement cache ------------------------------------------------------------------------

StatementCache::~StatementCache() {
  for (Entry& e : entries_) sqlite3_finalize(e.stmt);
}

Result<sqlite3_stmt*> StatementCache::acquire(std::string_view sql) {
  std::string_view key = trim(sql);
  for (Entry& e : entries_) {
    if (e.key == key) {
      e.used = ++clock_;
      return e.stmt;
    }
  }
  if (key.empty()) return static_cast<sqlite3_stmt*>(nullptr);
  if (key.size() >= static_cast<size_t>(INT_MAX))
    return Result<sqlite3_stmt*>::fail(sqlite_code_text(SQLITE_TOOBIG));
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()),
                              SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  OwnedStmt stmt(raw);
  if (rc != SQLITE_OK) return Result<sqlite3_stmt*>::fail(prepare_error_text(db_, rc, key));
  if (!stmt) return static_cast<sqlite3_stmt*>(nullptr);  // only white space or comments
  if (entries_.size() == kCapacity) {
    auto lru = std::min_element(entries_.begin(), entries_.end(),
                                [](const Entry& a, const Entry& b) { return a.used < b.used; });
    sqlite3_finalize(lru->stmt);
    *lru = std::move(entries_.back());
    entries_.pop_back();
  }
  entries_.push_back(Entry{std::string(key), stmt.get(), ++clock_});
  return stmt.release();
}

size_t StatementCache::answer_hint(sqlite3_stmt* stmt) const {
  for (const Entry& e : entries_)
    if (e.stmt == stmt) return e.answer_bytes;
  return 0;
}

void StatementCache::remember_answer(sqlite3_stmt* stmt, size_t bytes) {
  for (Entry& e : entries_)
    if (e.stmt == stmt) e.answer_bytes = bytes;
}

// ---- Connection -----------------------------------------------------------------------------

Result<std::string> db_file_path() {
  auto dir = app_data_dir();
  if (!dir) return Result<std::string>::fail("Could not find the home folder: HOME is not set.");
  return *dir + "/tolvar.db";
}

bool same_path(std::string_view a, std::string_view b) {
  bool a_abs = !a.empty() && a[0] == '/';
  bool b_abs = !b.empty() && b[0] == '/';
  return a_abs == b_abs && path_names(a) == path_names(b);
}

void truncate_wal(Connection& connection) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection.handle(), "PRAGMA wal_checkpoint(TRUNCATE);", -1, &raw,
                         nullptr) != SQLITE_OK)
    return;
  OwnedStmt stmt(raw);
  sqlite3_step(stmt.get());
}

Result<std::unique_ptr<Connection>> open_database(const std::string& path) {
  using R = Result<std::unique_ptr<Connection>>;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    if (Status made = make_private_dirs(parent.string()); !made) {
      // There but unchangeable (immutable, a read-only file system): the folder's own words.
      std::error_code ec;
      if (std::filesystem::is_directory(parent, ec)) return R::fail(unwritable_text(parent.string(), made.error()));
      return R::fail("Could not create " + parent.string() + ": " + made.error());
    }
    // SQLite would open a file it cannot write read-only, or fail later on its log, in words that
    // name neither the folder nor the way out.
    if (!may(parent.string(), W_OK | X_OK))
      return R::fail(unwritable_text(parent.string(), errno));
  }
  // A file that can be read but not written opens for reading: the page starts on the user's
  // data, and its first write says why it cannot be saved.
  std::string read_only;
  if (::access(path.c_str(), F_OK) == 0 && !may(path, W_OK)) {
    read_only = unwritable_write_text(path, errno);
    if (!may(path, R_OK)) return R::fail(unwritable_text(path, errno));
  }
  // SQLite gives the -wal and -shm it makes the file's mode: made while the file was read-only by
  // its mode, they stay so once the user makes the file writable again, and every write would then
  // fail on them in SQLite's words. They are the program's own, so they are made writable again.
  if (read_only.empty()) {
    for (const char* side : {"-wal", "-shm"}) {
      const std::string file = path + side;
      if (Status s = make_writable_private(file); !s) {
        read_only = unwritable_text(file, s.error(), "save again. What you typed stays on the screen until then.");
        break;
      }
    }
  }
  // Made ahead so that SQLite writes into a file only the user can read, and gives its -wal and
  // -shm files the same mode; one left open by an earlier version is closed here.
  if (!create_private_file(path)) {
    tighten_private_logged(path);
    tighten_private_logged(path + "-wal");
    tighten_private_logged(path + "-shm");
  }

  sqlite3* raw = nullptr;
  const int mode = read_only.empty() ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           mode | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = raw != nullptr ? sqlite_error_text(raw) : sqlite3_errstr(rc);
    sqlite3_close(raw);
    if ((rc & 0xFF) == SQLITE_CANTOPEN) msg += ": " + path;
    return R::fail(msg);
  }
  auto connection = std::make_unique<Connection>(raw);
  sqlite3_busy_timeout(raw, 5000);
  connection->set_read_only_text(read_only);

  // Read-only, the log's mode is left as the file has it.
  const char* sql = read_only.empty() ? kPragmas : kReadOnlyPragmas;
  while (*sql != '\0') {
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    rc = sqlite3_prepare_v2(raw, sql, -1, &s, &tail);
    OwnedStmt stmt(s);
    if (rc != SQLITE_OK)
      return R::fail(prepare_error_text(raw, rc, trim(std::string_view(sql, tail - sql))));
    sql = tail;
    if (!stmt) continue;
    rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return R::fail(sqlite_error_text(raw));
  }
  truncate_wal(*connection);
  return connection;
}

bool DbState::offer(std::unique_ptr<Connection> connection,
                    std::unordered_map<std::string, std::string> answers) {
  std::lock_guard lock(mutex_);
  if (broken_ || offers_closed_) return false;
  offered_ = std::move(connection);
  offered_answers_ = std::move(answers);
  return true;
}

bool DbState::has_offer() {
  std::lock_guard lock(mutex_);
  return offered_ != nullptr;
}

std::unique_ptr<Connection> DbState::take_offered(std::uint64_t load) {
  if (!offered_) return nullptr;
  held_ = std::move(offered_answers_);
  offered_answers_.clear();
  held_for_ = load;
  return std::move(offered_);
}

std::optional<std::string> DbState::take_held(std::uint64_t load, std::string_view sql,
                                              const Json& params) {
  if (held_.empty() || load != held_for_) return std::nullopt;
  auto it = held_.find(held_key(sql, params));
  if (it == held_.end()) return std::nullopt;
  std::string rows = std::move(it->second);
  held_.erase(it);
  call_trace_event("ahead", load, "answered");
  return rows;
}

std::string DbState::held_key(std::string_view sql, const Json& params) {
  std::string key(sql);
  key += '\0';
  key += params.dump();
  return key;
}

void DbState::checkpoint() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || broken_ || !connection_) return;
  truncate_wal(*connection_);
}

// ---- SQL bridge -----------------------------------------------------------------------------

Result<RunResult> execute_statement(Connection& connection, std::string_view sql,
                                    const Json& params) {
  using R = Result<RunResult>;
  sqlite3* db = connection.handle();
  auto acquired = connection.cache().acquire(sql);
  if (!acquired) return R::fail(acquired.error());
  sqlite3_stmt* stmt = *acquired;
  StatementUse use(stmt);
  Status bound = bind_json_params(db, stmt, params);
  if (!bound) return R::fail(bound.error());
  if (stmt != nullptr) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      sqlite3_reset(stmt);
      return R::fail("Execute returned results - did you mean to call query?");
    }
    if (rc != SQLITE_DONE) {
      std::string msg = failure_text(connection);
      sqlite3_reset(stmt);
      return R::fail(msg);
    }
    if (sqlite3_reset(stmt) != SQLITE_OK) return R::fail(failure_text(connection));
  }
  return RunResult{static_cast<uint64_t>(sqlite3_changes64(db)), sqlite3_last_insert_rowid(db)};
}

Result<std::string> query_rows_json(Connection& connection, std::string_view sql,
                                    const Json& params) {
  using R = Result<std::string>;
  sqlite3* db = connection.handle();
  auto acquired = connection.cache().acquire(sql);
  if (!acquired) return R::fail(acquired.error());
  sqlite3_stmt* stmt = *acquired;
  StatementUse use(stmt);
  Status bound = bind_json_params(db, stmt, params);
  if (!bound) return R::fail(bound.error());

  std::string out;
  // Big answers come mostly from the same statements; growing by doubling costs more in fresh
  // pages than the rows cost to read.
  const size_t hint = connection.cache().answer_hint(stmt);
  out.reserve(hint != 0 ? hint + hint / 16 + 64 : 256);
  if (append_rows_json(out, stmt) != SQLITE_DONE) return R::fail(failure_text(connection));
  connection.cache().remember_answer(stmt, out.size());
  return out;
}

namespace {

// Reads the first column of the first row; the error-text rule of the bridge on failure.
template <class T, class Read>
Result<std::optional<T>> first_value(Connection& backup, const char* sql, Read read) {
  using R = Result<std::optional<T>>;
  auto acquired = backup.cache().acquire(sql);
  if (!acquired) return R::fail(acquired.error());
  sqlite3_stmt* stmt = *acquired;
  int rc = sqlite3_step(stmt);
  std::optional<T> value;
  if (rc == SQLITE_ROW) value = read(stmt);
  else if (rc != SQLITE_DONE) {
    std::string msg = sqlite_error_text(backup.handle());
    sqlite3_reset(stmt);
    return R::fail(msg);
  }
  sqlite3_reset(stmt);
  return value;
}

// A failure of the checks' own statements: a file SQLite cannot read whole is a damaged backup;
// anything else (busy, out of memory) is told as it is.
Status check_failure(Connection& backup, const std::string& error) {
  int code = sqlite3_extended_errcode(backup.handle()) & 0xFF;
  if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return Status::fail(kBackupDamaged);
  return Status::fail(error);
}

// A backup (VACUUM INTO ?) is written by SQLite in place, so a run that is killed would leave a
// partial copy under the backup's own name that opens as an empty database. The copy is made as
// the target's "~" + name + ".tmp" sibling instead, closed to other users from the moment it
// exists, and takes the target's name only when it is complete. An existing target is refused as
// SQLite refuses it. Other statements run as they are.
Result<RunResult> execute_with_backup_target(Connection& c, const std::string& sql,
                                             const Json& params) {
  using R = Result<RunResult>;
  if (!is_backup_statement(sql)) return execute_statement(c, sql, params);
  const std::string& target = params.at(0).get_ref<const std::string&>();
  if (look_up(target)) return R::fail("output file already exists");
  // A copy of a damaged file would stand in for a good backup and push one out of retention.
  auto live = quick_check(c.handle());
  if (!live) return R::fail(live.error());
  if (!live->ok) return R::fail(kDamaged);
  // A backup killed part-way left its sibling under its own stamp, which no later backup shares.
  remove_stale_siblings(target, is_backup_name);
  R run = R::fail("");
  Status made = create_through_sibling(target, [&](const std::string& sibling) -> Status {
    create_private_file(sibling);
    run = execute_statement(c, sql, Json::array({sibling}));
    if (!run) return Status::fail(run.error());
    // Only a copy that would itself be restored counts as a backup.
    if (Status checked = check_backup_file(sibling, false); !checked)
      return Status::fail("The backup's own check failed: " + checked.error());
    return ok_status();
  });
  if (!made) return R::fail(made.error());
  return run;
}

// The database file through a read-only connection of its own, for the work that reads it whole
// (the check, a backup) while the page's statements go on.
Result<std::unique_ptr<Connection>> open_reader() {
  using R = Result<std::unique_ptr<Connection>>;
  auto file = db_file_path();
  if (!file) return R::fail(file.error());
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file->c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
  auto reader = std::make_unique<Connection>(raw);
  if (rc != SQLITE_OK) return R::fail(raw != nullptr ? sqlite_error_text(raw) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(raw, 5000);
  return reader;
}

// A backup copies a snapshot of the last commit through a connection of its own, on the caller's
// worker and without the connection lock: on a large file the copy takes seconds, and the page's
// statements must not wait for it. It is the page's statement all the same: refused unless the
// page load's connection is open.
Result<RunResult> backup_aside(DbState& state, const std::string& sql, const Json& params,
                               std::uint64_t load) {
  using R = Result<RunResult>;
  auto open = state.use_for(load, [](Connection&) -> Result<bool> { return true; });
  if (!open) return R::fail(open.error());
  auto reader = open_reader();
  if (!reader) return R::fail(reader.error());
  return execute_with_backup_target(*reader.value(), sql, params);
}

// A connection opened for reading because its file could not be written is opened again for
// writing before a write, once the file and its folder can be written again: what the page kept
// after the refusal then saves in the same window. Only between transactions (one begun on the
// reading connection would be lost), and the reading connection stays when the new open fails.
void reopen_if_writable(DbState& state) {
  // A reopen that fails leaves the write to meet the connection there is, and say why.
  static_cast<void>(state.install([](std::unique_ptr<Connection>& slot) -> Status {
    if (!slot || slot->read_only_text().empty() || sqlite3_get_autocommit(slot->handle()) == 0)
      return ok_status();
    const char* file = sqlite3_db_filename(slot->handle(), "main");
    if (file == nullptr || *file == '\0') return ok_status();
    const std::string path = file;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (!may(path, W_OK) || !may(folder, W_OK | X_OK))
      return ok_status();
    for (const char* side : {"-wal", "-shm"})
      if (!make_writable_private(path + side)) return ok_status();
    // SQLite shares one view of the -shm among the connections of a process to one file: while the
    // reading connection is open, a new one would get its read-only view, so it is closed first and
    // opened again for reading when the new open fails.
    slot.reset();
    auto reopened = open_database(path);
    if (reopened && reopened.value()->read_only_text().empty()) {
      slot = std::move(reopened.value());
      return ok_status();
    }
    auto reading = reopened ? std::move(reopened) : open_database(path);
    if (!reading) return Status::fail(reading.error());
    slot = std::move(reading.value());
    return ok_status();
  }));
}

}  // namespace

Result<Json> db_run(DbState& state, const Allowed& allowed, const std::string& sql,
                    const Json& params, std::uint64_t load) {
  if (Status screened = sql_guard(sql, params, allowed); !screened)
    return Result<Json>::fail(screened.error());
  if (state.damaged()) return Result<Json>::fail(kDamaged);
  auto answer_of = [&](const Result<RunResult>& run) -> Result<Json> {
    if (!run) {
      if (run.error() == kDamaged) state.mark_damaged();
      return Result<Json>::fail(run.error());
    }
    Json answer = Json::object();
    answer["changes"] = run->changes;
    answer["lastId"] = run->last_id;
    return answer;
  };
  if (is_backup_statement(sql)) return answer_of(backup_aside(state, sql, params, load));
  reopen_if_writable(state);
  return state.use_for(load, [&](Connection& c) -> Result<Json> {
    state.drop_held();
    return answer_of(execute_statement(c, sql, params));
  });
}

Result<std::string> db_all_json(DbState& state, const Allowed& allowed, const std::string& sql,
                                const Json& params, std::uint64_t load) {
  if (Status screened = sql_guard(sql, params, allowed); !screened)
    return Result<std::string>::fail(screened.error());
  auto rows = state.use_for(load, [&](Connection& c) -> Result<std::string> {
    if (auto held = state.take_held(load, sql, params)) return std::move(*held);
    return query_rows_json(c, sql, params);
  });
  // A large answer's copies leave freed pages behind in the allocator's arenas.
  if (rows) give_back_after_answer(rows.value().size());
  return rows;
}

Result<Json> db_all(DbState& state, const Allowed& allowed, const std::string& sql,
                    const Json& params, std::uint64_t load) {
  auto text = db_all_json(state, allowed, sql, params, load);
  if (!text) return Result<Json>::fail(text.error());
  return Json::parse(*text);
}

Result<std::string> db_all_many_json(DbState& state, const Allowed& allowed, const Json& list,
                                     std::uint64_t load) {
  using R = Result<std::string>;
  const auto& items = list.get_ref<const Json::array_t&>();
  for (const Json& item : items) {
    Status screened = sql_guard(item.at(0).get_ref<const std::string&>(), item.at(1), allowed);
    if (!screened) return R::fail(screened.error());
  }
  auto answer = state.use_for(load, [&](Connection& c) -> R {
    std::string all = "[";
    for (const Json& item : items) {
      const std::string& sql = item[0].get_ref<const std::string&>();
      auto held = state.take_held(load, sql, item[1]);
      auto rows = held ? R(std::move(*held)) : query_rows_json(c, sql, item[1]);
      if (!rows) return rows;
      if (all.size() > 1) all += ',';
      all += rows.value();
    }
    all += ']';
    return all;
  });
  if (answer) give_back_after_answer(answer.value().size());
  return answer;
}

Status db_run_many(DbState& state, const Allowed& allowed, const Json& list, std::uint64_t load) {
  const auto& items = list.get_ref<const Json::array_t&>();
  for (const Json& item : items) {
    Status screened = sql_guard(item.at(0).get_ref<const std::string&>(), item.at(1), allowed);
    if (!screened) return screened;
  }
  if (state.damaged()) return Status::fail(kDamaged);
  reopen_if_writable(state);
  return state.use_for(load, [&](Connection& c) -> Status {
    state.drop_held();
    for (const Json& item : items) {
      auto run = execute_with_backup_target(c, item[0].get_ref<const std::string&>(), item[1]);
      if (!run) {
        if (run.error() == kDamaged) state.mark_damaged();
        return Status::fail(run.error());
      }
    }
    return ok_status();
  });
}

Result<std::string> db_path() { return db_file_path(); }

bool emptied_database(const std::string& file) {
  if (::access(file.c_str(), F_OK) != 0) return false;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
  Connection reader(raw);
  if (rc != SQLITE_OK) return false;
  sqlite3_busy_timeout(raw, 5000);
  // A file SQLite cannot read is left to the open, which names the damage in SQLite's words.
  auto rows = query_rows_json(reader, "SELECT count(*) AS n FROM sqlite_master", Json::array());
  return rows && *rows == R"([{"n":0}])";
}

bool holds_own_files() {
  std::error_code ec;
  // The records and settings kept beside the database (sync, team, account, the backup place).
  if (auto config = app_config_dir()) {
    for (const auto& entry : std::filesystem::directory_iterator(*config, ec))
      if (entry.is_regular_file(ec)) return true;
  }
  if (auto backups = backup_dir()) {
    for (const auto& entry : std::filesystem::directory_iterator(*backups, ec))
      if (is_backup_name(entry.path().filename().string())) return true;
  }
  return false;
}

Status db_open(DbState& state, const std::string& path, std::uint64_t load) {
  auto file = db_file_path();
  if (!file) return Status::fail(file.error());
  if (!same_path(path, *file)) return Status::fail("That is not Tolvar's database.");
  // An emptied file where the user has had Tolvar before is lost data, not a first start: the
  // start offers the backups, and a restore keeps the file aside as it keeps a damaged one.
  if (emptied_database(*file) && holds_own_files()) {
    state.mark_damaged();
    return Status::fail(kEmptied);
  }
  // A connection read ahead (read_ahead.h) is this same file opened the same way: taken instead
  // of opening the file again, with the answers read on it.
  std::unique_ptr<Connection> opened;
  auto open_file = [&]() -> Status {
    auto made = open_database(*file);
    if (!made) return Status::fail(made.error());
    opened = std::move(made.value());
    return ok_status();
  };
  if (!state.has_offer()) {
    if (Status done = open_file(); !done) return done;
  }
  // When the mark is set, install() does not run this and the new connection closes on return.
  return state.install_for(load, [&](std::unique_ptr<Connection>& slot) -> Status {
    if (auto ahead = state.take_offered(load)) {
      call_trace_event("ahead", load, "connection");
      opened = std::move(ahead);
    } else if (!opened) {
      // Another open took the offer meanwhile.
      if (Status done = open_file(); !done) return done;
    }
    slot = std::move(opened);  // the old connection, if any, closes here
    return ok_status();
  });
}

Result<CheckResult> quick_check(sqlite3* db) {
  using R = Result<CheckResult>;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &raw, nullptr) != SQLITE_OK)
    return R::fail(sqlite_error_text(db));
  OwnedStmt stmt(raw);
  CheckResult result;
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(stmt.get(), 0);
    result.finding = t != nullptr ? reinterpret_cast<const char*>(t) : "";
    result.ok = result.finding == "ok";
    return result;
  }
  int code = sqlite3_extended_errcode(db) & 0xFF;
  if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
    result.ok = false;
    result.finding = sqlite_error_text(db);
    return result;
  }
  return R::fail(sqlite_error_text(db));
}

Result<CheckResult> db_check(DbState& state) {
  using R = Result<CheckResult>;
  // Only whether a connection is open: the check itself runs without the lock.
  auto open = state.use([](Connection&) -> Result<bool> { return true; });
  if (!open) return R::fail(open.error());
  auto reader = open_reader();
  if (!reader) return R::fail(reader.error());
  auto checked = quick_check(reader.value()->handle());
  if (checked && !checked->ok) state.mark_damaged();
  return checked;
}

bool is_backup_name(std::string_view name) {
  std::string_view s = name;
  auto literal = [&](std::string_view lit) {
    if (!s.starts_with(lit)) return false;
    s.remove_prefix(lit.size());
    return true;
  };
  // The length of the run of ASCII digits at the front, consumed.
  auto digits = [&] {
    size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    s.remove_prefix(n);
    return n;
  };
  if (!literal("tolvar-") || digits() != 4 || !literal("-") || digits() != 2 || !literal("-") ||
      digits() != 2 || !literal("-"))
    return false;
  size_t time = digits();
  if (time != 4 && time != 6) return false;
  if (s.size() >= 2 && s[0] == '-' && s[1] >= '0' && s[1] <= '9') {
    s.remove_prefix(1);
    if (digits() > 3) return false;
  }
  literal("-manual");
  return s == ".db";
}

Result<std::string> backup_dir() {
  auto docs = documents_home_dir();
  if (!docs) return Result<std::string>::fail("Could not find the home folder: HOME is not set.");
  return *docs + "/Tolvar/Backups";
}

Status check_backup_file(const std::string& path, bool tables) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return Status::fail("That backup is no longer there.");

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(raw);
    int code = rc & 0xFF;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return Status::fail(kBackupDamaged);
    return Status::fail("That backup can't be opened.");
  }
  Connection backup(raw);
  sqlite3_busy_timeout(raw, 5000);

  auto integrity = first_value<std::string>(backup, "PRAGMA integrity_check", [](sqlite3_stmt* s) {
    const unsigned char* t = sqlite3_column_text(s, 0);
    return t != nullptr ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  });
  if (!integrity) return check_failure(backup, integrity.error());
  if (*integrity != std::optional<std::string>("ok")) return Status::fail(kBackupDamaged);
  if (!tables) return ok_status();

  auto found = first_value<int64_t>(
      backup,
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('clients', "
      "'time_entries', 'invoices', 'settings')",
      [](sqlite3_stmt* s) { return sqlite3_column_int64(s, 0); });
  if (!found) return check_failure(backup, found.error());
  if (*found != std::optional<int64_t>(4)) return Status::fail("That file isn't a Tolvar backup.");
  return ok_status();
}

}  // namespace tolvar
