// Screening of the page's SQL before it reaches the connection: no other database file may be
// attached, and VACUUM is allowed only as a backup written to a file on the allow-list.
#pragma once

#include <string_view>

#include "base/result.h"
#include "core/call.h"
#include "core/paths.h"

namespace tolvar {

// Cuts the text into words (ASCII letters upper-cased), one placeholder per quoted section and "?"
// per question mark, skipping comments; quoted sections and comments never yield words. Refuses
// with "Tolvar does not attach other databases." when a word is ATTACH or DETACH, and with
// "A backup needs a target file." when a word is VACUUM unless the whole text is VACUUM INTO ?
// with exactly one string parameter, whose path must then pass check_allowed (its refusal is the
// answer). Takes only the allow-list's own locks, and releases them before returning.
Status sql_guard(std::string_view sql, const Json& params, const Allowed& allowed);

// Whether a text that passed sql_guard writes a backup (VACUUM INTO ?).
bool is_backup_statement(std::string_view sql);

}  // namespace tolvar
