// The shared state of the running host: one instance each, created before the window and alive
// until the process ends. Command bodies reach it through the AppState they are given.
#pragma once

#include "db.h"
#include "os/task_pool.h"
#include "paths.h"
#include "shell/page_loads.h"
#include "shell/shell.h"
#include "sync_store.h"
#include "tray.h"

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
  // The window shell; null when commands run without a window (tests).
  Shell* shell = nullptr;
};

}  // namespace tolvar
