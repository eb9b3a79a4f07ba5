// How long the user has not touched the keyboard or mouse anywhere on the desktop.
#pragma once

#include <cstdint>
#include <optional>

namespace tolvar {

// Milliseconds since the last input event of the X display, through the XScreenSaver extension.
// None when GTK has no X11 display (not initialised, or running on Wayland) or the server lacks
// the extension. Main loop only: it speaks over GTK's own connection to the server.
std::optional<std::uint64_t> idle_milliseconds();

}  // namespace tolvar
