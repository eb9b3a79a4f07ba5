#include "os/shortcut.h"

#include <gdk/gdk.h>
#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
// Xlib's `Status` macro would rename our own type below.
#undef Status

#include <cctype>
#include <set>
#include <vector>

namespace tolvar {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The X key name of one key token, or "" when it names none.
std::string key_name(std::string_view token) {
  std::string t = lower(token);
  if (t.size() == 1) {
    char c = t[0];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return t;
    static const std::pair<char, const char*> punct[] = {
        {'-', "minus"},        {'=', "equal"},        {',', "comma"},     {'.', "period"},
        {'/', "slash"},        {';', "semicolon"},    {'\'', "apostrophe"}, {'`', "grave"},
        {'[', "bracketleft"},  {']', "bracketright"}, {'\\', "backslash"}, {'+', "plus"}};
    for (auto [ch, name] : punct)
      if (c == ch) return name;
    return "";
  }
  if (t.size() == 4 && t.substr(0, 3) == "key" && t[3] >= 'a' && t[3] <= 'z') return t.substr(3);
  if (t.size() == 6 && t.substr(0, 5) == "digit" && std::isdigit(static_cast<unsigned char>(t[5])))
    return t.substr(5);
  if (t.size() >= 2 && t[0] == 'f' && t.find_first_not_of("0123456789", 1) == std::string::npos) {
    int n = std::stoi(t.substr(1));
    if (n >= 1 && n <= 24 && t[1] != '0') return "F" + std::to_string(n);
    return "";
  }
  static const std::pair<const char*, const char*> named[] = {
      {"space", "space"},        {"tab", "Tab"},           {"enter", "Return"},
      {"return", "Return"},      {"escape", "Escape"},     {"esc", "Escape"},
      {"backspace", "BackSpace"}, {"delete", "Delete"},    {"del", "Delete"},
      {"insert", "Insert"},      {"home", "Home"},         {"end", "End"},
      {"pageup", "Page_Up"},     {"pagedown", "Page_Down"}, {"up", "Up"},
      {"down", "Down"},          {"left", "Left"},         {"right", "Right"},
      {"arrowup", "Up"},         {"arrowdown", "Down"},    {"arrowleft", "Left"},
      {"arrowright", "Right"},   {"plus", "plus"},         {"minus", "minus"},
      {"equal", "equal"},        {"comma", "comma"},       {"period", "period"},
      {"slash", "slash"},        {"semicolon", "semicolon"}, {"quote", "apostrophe"},
      {"backquote", "grave"},    {"bracketleft", "bracketleft"},
      {"bracketright", "bracketright"}, {"backslash", "backslash"},
      {"printscreen", "Print"},
  };
  for (auto [from, to] : named)
    if (t == from) return to;
  return "";
}

// The toolkit's modifier of one token, or "" when it is no modifier.
const char* modifier(std::string_view token) {
  std::string t = lower(token);
  for (const char* m : {"ctrl", "control", "commandorcontrol", "cmdorctrl", "cmdorcontrol"})
    if (t == m) return "<Control>";
  for (const char* m : {"alt", "option"})
    if (t == m) return "<Alt>";
  if (t == "shift") return "<Shift>";
  for (const char* m : {"super", "meta", "cmd", "command"})
    if (t == m) return "<Super>";
  return "";
}

bool x11_keys_available() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

}  // namespace

Result<std::string> accelerator_keystring(std::string_view accelerator) {
  auto invalid = [&] {
    return Result<std::string>::fail("The shortcut " + std::string(accelerator) +
                                     " is not a valid key combination.");
  };
  std::vector<std::string_view> tokens;
  std::string_view rest = accelerator;
  // A trailing "++" means the "+" key itself.
  bool plus_key = rest.size() >= 2 && rest.substr(rest.size() - 2) == "++";
  if (plus_key) rest.remove_suffix(2);
  else if (rest == "+") return std::string("plus");
  for (;;) {
    auto at = rest.find('+');
    tokens.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  if (plus_key) tokens.push_back("+");
  // One fixed order, each modifier once, so every spelling gives the same text.
  static const char* const order[] = {"<Control>", "<Alt>", "<Shift>", "<Super>"};
  bool present[4] = {false, false, false, false};
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const char* m = modifier(tokens[i]);
    if (*m == '\0') return invalid();
    for (int j = 0; j < 4; ++j) present[j] |= std::string_view(m) == order[j];
  }
  std::string key = key_name(tokens.back());
  // Read without a display: the toolkit's own accelerator reader needs the keymap of one.
  if (key.empty() || gdk_keyval_from_name(key.c_str()) == GDK_KEY_VoidSymbol) return invalid();
  std::string out;
  for (int j = 0; j < 4; ++j)
    if (present[j]) out += order[j];
  return out + key;
}

