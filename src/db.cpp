#include "db.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <system_error>

#include <unistd.h>

#include "os/atomic_file.h"
#include "os/error.h"
#include "os/folders.h"
#include "os/memory.h"
#include "os/private_files.h"
#include "restore.h"
#include "sql_guard.h"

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

// ---- Row JSON ----------------------------------------------------------------------------

// 0: copied as is; 1: escaped; 2: start of a multi-byte sequence, validated.
constexpr auto kByteClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// Length of the valid UTF-8 sequence at s; 0 when invalid, with *bad set to the bytes of its
// maximal ill-formed prefix (each such prefix becomes one U+FFFD, as most decoders do).
size_t utf8_sequence(const unsigned char* s, size_t n, size_t* bad) {
  unsigned char c = s[0];
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (k >= n) { *bad = k; return 0; }
    unsigned char b = s[k];
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) { *bad = k; return 0; }
  }
  return len;
}

void append_json_string(std::string& out, const unsigned char* s, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0, i = 0;
  while (i < n) {
    unsigned char cls = kByteClass[s[i]];
    if (cls == 0) { ++i; continue; }
    if (cls == 2) {
      size_t bad = 0;
      size_t len = utf8_sequence(s + i, n - i, &bad);
      if (len != 0) { i += len; continue; }
      out.append(reinterpret_cast<const char*>(s + run), i - run);
      out.append("\xEF\xBF\xBD");
      i += bad;
      run = i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(s + run), i - run);
    unsigned char c = s[i];
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  out.append(reinterpret_cast<const char*>(s + run), n - run);
  out.push_back('"');
}

// "0," .. "255," for blob bytes.
struct ByteTexts {
  char text[256][4];
  unsigned char len[256];
  ByteTexts() {
    for (int b = 0; b < 256; ++b) {
      auto r = std::to_chars(text[b], text[b] + 4, b);
      len[b] = static_cast<unsigned char>(r.ptr - text[b]);
    }
  }
};
const ByteTexts kByteTexts;

void append_value(std::string& out, sqlite3_stmt* stmt, int col) {
  char buf[40];
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER: {
      auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(stmt, col));
      out.append(buf, r.ptr);
      break;
    }
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(stmt, col);
      if (!std::isfinite(v)) { out.append("null"); break; }
      auto r = std::to_chars(buf, buf + sizeof buf, v);
      out.append(buf, r.ptr);
      // Keep it a real for readers that tell 2 from 2.0.
      if (std::find_if(buf, r.ptr, [](char c) { return c == '.' || c == 'e'; }) == r.ptr)
        out.append(".0");
      break;
    }
    case SQLITE_TEXT: {
      const unsigned char* t = sqlite3_column_text(stmt, col);
      int n = sqlite3_column_bytes(stmt, col);
      if (t == nullptr) throw std::bad_alloc();
      append_json_string(out, t, static_cast<size_t>(n));
      break;
    }
    case SQLITE_BLOB: {
      const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
      int n = sqlite3_column_bytes(stmt, col);
      out.push_back('[');
      for (int k = 0; k < n; ++k) {
        if (k != 0) out.push_back(',');
        out.append(kByteTexts.text[b[k]], kByteTexts.len[b[k]]);
      }
      out.push_back(']');
      break;
    }
    default:
      out.append("null");
  }
}

// The member keys of a row object, written once per query: ascending byte order of the names,
// one member per distinct name holding the later column.
struct RowShape {
  std::vector<int> columns;
  std::vector<std::string> keys;  // `{"name":` for the first, `,"name":` for the rest
};

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string replace_bad_utf8(const unsigned char* s, size_t n) {
  std::string out;
  size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) { out.push_back(static_cast<char>(s[i++])); continue; }
    size_t bad = 0;
    size_t len = utf8_sequence(s + i, n - i, &bad);
    if (len != 0) {
      out.append(reinterpret_cast<const char*>(s + i), len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

RowShape row_shape(sqlite3_stmt* stmt) {
  int ncol = sqlite3_column_count(stmt);
  std::vector<std::string> names(ncol);
  for (int c = 0; c < ncol; ++c) {
    const char* name = sqlite3_column_name(stmt, c);
    if (name == nullptr) throw std::bad_alloc();
    names[c] = replace_bad_utf8(reinterpret_cast<const unsigned char*>(name), std::strlen(name));
  }
  std::vector<int> order(ncol);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return names[a] < names[b]; });
  RowShape shape;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k + 1 < order.size() && names[order[k]] == names[order[k + 1]]) continue;  // later wins
    std::string key(shape.columns.empty() ? "{" : ",");
    append_json_string(key, reinterpret_cast<const unsigned char*>(names[order[k]].data()),
                       names[order[k]].size());
    key.push_back(':');
    shape.keys.push_back(std::move(key));
    shape.columns.push_back(order[k]);
  }
  return shape;
}

