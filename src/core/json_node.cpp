/*
 * Builds a JsonNode tree from JSON text and turns such a tree into a Json document.
 * parse_json_node hands a NodeBuilder to the library's SAX parser, which reports values, keys and
 * brackets in text order; put places each value in the root, the open array or the slot of the
 * last key. A handler that returns false stops the parse, and the stored error becomes the failed
 * result.
 */
#include "core/json_node.h"

#include <cmath>

namespace tolvar {
namespace {

constexpr std::size_t kMaxDepth = 128;

// Builds a JsonNode from the parser's events. The stack holds the open containers; only the top
// one grows, so the pointers to its ancestors stay valid.
class NodeBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(JsonNode{}) != nullptr; }
  bool boolean(bool v) {
    JsonNode n;
    n.kind = JsonNode::Kind::boolean;
    n.boolean = v;
    return put(std::move(n)) != nullptr;
  }
  bool number_integer(number_integer_t v) {
    JsonNode n;
    n.kind = JsonNode::Kind::integer;
    n.integer = v;
    return put(std::move(n)) != nullptr;
  }
  bool number_unsigned(number_unsigned_t v) {
    JsonNode n;
    n.kind = JsonNode::Kind::unsigned_integer;
    n.unsigned_integer = v;
    return put(std::move(n)) != nullptr;
  }
  bool number_float(number_float_t v, const string_t&) {
    // 1e400 overflows to infinity, which JSON cannot carry back.
    if (!std::isfinite(v)) return fail("the arguments hold a number out of range");
    JsonNode n;
    n.kind = JsonNode::Kind::floating;
    n.floating = v;
    return put(std::move(n)) != nullptr;
  }
  bool string(string_t& v) {
    JsonNode n;
    n.kind = JsonNode::Kind::string;
    n.string = std::move(v);
    return put(std::move(n)) != nullptr;
  }
  bool binary(binary_t&) { return fail("the arguments are not valid JSON"); }
  bool start_object(std::size_t) { return open(JsonNode::Kind::object); }
  bool key(string_t& k) {
    // The member goes in with a null value that put overwrites through slot_. Appending without a
    // lookup is what keeps a repeated key as a second member.
    JsonNode* top = stack_.back();
    top->members.emplace_back(std::move(k), JsonNode{});
    slot_ = &top->members.back().second;
    return true;
  }
  bool end_object() {
    // slot_ may still point into the closed object. A parent object takes no value before its next
    // key, which sets slot_ again, and a parent array does not use it.
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(JsonNode::Kind::array); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return fail("the arguments are not valid JSON");
  }

  JsonNode root;
  std::string error;

 private:
  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }
  bool open(JsonNode::Kind kind) {
    // Tested before the push: with 128 containers open the next bracket is refused, while a scalar
    // inside the innermost one still fits.
    if (stack_.size() >= kMaxDepth) return fail("the arguments nest too deeply");
    JsonNode n;
    n.kind = kind;
    // The stack needs the node's address inside the tree, not that of the local n, which has been
    // moved from.
    JsonNode* placed = put(std::move(n));
    stack_.push_back(placed);
    return true;
  }
  JsonNode* put(JsonNode n) {
    if (stack_.empty()) {
      root = std::move(n);
      return &root;
    }
    JsonNode* top = stack_.back();
    if (top->kind == JsonNode::Kind::array) {
      top->items.push_back(std::move(n));
      return &top->items.back();
    }
    *slot_ = std::move(n);
    return slot_;
  }

  std::vector<JsonNode*> stack_;
  JsonNode* slot_ = nullptr;  // the value slot of the object member whose key came last
};

}  // namespace

const JsonNode* JsonNode::find(std::string_view key) const {
  if (kind != Kind::object) return nullptr;
  // Searched from the back: for {"a":1,"a":2} the key a gives 2.
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

Result<JsonNode> parse_json_node(std::string_view text) {
  NodeBuilder builder;
  // By default the parser also wants the end of the text after the value, so "1 2" fails through
  // parse_error.
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder);
  if (!ok)
    return Result<JsonNode>::fail(builder.error.empty() ? "the arguments are not valid JSON"
                                                        : builder.error);
  return std::move(builder.root);
}

Json to_json(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::null:
      return nullptr;
    case JsonNode::Kind::boolean:
      return node.boolean;
    case JsonNode::Kind::integer:
      return node.integer;
    case JsonNode::Kind::unsigned_integer:
      return node.unsigned_integer;
    case JsonNode::Kind::floating:
      return node.floating;
    case JsonNode::Kind::string:
      return node.string;
    case JsonNode::Kind::array: {
      // Starting from an explicit array keeps an empty one as [] instead of null.
      Json out = Json::array();
      for (const JsonNode& item : node.items) out.push_back(to_json(item));
      return out;
    }
    case JsonNode::Kind::object: {
      Json out = Json::object();
      // Assignment overwrites, so the last of a repeated key wins, as in find.
      for (const auto& [key, value] : node.members) out[key] = to_json(value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace tolvar
