// Putting a backup back in place of the live database. What a backup is (its name, its folder,
// its check) the connection room says (core/db.h), as it writes them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "core/db.h"

namespace tolvar {

// Moves the database file and its -wal and -shm files aside, beside it, as
// "tolvar.damaged-YYYY-MM-DD-HHMMSS.db" (+ "-wal", "-shm"; "-2", "-3"... when taken), never
// deleting anything, and answers the new path of the database file ("" when there was none).
// Fails with "Could not keep the damaged database: {system text}", the files then left in place.
Result<std::string> set_aside_damaged(const std::string& live);

// Replaces the live database with the backup `name` from backup_dir(). The backup is checked
// first without the connection lock: the name's form ("That isn't one of Tolvar's backups."), then
// check_backup_file.
//
// Then, under the lock ("The database is busy." when broken): the backup is copied to a sibling of
// the database file and flushed; only then is the live connection checkpointed and closed, the
// -wal and -shm files removed and the copy renamed over the database, so a failure or a crash at
// any point leaves either the old database or the whole backup, never a mix. Reopens with
// open_database. A failed copy answers "Could not restore the backup: {system text}" with the old
// connection still open; a failed reopen answers its text and leaves DbState empty.
//
// When no connection is open (the start could not open the file) or the open one is marked
// damaged, the live file and its -wal and -shm are not removed but kept with set_aside_damaged:
// they are what is left of the user's data. The restored connection is the page load `load`'s
// (DbState::use_for) and clears the damaged mark.
Status db_restore(DbState& state, const std::string& name, std::uint64_t load = 0);

// For a database that cannot be used: keeps the live file aside (set_aside_damaged), opens a new
// empty database in its place for the page load `load` and clears the damaged mark. Answers the
// kept file's path ("" when there was no file).
Result<std::string> db_start_empty(DbState& state, std::uint64_t load = 0);

}  // namespace tolvar
