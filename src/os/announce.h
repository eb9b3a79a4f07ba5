// Speaking a short text to the user's screen reader on behalf of a window, over the accessibility
// bus. The text is only ever a name for the screen reader to read; nothing interprets it.
#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace tolvar {

enum class Politeness { polite, assertive };

// Reads "polite" or "assertive"; anything else is none.
bool read_politeness(const std::string& text, Politeness& out);

// Puts `text` before the screen reader as a notice of `window`: polite waits for what is being
// said, assertive interrupts it. A no-op when no accessibility bridge is loaded or the window has
// no accessible. Main loop only.
void announce(GtkWidget* window, const std::string& text, Politeness politeness);

}  // namespace tolvar
