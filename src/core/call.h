// One call from the page, as the bridge hands it to the command handler.
#pragma once

#include <functional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tolvar {

using Json = nlohmann::json;
using Reply = std::function<void(Result<Json>)>;

// An answer already written as JSON text (large query results), carried inside a Json value so
// that every body keeps one answer type. Only the bridge looks inside.
inline constexpr std::uint64_t kJsonTextSubtype = 0x4A;  // 'J'
inline Json json_text(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kJsonTextSubtype);
}
inline bool is_json_text(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kJsonTextSubtype;
}

struct Call {
  std::string name;
  // JSON text of the argument object. When bytes_payload is set, the call carried raw bytes.
  std::string args;
  bool bytes_payload = false;
  // The calling top-level window (a GtkWindow*), for commands that act on it; null in tests.
  void* window = nullptr;
  // Which load of the page sent the call, known from the document token the call carried
  // (core/page_loads.h). 0 outside a window.
  std::uint64_t load = 0;
  // Answers the call. Must be called exactly once; safe from any thread.
  Reply reply;
};

}  // namespace tolvar
