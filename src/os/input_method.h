// Whether the X input method a GTK program would use can be reached. GTK's XIM module with no
// XIM server behind it stalls the web view's drawing (the window keeps its first frame for as
// long as it runs), and it is GTK's own choice for Japanese, Chinese, Korean and Thai.
#pragma once

#include <string>

namespace tolvar {

// True when the X server named by DISPLAY lists an input method server (the root window's
// XIM_SERVERS) whose selection has an owner: the one XMODIFIERS names ("@im=NAME"), or any when
// it names none. False without an X display. Opens a display connection of its own and closes
// it; call before GTK starts.
bool xim_server_reachable();

// The GTK_IM_MODULE this process should start with: "gtk-im-context-simple" when the configured
// module is XIM (GTK_IM_MODULE "xim", or unset, leaving the choice to GTK) and no XIM server can
// be reached on an X display; otherwise "" (keep what is configured). `configured` is the
// environment's GTK_IM_MODULE (null when unset); `x11` whether the program will draw on X.
std::string im_module_instead(const char* configured, bool x11, bool (*reachable)() = xim_server_reachable);

}  // namespace tolvar
