/*
 * Copies SQLite's message into an owned string, so later calls on the connection cannot change it.
 */
#include "core/sqlite_error.h"

namespace tolvar {

std::string sqlite_error_text(sqlite3* db) { return sqlite3_errmsg(db); }

std::string sqlite_code_text(int extended_code) {
  // Length checks before binding pass SQLITE_TOOBIG themselves.
  const char* what = extended_code == SQLITE_TOOBIG ? "String or BLOB exceeds size limit"
                                                    : sqlite3_errstr(extended_code);
  return "Error code " + std::to_string(extended_code) + ": " + what;
}

}  // namespace tolvar
