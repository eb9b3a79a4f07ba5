// The page's calls as they cross the bridge, for the memory and start benchmarks
// (scripts/bench-start.sh) and the reload tests. Off unless TOLVAR_CALL_TRACE is 1. Each answered call becomes one line
// on the standard error: "call {ms since the switch was read} {name} in {argument bytes} out
// {answer bytes} rows {rows, or -} {the statement, or nothing}". Only sizes and statement texts
// are written, never a value, so nothing the user typed leaves the program.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/call.h"

namespace tolvar {

// Reads the switch once; call before the window exists.
void call_trace_init();

bool call_trace_on();

// Milliseconds since the switch was read (the clock of every line).
double call_trace_now();

// One line "{kind} {ms} page {load} {what}" for the page's loads and the rule that admits or
// refuses their calls (core/page_loads.h), in the form the reload tests read; nothing when the
// trace is off.
void call_trace_event(std::string_view kind, std::uint64_t load, std::string_view what);
void call_trace_event_at(double ms, std::string_view kind, std::uint64_t load, std::string_view what);

// The call's own reply, wrapped to write its line when the answer comes. The call unchanged when
// the trace is off.
Call traced_call(Call call);

}  // namespace tolvar
