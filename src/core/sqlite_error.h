// SQLite's failures as the sentences the page is shown.
#pragma once

#include <sqlite3.h>

#include <string>

namespace tolvar {

// sqlite3_errmsg of the connection, unchanged.
std::string sqlite_error_text(sqlite3* db);
// "Error code {extended code}: {description}", for failures that carry no connection message.
std::string sqlite_code_text(int extended_code);

}  // namespace tolvar
