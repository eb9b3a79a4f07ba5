// The tray icon and whether closing the window hides it.
#pragma once

#include <atomic>

namespace tolvar {

// True while a running timer keeps the program in the tray when the window is closed.
using TrayState = std::atomic<bool>;

}  // namespace tolvar
