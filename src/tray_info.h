// The picture of the tray that the page sends with set_tray, and how it is read from the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "result.h"

namespace tolvar {

struct JsonNode;

// One recent time entry the tray menu offers to restart.
struct Recent {
  std::int64_t id = 0;
  std::string label;
};

struct TrayInfo {
  bool running = false;
  std::string tooltip;
  std::string status;  // empty when the page leaves it out
  std::vector<Recent> recent;
  bool keepInTray = false;
};

// Reads the record as an object or as an array of its five values (Recent: its two) in the order
// above. Keys are matched exactly and unknown keys ignored; a key given twice, a missing key other
// than `status`, null for any value, an `id` with a fraction or an exponent or outside the signed
// 64-bit range, and an array of the wrong length are refused with the JSON reader's reason.
Result<TrayInfo> read_tray_info(const JsonNode& node);
Result<Recent> read_recent(const JsonNode& node);

}  // namespace tolvar