struct GlobalShortcuts::Binding {
  Pressed on_pressed;
};

namespace {

// A held key repeats. With detectable auto-repeat the X server sends the repeats as presses
// without the releases between them, so a press of a key that has not been released since it ran
// a shortcut is a repeat, and one hold runs the shortcut once. The grab's presses and releases
// come on the root window: this filter sees them before the grab's own, and takes the repeats
// away from it.
struct HeldKeys {
  std::set<unsigned> down;  // keys whose press ran a shortcut and which are not released yet
  unsigned last_press = 0;  // the key of the root-window press being handled
};

HeldKeys& held_keys() {
  static HeldKeys held;
  return held;
}

GdkFilterReturn watch_held_keys(GdkXEvent* native, GdkEvent*, gpointer) {
  const XEvent* event = static_cast<const XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  if (event->xkey.window != event->xkey.root) return GDK_FILTER_CONTINUE;
  HeldKeys& held = held_keys();
  if (event->type == KeyRelease) {
    held.down.erase(event->xkey.keycode);
    return GDK_FILTER_CONTINUE;
  }
  if (held.down.count(event->xkey.keycode) != 0) return GDK_FILTER_REMOVE;
  held.last_press = event->xkey.keycode;
  return GDK_FILTER_CONTINUE;
}

// Once, before the first grab, so that the filter runs ahead of the grab's.
void watch_key_repeat() {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  gdk_window_add_filter(nullptr, &watch_held_keys, nullptr);
}

void on_key(const char*, void* data) {
  held_keys().down.insert(held_keys().last_press);
  auto* b = static_cast<GlobalShortcuts::Binding*>(data);
  if (b->on_pressed) b->on_pressed();
}

}  // namespace

GlobalShortcuts::~GlobalShortcuts() { clear(); }

Status GlobalShortcuts::add(std::string_view accelerator, Pressed on_pressed) {
  auto keystring = accelerator_keystring(accelerator);
  if (!keystring) return Status::fail(keystring.error());
  if (bindings_.count(*keystring) != 0)
    return Status::fail("The shortcut " + std::string(accelerator) + " is already registered.");
  if (!x11_keys_available())
    return Status::fail("Global shortcuts are not available on this desktop.");
  static bool initialised = false;
  if (!initialised) {
    watch_key_repeat();
    keybinder_init();
    initialised = true;
  }
  auto* binding = new Binding{std::move(on_pressed)};
  if (!keybinder_bind(keystring->c_str(), &on_key, binding)) {
    delete binding;
    return Status::fail("The shortcut " + std::string(accelerator) +
                        " could not be registered: another program may be using it.");
  }
  bindings_.emplace(*keystring, binding);
  return ok_status();
}

bool GlobalShortcuts::remove(std::string_view accelerator) {
  auto keystring = accelerator_keystring(accelerator);
  if (!keystring) return false;
  auto it = bindings_.find(*keystring);
  if (it == bindings_.end()) return false;
  keybinder_unbind(it->first.c_str(), &on_key);
  delete it->second;
  bindings_.erase(it);
  return true;
}

bool GlobalShortcuts::contains(std::string_view accelerator) const {
  auto keystring = accelerator_keystring(accelerator);
  return keystring && bindings_.count(*keystring) != 0;
}

void GlobalShortcuts::clear() {
  for (auto& [keystring, binding] : bindings_) {
    keybinder_unbind(keystring.c_str(), &on_key);
    delete binding;
  }
  bindings_.clear();
}

}  // namespace tolvar
