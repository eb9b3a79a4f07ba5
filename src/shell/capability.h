// The permission set of the main window: which of the shell's plugin commands its page may call.
// A command's full name is "plugin:", the plugin, "|" and the command ("plugin:http|fetch");
// every name not in the list is refused before anything runs. The list is fixed for the run.
#pragma once

#include <string_view>
#include <vector>

namespace tolvar {

// The granted full names, 118, grouped by plugin in alphabetical order.
const std::vector<std::string_view>& granted_plugin_commands();

// True when the name is granted, compared byte for byte (nothing trimmed or folded).
bool is_granted(std::string_view full_name);

}  // namespace tolvar
