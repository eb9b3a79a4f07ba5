// What happens once the window exists, when the user closes it, and when the program ends.
#pragma once

#include "app.h"
#include "result.h"

namespace tolvar {

// Runs once on the main loop after the main window was created. A failure ends the process.
Status setup_app(AppState& app);

// The user asked to close the main window. True keeps the program running (the window is hidden
// or stays); false lets the window close and the program end.
bool on_close_requested(AppState& app);

// The event loop is about to end: last work before the process exits.
void on_exit(AppState& app);

}  // namespace tolvar
