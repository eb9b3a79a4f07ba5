// The JSON text of a call, read in order: a tree that keeps object members as they were sent,
// repeated keys included, for the readers of arguments and records (args.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/call.h"

namespace tolvar {

// A JSON value as the call sent it. Object members keep their order and repeated keys, so that a
// record that refuses a key given twice can see the repeat (a parsed Json keeps only the last).
struct JsonNode {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;            // Kind::integer: a negative integer
  std::uint64_t unsigned_integer = 0;  // Kind::unsigned_integer: a non-negative integer
  double floating = 0;                 // Kind::floating: written with a fraction or an exponent
  std::string string;
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;

  // The value of the key's last occurrence, as in a parsed object; null when this is no object or
  // the key is absent.
  const JsonNode* find(std::string_view key) const;
};

// Parses JSON text. Fails with "the arguments are not valid JSON", "the arguments nest too deeply"
// (more than 128 levels: reading and freeing the tree recurse) or "the arguments hold a number out
// of range" (a number too large for a double).
Result<JsonNode> parse_json_node(std::string_view text);

// The same value as a Json document; repeated keys collapse to the last.
Json to_json(const JsonNode& node);

}  // namespace tolvar
