// Small facts about the computer and the window for the page: the user's locale, the computer's
// name, the idle time, and the window's light or dark theme. Each is a quick command that answers
// at once on the window's thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "core/call.h"

typedef struct _GtkWindow GtkWindow;

namespace tolvar {

struct AppState;
class Args;

// The user's locale as a language tag ("en-GB"), or the empty text when none is set or it is "C".
// Never fails.
std::string system_locale();

// $COMPUTERNAME when it is set (the empty text when it is not valid UTF-8), else the host name
// (the empty text when that cannot be read or is not valid UTF-8). Never fails.
std::string computer_name();

// Whole seconds since the last keyboard or mouse input anywhere on the desktop, the remainder
// dropped; 0 where that cannot be known (no X display, no XScreenSaver extension).
std::uint64_t get_idle_seconds();  // main loop only

// The window's theme. There is no backdrop material here: the page keeps its painted background.
// With follow_system the window follows the desktop's own light or dark preference; otherwise it
// is dark when `dark` is set and light when not. Acts on the settings of the window's screen.
// Fails when there is no window to act on. Main loop only.
Status set_backdrop(GtkWindow* window, bool dark, bool follow_system);

// The command bodies.
Result<Json> system_locale_command(AppState& app, Args& args, const Call& call);
Result<Json> computer_name_command(AppState& app, Args& args, const Call& call);
Result<Json> get_idle_seconds_command(AppState& app, Args& args, const Call& call);
// Reads `dark` and `followSystem` (absent or null: false) and acts on the calling window.
Result<Json> set_backdrop_command(AppState& app, Args& args, const Call& call);
// Reads `text` and `politeness` ("polite" or "assertive") and hands the text to the screen reader
// as a notice of the calling window. The text is spoken, never interpreted. Fails on another
// politeness or a text longer than 2,000 characters.
Result<Json> announce_command(AppState& app, Args& args, const Call& call);

}  // namespace tolvar
