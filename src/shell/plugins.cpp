#include "shell/plugins.h"

namespace tolvar {

bool is_plugin_call(std::string_view name) { return name.substr(0, 7) == "plugin:"; }

void dispatch_plugin(AppState&, Call call) {
  call.reply(Result<Json>::fail(call.name + " not allowed. Command not found"));
}

}  // namespace tolvar
