// Base64, as bytes cross the bridge and as random tokens are written.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tolvar {

// Standard base64 with "=" padding, no line breaks.
std::string encode_base64(std::string_view bytes);
// Only the canonical form of encode_base64 is accepted. Failures, byte value and offset in decimal:
//   "Invalid symbol {byte}, offset {offset}."       outside the alphabet, or a misplaced "="
//   "Invalid input length: {length}"                 a length no encoding produces
//   "Invalid last symbol {byte}, offset {offset}."   bits beyond the data not zero
//   "Invalid padding"                                 missing or misplaced "=" at the end
Result<std::string> decode_base64(std::string_view text);

}  // namespace tolvar
