// Start-up milestones for the start benchmark (scripts/bench-start.sh). Off unless
// TOLVAR_START_TRACE holds the monotonic clock's nanoseconds at exec, as the benchmark's launcher
// sets it. Only timings are written, and only to the standard output; nothing else changes, so
// the start measured is the user's own (automation stays off).
#pragma once

#include <string_view>

namespace tolvar {

// Reads the switch once; call before any mark. Main thread, before other threads start.
void start_trace_init();

// Whether marks are written.
bool start_trace_on();

// Writes "{name} {milliseconds since exec}" as one line on the standard output, the first time
// only for each name. Nothing when the trace is off. Main loop only.
void start_mark(std::string_view name);

// As start_mark, for a moment the page measured: `epoch_ms` on the wall clock in milliseconds
// (its performance.timeOrigin + mark.startTime), so that the mark is placed where it was made
// rather than where its message arrived.
void start_mark_at(std::string_view name, double epoch_ms);

}  // namespace tolvar
