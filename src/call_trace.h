// The page's calls as they cross the bridge, for the memory and start benchmarks
// (scripts/bench-start.sh). Off unless TOLVAR_CALL_TRACE is 1. Each answered call becomes one line
// on the standard error: "call {ms since the switch was read} {name} in {argument bytes} out
// {answer bytes} rows {rows, or -} {the statement, or nothing}". Only sizes and statement texts
// are written, never a value, so nothing the user typed leaves the program.
#pragma once

#include "call.h"

namespace tolvar {

// Reads the switch once; call before the window exists.
void call_trace_init();

bool call_trace_on();

// The call's own reply, wrapped to write its line when the answer comes. The call unchanged when
// the trace is off.
Call traced_call(Call call);

}  // namespace tolvar
