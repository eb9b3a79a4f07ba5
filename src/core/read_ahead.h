// The start's first reads, made by the host while the web view starts.
//
// The page owns every statement, so it leaves the host, at each start, what the next starts will
// read first (start_reads_save): for each coming day, the statements with their parameters, and
// the schema version they were made for. At the next start the host opens the database at once
// on a thread of its own, checks the version, reads that day's list and offers the connection and
// the answers to DbState (db.h): the page's db_open takes them, and its first asks of those same
// statements with those same parameters find their answers. A plan that no longer fits costs only
// the time it would have saved: whatever the page asks that was not read ahead is read as always.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/call.h"
#include "core/db.h"
#include "core/paths.h"

namespace tolvar {

// cache_home_dir()/app.tolvar.desktop/start-reads.json (a cache: losing it loses nothing); none
// without a home folder.
std::optional<std::string> start_reads_file();

// Saves the page's plan, JSON text, as start_reads_file() (folder 0700, file 0600, replaced whole).
// The plan is {"schema": n, "days": [{"day": "YYYY-MM-DD", "reads": [[sql, params array], ...]},
// ...]}; any other text fails with "The start's reads are not in the expected form." and keeps the
// old file.
Status save_start_reads(const std::string& plan);

// What read_ahead did: how many answers it offered, or why it read nothing.
struct ReadAhead {
  std::size_t answers = 0;
  std::string skipped;  // empty when offered
};

// Reads the list of `today` ("YYYY-MM-DD") of the saved plan on the database file (db_file_path)
// and offers the connection and its answers to `state`. Nothing is offered, and skipped says why,
// when there is no plan or no list for today, no database file yet (a first start: db_open makes
// it), an emptied file, a file that will not open or answer its version, a version other than the
// plan's (the page migrates first, and a migration's reads are no plan's), a statement that
// sql_guard refuses, that writes or that fails, or a page that has opened the database already.
// Any thread; the connection is opened and read here before any other thread can see it.
ReadAhead read_ahead(DbState& state, const Allowed& allowed, std::string_view today);

// Today's local calendar day as YYYY-MM-DD, the day the page's clock names.
std::string local_today();

}  // namespace tolvar
