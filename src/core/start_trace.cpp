/*
 * Prints each named moment once as milliseconds since exec; start_trace_init must run first, as it
 * fixes the exec time on both clocks that marks subtract.
 */
#include "core/start_trace.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tolvar {
namespace {

bool on = false;
long long exec_ns = 0;
double exec_epoch_ms = 0;  // the moment of exec on the wall clock
std::vector<std::string> written;  // the names already marked

long long mono_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void write_mark(std::string_view name, double ms) {
  for (const auto& w : written)
    if (w == name) return;
  written.emplace_back(name);
  std::printf("%.*s %.1f\n", static_cast<int>(name.size()), name.data(), ms);
  // Flushed at once, since a piped stdout is block-buffered and would hold marks back.
  std::fflush(stdout);
}

}  // namespace

void start_trace_init() {
  const char* at = std::getenv("TOLVAR_START_TRACE");
  if (at == nullptr || *at == '\0') return;
  char* end = nullptr;
  exec_ns = std::strtoll(at, &end, 10);
  on = end != nullptr && *end == '\0' && exec_ns > 0;
  // Wall clock now less the time elapsed since exec: at 5000 ms with 200 ms elapsed, exec was at
  // 4800, so a page mark at 5100 prints 300.0.
  exec_epoch_ms = g_get_real_time() / 1e3 - (mono_ns() - exec_ns) / 1e6;
}

bool start_trace_on() { return on; }

void start_mark(std::string_view name) {
  if (on) write_mark(name, (mono_ns() - exec_ns) / 1e6);
}

void start_mark_at(std::string_view name, double epoch_ms) {
  if (on) write_mark(name, epoch_ms - exec_epoch_ms);
}

}  // namespace tolvar
