/*
 * Checks the readers that turn parsed JSON into typed values, above all the exact words with which
 * they refuse it. In the reader tables, parse turns a case's text into a JsonNode, the reader
 * under test takes that node, and reason_of reduces the answer to "ok" or the failure text to
 * compare. Since "ok" says nothing about what was read, separate checks look at the contents of
 * accepted input. Going through a JsonNode matters: read_tray_info must still see a repeated key,
 * which an ordinary JSON object would already have merged.
 */
#include "core/args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvar {
namespace {

// A text that does not parse is recorded as a failure with EXPECT, because ASSERT cannot be used
// in a function that returns a value. The test then goes on with a default node, so a second
// mismatch from the reader may follow the real cause.
JsonNode parse(std::string_view text) {
  auto r = parse_json_node(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r ? "" : r.error());
  return r ? r.value() : JsonNode{};
}

// The reason a reader gives for the JSON text, or "ok".
template <class Read>
std::string reason_of(Read read, std::string_view text) {
  // The parsed node is a temporary that is gone after this statement, so an error held in r must
  // not point into it.
  auto r = read(parse(text));
  return r ? "ok" : r.error();
}

// Pins how a refused value is quoted. Floats keep a mark of their kind, so 1e3 reads `1000.0` and
// not `1000`. Plain digits last down to 0.00001, while 0.000001 becomes `1e-6`; at the large end
// 1234567890123456.0 is still plain and 1e16 is not. Strings escape quotes, backslashes, control
// characters and the invisible U+00AD, but leave ë and the emoji as they are.
TEST(Reasons, NameTheValueFound) {
  struct {
    const char* json;
    // The escapes are in raw strings, so the expected `\0` is a backslash and a zero, not a NUL
    // that would cut the text short.
    const char* found;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1.0`"},
      {"1e3", "floating point `1000.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"0.001", "floating point `0.001`"},
      {"0.00001", "floating point `0.00001`"},
      {"0.000001", "floating point `1e-6`"},
      {"1.25e-7", "floating point `1.25e-7`"},
      {"1e16", "floating point `1e16`"},
      {"1234567890123456.0", "floating point `1234567890123456.0`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},  // beyond 64 bits
      {"\"abc\"", "string \"abc\""},
      {R"("a\"b\\c")", R"(string "a\"b\\c")"},
      {R"("line\nnext\ttab\r\u0000")", R"(string "line\nnext\ttab\r\0")"},
      {R"("\u0007\u007f\u00ad")", R"(string "\u{7}\u{7f}\u{ad}")"},
      {R"("it's Zoë 😀")", R"(string "it's Zoë 😀")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason::found(parse(c.json)), c.found) << c.json;
}

// "Invalid type" means the wrong kind of JSON value, "invalid value" the right kind out of range:
// 9223372036854775808 is one more than an i64 holds. Nothing is converted, so 1.0 is no i64 and 0
// no boolean. A bad element fails the whole sequence with the element's own message and no index:
// ["a",null] answers just as null does for read_text.
TEST(Readers, ScalarsAndSequences) {
  struct {
    // Filled while the table is built, so every reader has run before the first comparison. Being
    // a std::string, it makes EXPECT_EQ compare characters and not addresses.
    std::string got;
    const char* expected;
  } cases[] = {
      {reason_of(read_text, "\"x\""), "ok"},
      {reason_of(read_text, "null"), "invalid type: null, expected a string"},
      {reason_of(read_text, "5"), "invalid type: integer `5`, expected a string"},
      {reason_of(read_text, "[\"x\"]"), "invalid type: sequence, expected a string"},
      {reason_of(read_boolean, "true"), "ok"},
      {reason_of(read_boolean, "5"), "invalid type: integer `5`, expected a boolean"},
      {reason_of(read_boolean, "\"true\""), "invalid type: string \"true\", expected a boolean"},
      {reason_of(read_boolean, "0"), "invalid type: integer `0`, expected a boolean"},
      {reason_of(read_i64, "-9223372036854775808"), "ok"},
      {reason_of(read_i64, "9223372036854775807"), "ok"},
      {reason_of(read_i64, "9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {reason_of(read_i64, "1.0"), "invalid type: floating point `1.0`, expected i64"},
      {reason_of(read_i64, "1e2"), "invalid type: floating point `100.0`, expected i64"},
      {reason_of(read_texts, "[]"), "ok"},
      {reason_of(read_texts, "[\"a\",\"b\"]"), "ok"},
      {reason_of(read_texts, "[\"a\",null]"), "invalid type: null, expected a string"},
      {reason_of(read_texts, "\"a\""), "invalid type: string \"a\", expected a sequence"},
      {reason_of(read_texts, "{}"), "invalid type: map, expected a sequence"},
      {reason_of(read_json_array, "[1,\"a\",null,{\"k\":[]}]"), "ok"},
      {reason_of(read_json_array, "{\"0\":1}"), "invalid type: map, expected a sequence"},
      {reason_of(read_json_array, "null"), "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Readers, JsonArrayKeepsNumberKinds) {
  auto r =
      read_json_array(parse(R"([1, -2, 2.5, 18446744073709551615, "t", null, {"k": 1, "k": 2}])"));
  ASSERT_TRUE(r.ok());
  const Json& a = r.value();
  EXPECT_TRUE(a[0].is_number_unsigned());
  // nlohmann's is_number_integer also holds for unsigned numbers; what this rules out for -2 is a
  // float.
  EXPECT_TRUE(a[1].is_number_integer());
  EXPECT_TRUE(a[2].is_number_float());
  // This is 2^64 - 1. A double has 53 significant bits and would have rounded it to 2^64, so
  // equality shows the number never passed through one.
  EXPECT_EQ(a[3].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  // nlohmann takes a list of pairs that start with a string as an object, so the expected value is
  // {"k":2} and not a nested array.
  EXPECT_EQ(a[6], Json({{"k", 2}}));  // a repeated key: the last one counts
}

// Each item must be a pair of SQL text and a parameter array. Too few elements are reported with
// the count found and the size wanted, while a third element gets the "fewer elements" wording.
// One bad item refuses the whole list, even after a good one.
TEST(Statements, TwoElementArrays) {
  struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"([])", "ok"},
      {R"([["SELECT 1", []], ["INSERT INTO t VALUES ?", [1]]])", "ok"},
      {R"({})", "invalid type: map, expected a sequence"},
      {R"(["SELECT 1"])", "invalid type: string \"SELECT 1\", expected a tuple of size 2"},
      {R"([[]])", "invalid length 0, expected a tuple of size 2"},
      {R"([["SELECT 1"]])", "invalid length 1, expected a tuple of size 2"},
      {R"([[5, []]])", "invalid type: integer `5`, expected a string"},
      {R"([["SELECT 1", null]])", "invalid type: null, expected a sequence"},
      {R"([["SELECT 1", [], 3]])", "invalid length 3, expected fewer elements in array"},
      {R"([["SELECT 1", []], "x"])", "invalid type: string \"x\", expected a tuple of size 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_of(read_statements, c.json), c.expected) << c.json;

  // The table sees only "ok" for accepted lists; this checks that the text and the parameters, 1.5
  // and "x", come through unchanged and in the same nesting.
  auto r = read_statements(parse(R"([["UPDATE t SET a = ?", [1.5, "x"]]])"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), Json::parse(R"([["UPDATE t SET a = ?", [1.5, "x"]]])"));
}

constexpr const char* kRecent = R"([{"id": 7, "label": "Design"}])";

// In the object form, unknown keys are ignored, names are case-sensitive and a repeated key is
// refused. Only status may be left out, yet an explicit null for it fails, so absent and null are
// not the same here. The array form has no names to tell what is missing and wants all five
// values. Recent entries follow the same two forms, with two values each.
TEST(TrayInfoRecord, ReadingRules) {
  struct {
    // A std::string, unlike in the other tables, because the kRecent case is joined at run time; a
    // const char* into that temporary would dangle once the table is built.
    std::string json;
    const char* expected;
  } cases[] = {
      {R"({"running": true, "tooltip": "T", "status": "S", "recent": [], "keepInTray": true})",
       "ok"},
      {R"({"running": true, "tooltip": "T", "recent": [], "keepInTray": false})", "ok"},
      {R"({"running": true, "tooltip": "T", "recent": [], "keepInTray": false, "other": null})",
       "ok"},
      {R"({"running": true, "tooltip": "T", "status": null, "recent": [], "keepInTray": true})",
       "invalid type: null, expected a string"},
      {R"({"tooltip": "T", "recent": [], "keepInTray": true})", "missing field `running`"},
      {R"({"running": true, "tooltip": "T", "recent": []})", "missing field `keepInTray`"},
      {R"({"Running": true, "tooltip": "T", "recent": [], "keepInTray": true})",
       "missing field `running`"},
      {R"({"running": true, "running": false, "tooltip": "T", "recent": [], "keepInTray": true})",
       "duplicate field `running`"},
      {R"({"running": 1, "tooltip": "T", "recent": [], "keepInTray": true})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"running": true, "tooltip": "T", "recent": {}, "keepInTray": true})",
       "invalid type: map, expected a sequence"},
      {R"("running")", "invalid type: string \"running\", expected struct TrayInfo"},
      {R"(null)", "invalid type: null, expected struct TrayInfo"},
      // The array form, values in field order.
      {R"([true, "T", "S", [], true])", "ok"},
      {R"([true, "T", "S", []])", "invalid length 4, expected struct TrayInfo with 5 elements"},
      {R"([true, "T", "S", [], true, 1])", "invalid length 6, expected fewer elements in array"},
      {R"([true, "T", null, [], true])", "invalid type: null, expected a string"},
      // Recent entries.
      {std::string(R"({"running": true, "tooltip": "T", "keepInTray": true, "recent": )") +
           kRecent + "}",
       "ok"},
      {R"([true, "T", "", [[-5, "Old"]], true])", "ok"},
      {R"([true, "T", "", [{"id": 1.0, "label": "x"}], true])",
       "invalid type: floating point `1.0`, expected i64"},
      {R"([true, "T", "", [{"id": 1e3, "label": "x"}], true])",
       "invalid type: floating point `1000.0`, expected i64"},
      {R"([true, "T", "", [{"id": 9223372036854775808, "label": "x"}], true])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([true, "T", "", [{"id": "1", "label": "x"}], true])",
       "invalid type: string \"1\", expected i64"},
      {R"([true, "T", "", [{"id": 1, "id": 2, "label": "x"}], true])", "duplicate field `id`"},
      {R"([true, "T", "", [{"id": 1}], true])", "missing field `label`"},
      {R"([true, "T", "", [[1]], true])",
       "invalid length 1, expected struct Recent with 2 elements"},
      {R"([true, "T", "", [[1, "x", 2]], true])",
       "invalid length 3, expected fewer elements in array"},
      {R"([true, "T", "", [null], true])", "invalid type: null, expected struct Recent"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_of(read_tray_info, c.json), c.expected) << c.json;
}

TEST(TrayInfoRecord, ObjectAndArrayFormsAgree) {
  // The keys are in reverse of the field order and status is absent, so this form depends on names
  // and on the default, where the array below depends on position alone.
  auto a = read_tray_info(parse(
      R"({"keepInTray": true, "recent": [{"label": "Design", "id": -5}], "tooltip": "T", "running": true})"));
  auto b = read_tray_info(parse(R"([true, "T", "", [[-5, "Design"]], true])"));
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // Taking the addresses is valid only after both ASSERTs above, since a failed result has no
  // value to point to.
  for (const TrayInfo* t : {&a.value(), &b.value()}) {
    EXPECT_TRUE(t->running);
    EXPECT_EQ(t->tooltip, "T");
    EXPECT_EQ(t->status, "");
    // Has to be fatal: the next lines index element 0.
    ASSERT_EQ(t->recent.size(), 1u);
    EXPECT_EQ(t->recent[0].id, -5);
    EXPECT_EQ(t->recent[0].label, "Design");
    EXPECT_TRUE(t->keepInTray);
  }
}

// Unlike status in TrayInfo, attachment may be absent or null, though a number is still refused.
// With a repeated key only the last value is looked at: the first "to", 1, would fail as a
// sequence. In the array form attachment keeps its place, so it is given as null there and not
// skipped.
TEST(MailDraftRecord, ReadingRules) {
  struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"({"to": ["a@x.org"], "cc": [], "subject": "S", "body": "B", "attachment": "/d/i.pdf", "extra": []})",
       "ok"},
      {R"({"to": [], "cc": [], "subject": "S", "body": "B", "attachment": null, "extra": []})",
       "ok"},
      {R"({"to": [], "cc": [], "subject": "S", "body": "B", "extra": []})", "ok"},
      {R"({"to": [], "cc": [], "subject": "S", "body": "B", "attachment": 3, "extra": []})",
       "invalid type: integer `3`, expected a string"},
      {R"({"to": [], "subject": "S", "body": "B", "extra": []})", "missing field `cc`"},
      {R"({"to": "a@x.org", "cc": [], "subject": "S", "body": "B", "extra": []})",
       "invalid type: string \"a@x.org\", expected a sequence"},
      // An ordinary object of the call: the last of a repeated key counts.
      {R"({"to": 1, "to": [], "cc": [], "subject": "S", "body": "B", "extra": []})", "ok"},
      {R"([[], [], "S", "B", null, []])", "ok"},
      {R"([[], [], "S", "B"])", "invalid length 4, expected struct MailDraft with 6 elements"},
      {R"("draft")", "invalid type: string \"draft\", expected struct MailDraft"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_of(read_mail_draft, c.json), c.expected) << c.json;
}

}  // namespace
}  // namespace tolvar
