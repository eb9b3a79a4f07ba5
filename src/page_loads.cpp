#include "page_loads.h"

#include "call_trace.h"

namespace tolvar {

void PageLoads::committed(std::uint64_t page) {
  current_.store(page);
  // After the store: a call traced as run later than this line saw the new number.
  call_trace_event("load", page, "committed");
}

bool PageLoads::admits(std::uint64_t page, std::string_view what) const {
  // The moment is taken before the check, so a call traced after a commit's line cannot have
  // passed on the number the commit replaced.
  const double at = call_trace_now();
  const bool live = page == current_.load();
  call_trace_event_at(at, live ? "ran" : "refused", page, what);
  return live;
}

}  // namespace tolvar
