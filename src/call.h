// One call from the page, as the bridge hands it to the command handler.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "result.h"

namespace tolvar {

using Json = nlohmann::json;
using Reply = std::function<void(Result<Json>)>;

struct Call {
  std::string name;
  // JSON text of the argument object. When bytes_payload is set, the call carried raw bytes.
  std::string args;
  bool bytes_payload = false;
  // The calling top-level window (a GtkWindow*), for commands that act on it; null in tests.
  void* window = nullptr;
  // Answers the call. Must be called exactly once; safe from any thread.
  Reply reply;
};

}  // namespace tolvar
