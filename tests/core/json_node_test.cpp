// The ordered reader of a call's JSON text.
#include "core/json_node.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvar {
namespace {

TEST(Parse, RefusesWhatIsNotJson) {
  // Two of these fail on less than grammar: 1e400 is well-formed but exceeds a double's range, and
  // byte 0xFF never occurs in UTF-8.
  for (const char* text : {"{", "{\"a\":}", "nul", "{\"a\":1} x", "1e400", "\"\xff\""})
    EXPECT_FALSE(parse_json_node(text).ok()) << text;
  // The depth limit is inclusive: 128 nested arrays parse, 129 are refused.
  EXPECT_TRUE(parse_json_node(std::string(128, '[') + std::string(128, ']')).ok());
  auto deep = parse_json_node(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "the arguments nest too deeply");
}

TEST(Parse, KeepsRepeatedKeysInOrder) {
  auto parsed = parse_json_node(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const JsonNode& n = parsed.value();
  ASSERT_EQ(n.members.size(), 3u);
  EXPECT_EQ(n.members[2].first, "a");
  // For a repeated key, find gives the last value, 3 rather than 1, though members keeps both.
  EXPECT_EQ(n.find("a")->unsigned_integer, 3u);
  EXPECT_EQ(n.find("c"), nullptr);
  auto array = parse_json_node("[1]");
  ASSERT_TRUE(array.ok());
  // Looking up a key in an array yields null, as for an absent key.
  EXPECT_EQ(array.value().find("a"), nullptr);
}

}  // namespace
}  // namespace tolvar
