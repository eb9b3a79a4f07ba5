// Global hot keys: a key combination that reaches the program whichever window has the focus.
//
// Accelerators are written as the page writes them: modifiers and one key joined by "+", as in
// "Ctrl+Alt+T" (modifiers Ctrl/Control/CommandOrControl/CmdOrCtrl, Alt/Option, Shift,
// Super/Meta/Cmd/Command; keys A-Z, 0-9, F1-F24, KeyA/Digit1 forms, the usual named keys and
// punctuation), case-insensitively. On X11 the combination is grabbed from the X server; where
// that is impossible (Wayland, no display) every registration fails with a sentence. The X grab
// reports presses only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tolvar {

// The accelerator in the toolkit's form ("<Control><Alt>t"), the same text for every spelling of
// the same combination; a sentence when the text names no key or an unknown one.
Result<std::string> accelerator_keystring(std::string_view accelerator);

class GlobalShortcuts {
 public:
  using Pressed = std::function<void()>;

  GlobalShortcuts() = default;
  // Releases every grab still held.
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Grabs the combination; on_pressed runs on the main loop once for each press: a
  // key held down runs it once however long the X server repeats it. Fails, holding
  // nothing, when the text is not an accelerator, the combination is already registered here,
  // another program holds it, or this desktop offers no global keys. Main loop only, as are all
  // members.
  Status add(std::string_view accelerator, Pressed on_pressed);

  // Releases the combination; false when it was not registered (or the text is not valid).
  bool remove(std::string_view accelerator);

  bool contains(std::string_view accelerator) const;

  void clear();

  struct Binding;  // what the X grab calls back with

 private:
  std::map<std::string, Binding*> bindings_;  // by keystring; owned
};

}  // namespace tolvar
