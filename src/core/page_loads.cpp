#include "core/page_loads.h"

#include "core/call_trace.h"
#include "os/random.h"

namespace tolvar {
namespace {
constexpr std::size_t kKept = 32;
}  // namespace

std::string PageLoads::mint() {
  newest_ = make_random_token();
  return newest_;
}

std::uint64_t PageLoads::commit() {
  const std::uint64_t load = live_.load() + 1;
  committed_.emplace_back(newest_, load);
  if (committed_.size() > kKept) committed_.pop_front();
  live_.store(load);
  // After the store: a call traced as run later than this line saw the new number.
  call_trace_event("load", load, "committed");
  return load;
}

std::optional<std::uint64_t> PageLoads::receive(std::string_view token, std::string_view what) const {
  std::optional<std::uint64_t> load;
  if (!token.empty()) {
    for (auto it = committed_.rbegin(); it != committed_.rend() && !load; ++it)
      if (it->first == token) load = it->second;
  }
  if (load && *load == live_.load()) return load;
  call_trace_event("refused", load.value_or(0), what);
  return std::nullopt;
}

bool PageLoads::admits(std::uint64_t load, std::string_view what) const {
  // The moment is taken before the check, so a call traced after a commit's line cannot have
  // passed on the number the commit replaced.
  const double at = call_trace_now();
  const bool live = load == live_.load();
  call_trace_event_at(at, live ? "ran" : "refused", load, what);
  return live;
}

}  // namespace tolvar
