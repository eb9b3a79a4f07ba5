// Speaking a short text to the user's screen reader on behalf of a window, over the accessibility
// bus. The text is only ever a name for the screen reader to read; nothing interprets it.
#pragma once

#include <string>

typedef struct _AtkObject AtkObject;

namespace tolvar {

enum class Politeness { polite, assertive };

// Reads "polite" or "assertive"; anything else is none.
bool read_politeness(const std::string& text, Politeness& out);

// Puts `text` before the screen reader as a notice of `owner`, the accessible of a window: polite
// waits for what is being said, assertive interrupts it. A no-op for a null owner (no
// accessibility bridge loaded, no window). Main loop only.
void announce(AtkObject* owner, const std::string& text, Politeness politeness);

}  // namespace tolvar
