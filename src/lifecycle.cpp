/*
 * Lifecycle hooks without work: setup succeeds, and closing is never held back.
 */
#include "lifecycle.h"

namespace tolvar {

Status setup_app(AppState&) { return ok_status(); }

bool on_close_requested(AppState&) { return false; }

void on_exit(AppState&) {}

}  // namespace tolvar
