// The shell's own facilities that the page calls by "plugin:<plugin>|<command>" names: HTTP
// fetch, notifications, global shortcuts and event subscription, limited by the capability of
// the main window.
#pragma once

#include "app.h"
#include "call.h"

namespace tolvar {

// True when `name` has the "plugin:" form; such calls never reach the command table.
bool is_plugin_call(std::string_view name);

// Answers one plugin call exactly once: refused when the capability does not grant it.
void dispatch_plugin(AppState& app, Call call);

}  // namespace tolvar