Status bind_value(sqlite3* db, sqlite3_stmt* stmt, int index, const Json& v) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case Json::value_t::null:
      rc = sqlite3_bind_null(stmt, index);
      break;
    case Json::value_t::boolean:
      rc = sqlite3_bind_int64(stmt, index, v.get<bool>() ? 1 : 0);
      break;
    case Json::value_t::number_integer:
      rc = sqlite3_bind_int64(stmt, index, v.get<int64_t>());
      break;
    case Json::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      rc = u <= static_cast<uint64_t>(INT64_MAX)
               ? sqlite3_bind_int64(stmt, index, static_cast<int64_t>(u))
               : sqlite3_bind_double(stmt, index, static_cast<double>(u));
      break;
    }
    case Json::value_t::number_float:
      rc = sqlite3_bind_double(stmt, index, v.get<double>());
      break;
    case Json::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      if (s.size() >= static_cast<size_t>(INT_MAX)) return Status::fail(sqlite_code_text(SQLITE_TOOBIG));
      rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    default: {
      // Arrays and objects go in as their compact JSON text (object keys already sorted).
      std::string s = v.dump(-1, ' ', false, Json::error_handler_t::replace);
      if (s.size() >= static_cast<size_t>(INT_MAX)) return Status::fail(sqlite_code_text(SQLITE_TOOBIG));
      rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
  if (rc != SQLITE_OK) return Status::fail(sqlite_error_text(db));
  return ok_status();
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

// ---- Error texts ----------------------------------------------------------------------------

std::string sqlite_error_text(sqlite3* db) { return sqlite3_errmsg(db); }

std::string sqlite_code_text(int extended_code) {
  const char* what = extended_code == SQLITE_TOOBIG ? "String or BLOB exceeds size limit"
                                                    : sqlite3_errstr(extended_code);
  return "Error code " + std::to_string(extended_code) + ": " + what;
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
    if (::access(parent.c_str(), W_OK | X_OK) != 0)
      return R::fail(unwritable_text(parent.string(), errno));
  }
  // A file that can be read but not written opens for reading: the page starts on the user's
  // data, and its first write says why it cannot be saved.
  std::string read_only;
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
    read_only = unwritable_write_text(path, errno);
    if (::access(path.c_str(), R_OK) != 0) return R::fail(unwritable_text(path, errno));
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

void DbState::checkpoint() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || broken_ || !connection_) return;
  truncate_wal(*connection_);
}

// ---- SQL bridge -----------------------------------------------------------------------------

Status bind_json_params(sqlite3* db, sqlite3_stmt* stmt, const Json& params) {
  const auto& values = params.get_ref<const Json::array_t&>();
  const size_t needed = stmt != nullptr ? static_cast<size_t>(sqlite3_bind_parameter_count(stmt)) : 0;
  size_t got = 0;
  for (const Json& v : values) {
    ++got;
    if (got > needed) break;
    Status bound = bind_value(db, stmt, static_cast<int>(got), v);
    if (!bound) return bound;
  }
  if (got != needed)
    return Status::fail("Wrong number of parameters passed to query. Got " + std::to_string(got) +
                        ", needed " + std::to_string(needed));
  return ok_status();
}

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
  if (stmt == nullptr) {
    Status bound = bind_json_params(db, stmt, params);
    if (!bound) return R::fail(bound.error());
    return std::string("[]");
  }
  RowShape shape = row_shape(stmt);
  Status bound = bind_json_params(db, stmt, params);
  if (!bound) return R::fail(bound.error());

  std::string out;
  // Big answers come mostly from the same statements; growing by doubling costs more in fresh
  // pages than the rows cost to read.
  const size_t hint = connection.cache().answer_hint(stmt);
  out.reserve(hint != 0 ? hint + hint / 16 + 64 : 256);
  out.push_back('[');
  int rc;
  bool first = true;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (!first) out.push_back(',');
    first = false;
    if (shape.columns.empty()) out.push_back('{');
    for (size_t k = 0; k < shape.columns.size(); ++k) {
      out.append(shape.keys[k]);
      append_value(out, stmt, shape.columns[k]);
    }
    out.push_back('}');
  }
  if (rc != SQLITE_DONE) return R::fail(failure_text(connection));
  out.push_back(']');
  connection.cache().remember_answer(stmt, out.size());
  return out;
}

