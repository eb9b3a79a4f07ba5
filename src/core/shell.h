// What command bodies may ask of the window shell. Workers never touch GTK or WebKit themselves:
// everything that must happen on the main loop goes through dispatch().
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "os/main_loop.h"

namespace tolvar {

class Shell : public MainLoop {
 public:
  // Delivers a host event to the page's listeners of that name. Any thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Unminimizes, shows and focuses the main window. Main loop only.
  virtual void show_main_window() = 0;
};

}  // namespace tolvar
