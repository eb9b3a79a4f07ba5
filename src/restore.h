// Putting a backup back in place of the live database.
#pragma once

#include <string>
#include <string_view>

#include "db.h"
#include "result.h"

namespace tolvar {

// tolvar-YYYY-MM-DD-HHMM[SS][-N[NN]][-manual].db, digits only, case-sensitive. Every other
// character is fixed, so a name that passes cannot leave the backup folder.
bool is_backup_name(std::string_view name);

// The documents folder + "/Tolvar/Backups"; a sentence when no home folder is known.
Result<std::string> backup_dir();

// Replaces the live database with the backup `name` from backup_dir(). The backup is checked
// first without the connection lock: the name's form ("That isn't one of Tolvar's backups."),
// presence ("That backup is no longer there."), a read-only open ("That backup can't be opened."),
// PRAGMA integrity_check ("That backup is damaged, so it wasn't restored." or SQLite's text, such as
// "file is not a database") and the four tables clients, time_entries, invoices and settings
// ("That file isn't a Tolvar backup.").
//
// Then, under the lock ("The database is busy." when broken): the backup is copied to a sibling of
// the database file and flushed; only then is the live connection checkpointed and closed, the
// -wal and -shm files removed and the copy renamed over the database, so a failure or a crash at
// any point leaves either the old database or the whole backup, never a mix. Reopens with
// open_database. A failed copy answers "Could not restore the backup: {system text}" with the old
// connection still open; a failed reopen answers its text and leaves DbState empty.
Status db_restore(DbState& state, const std::string& name);

}  // namespace tolvar
