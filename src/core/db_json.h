// The SQL bridge's values in JSON, on both sides of a statement: the page's parameters bound by
// position, and the rows answered as the JSON text the page reads.
#pragma once

#include <sqlite3.h>

#include <string>

#include "base/result.h"
#include "core/call.h"

namespace tolvar {

// Binds params (a JSON array, precondition) by position: null; booleans as 1 and 0; integers, those
// beyond the signed 64-bit range as reals; reals; texts; arrays and objects as their compact JSON
// text. Fails with "Wrong number of parameters passed to query. Got {k}, needed {n}" or the
// binding's error. stmt may be null (no statement: n = 0).
Status bind_json_params(sqlite3* db, sqlite3_stmt* stmt, const Json& params);

// Steps the bound statement to its end, appending its rows to `out` as the JSON text of an array
// of objects: members in ascending byte order of the column names, a later column of the same
// name winning; integers exact, reals with a fraction or an exponent, non-finite reals null,
// invalid UTF-8 (in names and texts) replaced by U+FFFD, blobs as arrays of byte values. A null
// stmt appends "[]". Answers the last step's code: SQLITE_DONE once every row is written; on any
// other, `out` holds part of the answer. Throws std::bad_alloc when SQLite runs out of memory for
// a name or a text.
int append_rows_json(std::string& out, sqlite3_stmt* stmt);

}  // namespace tolvar
