// The program: single instance, the application context, the window and the event loop.
#pragma once

namespace tolvar {

// Runs Tolvar until it ends and returns the process's exit code. The command line is not read.
int run();

}  // namespace tolvar