namespace {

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
                               std::uint64_t page) {
  using R = Result<RunResult>;
  auto open = state.use_for(page, [](Connection&) -> Result<bool> { return true; });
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
  state.install([](std::unique_ptr<Connection>& slot) -> Status {
    if (!slot || slot->read_only_text().empty() || sqlite3_get_autocommit(slot->handle()) == 0)
      return ok_status();
    const char* file = sqlite3_db_filename(slot->handle(), "main");
    if (file == nullptr || *file == '\0') return ok_status();
    const std::string path = file;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (::access(path.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0)
      return ok_status();
    auto reopened = open_database(path);
    if (reopened && reopened.value()->read_only_text().empty()) slot = std::move(reopened.value());
    return ok_status();
  });
}

}  // namespace

Result<Json> db_run(DbState& state, const Allowed& allowed, const std::string& sql,
                    const Json& params, std::uint64_t page) {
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
  if (is_backup_statement(sql)) return answer_of(backup_aside(state, sql, params, page));
  reopen_if_writable(state);
  return state.use_for(page, [&](Connection& c) -> Result<Json> {
    return answer_of(execute_statement(c, sql, params));
  });
}

Result<std::string> db_all_json(DbState& state, const Allowed& allowed, const std::string& sql,
                                const Json& params, std::uint64_t page) {
  if (Status screened = sql_guard(sql, params, allowed); !screened)
    return Result<std::string>::fail(screened.error());
  auto rows = state.use_for(page, [&](Connection& c) { return query_rows_json(c, sql, params); });
  // A large answer's copies leave freed pages behind in the allocator's arenas.
  if (rows) give_back_after_answer(rows.value().size());
  return rows;
}

Result<Json> db_all(DbState& state, const Allowed& allowed, const std::string& sql,
                    const Json& params, std::uint64_t page) {
  auto text = db_all_json(state, allowed, sql, params, page);
  if (!text) return Result<Json>::fail(text.error());
  return Json::parse(*text);
}

Status db_run_many(DbState& state, const Allowed& allowed, const Json& list, std::uint64_t page) {
  const auto& items = list.get_ref<const Json::array_t&>();
  for (const Json& item : items) {
    Status screened = sql_guard(item.at(0).get_ref<const std::string&>(), item.at(1), allowed);
    if (!screened) return screened;
  }
  if (state.damaged()) return Status::fail(kDamaged);
  reopen_if_writable(state);
  return state.use_for(page, [&](Connection& c) -> Status {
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

Status db_open(DbState& state, const std::string& path, std::uint64_t page) {
  auto file = db_file_path();
  if (!file) return Status::fail(file.error());
  if (!same_path(path, *file)) return Status::fail("That is not Tolvar's database.");
  // An emptied file where the user has had Tolvar before is lost data, not a first start: the
  // start offers the backups, and a restore keeps the file aside as it keeps a damaged one.
  if (emptied_database(*file) && holds_own_files()) {
    state.mark_damaged();
    return Status::fail(kEmptied);
  }
  auto opened = open_database(*file);
  if (!opened) return Status::fail(opened.error());
  // When the mark is set, install() does not run this and the new connection closes on return.
  return state.install_for(page, [&](std::unique_ptr<Connection>& slot) -> Status {
    slot = std::move(opened.value());  // the old connection, if any, closes here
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

}  // namespace tolvar
