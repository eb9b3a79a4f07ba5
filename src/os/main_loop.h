// The one way onto the main loop: every GTK and WebKit call made on behalf of a worker goes
// through here.
#pragma once

#include <functional>

typedef struct _GMainContext GMainContext;

namespace tolvar {

// Queues fn to run once on `context` (null: the default main context). Never runs fn in place,
// also when called from that context's own thread. Safe from any thread; the closure is owned
// and freed here, also when the context never runs it.
void run_on_context(GMainContext* context, std::function<void()> fn);

// Queues fn to run once on the default main context. Safe from any thread; the closure is owned
// and freed here, also when the loop never runs it.
void run_on_main(std::function<void()> fn);

// What a platform room needs of the program that runs the main loop: work queued onto it. The
// window shell is one (core/shell.h).
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Queues fn to run on the main loop, also when called from there. Any thread.
  virtual void dispatch(std::function<void()> fn) = 0;
};

}  // namespace tolvar
