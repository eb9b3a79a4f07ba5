// The shared state of the running host: one instance each, created before the window and alive
// until the process ends. Command bodies reach it through the AppState they are given.
#pragma once

#include <thread>

#include "core/db.h"
#include "core/page_loads.h"
#include "core/paths.h"
#include "core/shell.h"
#include "core/sync_state.h"
#include "core/test_switches.h"
#include "core/tray_state.h"
#include "os/task_pool.h"

namespace tolvar {

struct AppState {
  // The page's loads, which the window commits; before db, which asks them.
  PageLoads loads;
  DbState db{&loads};
  TrayState tray{false};
  Allowed allowed;
  Picked picked;
  // Worker threads of the task commands, one per processor.
  TaskPool pool;
  // Read once at start; all off in tests that build their own AppState.
  TestSwitches switches;
  // The window shell; null when commands run without a window (tests).
  Shell* shell = nullptr;
  // The start's reads made while the web view starts (read_ahead.h). Last, so that it is joined
  // before the state it reads into goes.
  std::jthread read_ahead;
};

}  // namespace tolvar
