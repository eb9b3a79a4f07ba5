// The local clock as text, for names and days the user reads in their own time zone.
#pragma once

#include <string>

namespace tolvar {

// Now in local time, formatted by strftime's `format` (at most 63 characters of result).
std::string local_time_text(const char* format);

}  // namespace tolvar
