/*
 * Picks the input module in two stages: the configured name and the display kind first, and only
 * then, if XIM is in play, a query to the X server. That query uses a short-lived connection and
 * looks for a listed input method server that matches XMODIFIERS and is still running.
 */
#include "os/input_method.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace tolvar {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

struct XFreer {
  void operator()(void* p) const { XFree(p); }
};

// "@im=NAME" of XMODIFIERS as the selection an XIM server named NAME owns; "" when none is named.
std::string wanted_server() {
  const char* modifiers = std::getenv("XMODIFIERS");
  if (modifiers == nullptr) return {};
  std::string_view text(modifiers);
  const auto at = text.find("@im=");
  if (at == std::string_view::npos) return {};
  std::string_view name = text.substr(at + 4);
  // The next '@' ends the name, so "@im=ibus@x=y" gives "@server=ibus"; without one the rest of
  // the text is taken.
  name = name.substr(0, name.find('@'));
  return name.empty() ? std::string() : "@server=" + std::string(name);
}

}  // namespace

bool xim_server_reachable() {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return false;
  // True looks up an existing atom without creating it, so None means that no client has named
  // XIM_SERVERS here.
  const Atom servers = XInternAtom(display.get(), "XIM_SERVERS", True);
  if (servers == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  const int got = XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), servers, 0, 1024,
                                     False, XA_ATOM, &type, &format, &count, &after, &raw);
  // Takes ownership before the checks, so the early return below frees the buffer too.
  std::unique_ptr<unsigned char, XFreer> data(raw);
  if (got != Success || type != XA_ATOM || format != 32 || !data) return false;
  const std::string wanted = wanted_server();
  // Format 32 comes as longs, whatever their width.
  const auto* atoms = reinterpret_cast<const Atom*>(data.get());
  for (unsigned long i = 0; i < count; ++i) {
    if (!wanted.empty()) {
      std::unique_ptr<char, XFreer> name(XGetAtomName(display.get(), atoms[i]));
      if (!name || wanted != name.get()) continue;
    }
    // An entry can outlast its server; the selection then has no owner and the search goes on.
    if (XGetSelectionOwner(display.get(), atoms[i]) != None) return true;
  }
  return false;
}

std::string im_module_instead(const char* configured, bool x11, bool (*reachable)()) {
  const std::string_view module = configured == nullptr ? std::string_view() : std::string_view(configured);
  if (!x11 || !(module.empty() || module == "xim")) return {};
  return reachable() ? std::string() : std::string("gtk-im-context-simple");
}

}  // namespace tolvar
