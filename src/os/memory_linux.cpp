#include "os/memory.h"

#include <glib.h>
#include <malloc.h>

#include <atomic>

namespace tolvar {
namespace {

std::atomic<bool> scheduled{false};

}  // namespace

void give_back_freed_memory() { malloc_trim(0); }

void give_back_after_answer(std::size_t bytes) {
  if (bytes < kLargeAnswerBytes || scheduled.exchange(true)) return;
  // The default context is the main loop's; without a running loop (tests) nothing happens.
  g_timeout_add_full(G_PRIORITY_LOW, 1000, [](gpointer) -> gboolean {
    scheduled = false;
    give_back_freed_memory();
    return G_SOURCE_REMOVE;
  }, nullptr, nullptr);
}

}  // namespace tolvar
