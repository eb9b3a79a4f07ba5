#include "os/idle.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/extensions/scrnsaver.h>

namespace tolvar {

std::optional<std::uint64_t> idle_milliseconds() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(xdisplay, &event_base, &error_base)) return std::nullopt;
  // Filled by the call itself, so no allocation of the library's to free afterwards.
  XScreenSaverInfo info{};
  const Window root = gdk_x11_window_get_xid(gdk_screen_get_root_window(
      gdk_display_get_default_screen(display)));
  if (XScreenSaverQueryInfo(xdisplay, root, &info) == 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.idle);
}

}  // namespace tolvar
