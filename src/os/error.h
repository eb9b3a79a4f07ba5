// The system's text for an errno value, in the one form the page shows:
// "No such file or directory (os error 2)".
#pragma once

#include <string>

namespace tolvar {

std::string os_error_text(int err);

}  // namespace tolvar
