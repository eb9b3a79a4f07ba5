// The SQL bridge's values in JSON: parameters bound by position and rows written as JSON text,
// on statements of an in-memory database.
#include "core/db_json.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tolvar {
namespace {

// GoogleTest builds a new fixture for each test, so each has an empty database of its own and no
// table or setting carries over.
class DbJsonTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  // sqlite3_close refuses with SQLITE_BUSY while a statement is still open, so rows must finalize
  // its own before it returns. A null handle is a harmless no-op.
  void TearDown() override { sqlite3_close(db_); }

  // The rows of `sql` with `params` bound, or the binding's failure.
  Result<std::string> rows(const std::string& sql, const Json& params = Json::array()) {
    sqlite3_stmt* raw = nullptr;
    // With no tail pointer asked for, only the first statement in the text is prepared. If
    // preparing fails, raw stays null and the helper goes on as with an empty statement, after
    // recording the failure.
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    // Owns the statement from here on, so the early return after a failed binding finalizes it
    // too.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    Status bound = bind_json_params(db_, stmt.get(), params);
    if (!bound) return Result<std::string>::fail(bound.error());
    std::string out;
    // SQLITE_DONE shows that the rows were stepped to their end; an error part-way would leave
    // another code.
    EXPECT_EQ(append_rows_json(out, stmt.get()), SQLITE_DONE) << sql;
    return out;
  }
  std::string error_of(const Result<std::string>& r) { return r.ok() ? "(ok)" : r.error(); }

  sqlite3* db_ = nullptr;
};

// The number needed is the highest parameter index, not the count of placeholders: ?3 alone needs
// 3. A question mark inside a string literal is none. With too many values, the count reported
// stops at the first surplus one, so three values for one placeholder say "Got 2, needed 1"; with
// too few it is the number given.
TEST_F(DbJsonTest, ParameterCounts) {
  struct {
    const char* sql;
    Json params;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"SELECT 'a ? b' AS x", Json::array({1}),
       "Wrong number of parameters passed to query. Got 1, needed 0"},
      {"SELECT ? AS x", Json::array({1, 2, 3}),
       "Wrong number of parameters passed to query. Got 2, needed 1"},
      {"SELECT ?, ? AS x", Json::array({1}),
       "Wrong number of parameters passed to query. Got 1, needed 2"},
      {"SELECT ?3 AS x", Json::array({1, 2}),
       "Wrong number of parameters passed to query. Got 2, needed 3"},
      {"SELECT ?3 AS x", Json::array({1, 2, 3}), nullptr},
      {"SELECT :a AS x, @b AS y, $c AS z", Json::array({1, 2, 3}), nullptr},
      {"SELECT 1 AS x", Json::array(), nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(rows(c.sql, c.params)), c.error != nullptr ? c.error : "(ok)") << c.sql;
  // Named parameters are reached by position.
  EXPECT_EQ(*rows("SELECT :a AS x, @b AS y", Json::array({1, 2})), R"([{"x":1,"y":2}])");
  // No statement takes no parameter.
  EXPECT_TRUE(bind_json_params(db_, nullptr, Json::array()).ok());
  EXPECT_EQ(bind_json_params(db_, nullptr, Json::array({1})).error(),
            "Wrong number of parameters passed to query. Got 1, needed 0");
}

// Integers that fit 64 signed bits stay integers; 9223372036854775808 is one too large and becomes
// a real, losing digits. Arrays and objects are bound as compact JSON text, by then with sorted
// keys and the last of a repeated key: {"b":1,"a":[2.0,null],"b":3} is stored as
// {"a":[2.0,null],"b":3}.
TEST_F(DbJsonTest, JsonValuesBindByType) {
  struct {
    const char* json;
    const char* type;
    const char* value;  // JSON text of the column as read back
  } cases[] = {
      {"null", "null", "null"},
      {"true", "integer", "1"},
      {"false", "integer", "0"},
      {"-5", "integer", "-5"},
      {"9223372036854775807", "integer", "9223372036854775807"},
      {"-9223372036854775808", "integer", "-9223372036854775808"},
      {"9223372036854775808", "real", "9.223372036854776e+18"},
      {"18446744073709551615", "real", "1.8446744073709552e+19"},
      {"2.0", "real", "2.0"},
      {"123456789012345678901234567890", "real", "1.2345678901234568e+29"},
      {"0.1", "real", "0.1"},
      {"\"caf\\u00e9\"", "text", "\"caf\\u00e9\""},
      {"[1,2]", "text", "\"[1,2]\""},
      {"{\"b\":1,\"a\":[2.0,null],\"b\":3}", "text", "\"{\\\"a\\\":[2.0,null],\\\"b\\\":3}\""},
  };
  for (const auto& c : cases) {
    // The value is bound twice, once for typeof and once to be read back.
    Json params = Json::array({Json::parse(c.json), Json::parse(c.json)});
    auto read = rows("SELECT typeof(?) AS t, ? AS v", params);
    ASSERT_TRUE(read.ok()) << c.json << ": " << read.error();
    EXPECT_EQ(Json::parse(*read)[0]["t"], c.type) << c.json;
    // Compared as parsed values, so an escaped and a literal é are equal. So are 2 and 2.0 in
    // nlohmann, which is why the typeof column has to prove the storage class.
    EXPECT_EQ(Json::parse(*read)[0]["v"], Json::parse(c.value)) << c.json;
  }
}

// A row is an object with its keys in byte order: B (0x42), _ (0x5F), a (0x61). When columns share
// a name the last one wins. Blobs become arrays of byte values and infinities null, as JSON has no
// number for them. In the ill-formed text, E2 82 is one cut-off character and gives one U+FFFD,
// while in ED A0 80 no byte can continue the one before, which gives three.
TEST_F(DbJsonTest, RowShapes) {
  struct {
    const char* sql;
    const char* json;  // exact answer text
  } cases[] = {
      {"SELECT 1 AS b, 2 AS a", R"([{"a":2,"b":1}])"},
      {"SELECT 1 AS x, 2 AS x", R"([{"x":2}])"},
      {"SELECT 1 AS x, 2 AS y, 3 AS x", R"([{"x":3,"y":2}])"},
      {"SELECT 1 AS B, 2 AS a, 3 AS _", R"([{"B":1,"_":3,"a":2}])"},  // bytes, not letters
      {"SELECT X'00FF' AS b, X'' AS e", R"([{"b":[0,255],"e":[]}])"},
      {"SELECT 1e308 * 10 AS big, -1e308 * 10 AS small", R"([{"big":null,"small":null}])"},
      {"SELECT 2.0 AS r, 0.5 AS h, -9223372036854775808 AS i, NULL AS n",
       R"([{"h":0.5,"i":-9223372036854775808,"n":null,"r":2.0}])"},
      {"SELECT 'a\"b\\c' || char(10, 9, 1, 127) AS s", R"([{"s":"a\"b\\c\n\t\u0001)" "\x7f" R"("}])"},
      {"SELECT 'é€😀' AS s", "[{\"s\":\"é€😀\"}]"},
      // Ill-formed UTF-8: each maximal ill-formed part becomes one U+FFFD.
      {"SELECT CAST(X'61FF62' AS TEXT) AS s", "[{\"s\":\"a\uFFFDb\"}]"},
      {"SELECT CAST(X'E282' AS TEXT) AS s", "[{\"s\":\"\uFFFD\"}]"},
      {"SELECT CAST(X'E28241' AS TEXT) AS s", "[{\"s\":\"\uFFFDA\"}]"},
      {"SELECT CAST(X'C0AF' AS TEXT) AS s", "[{\"s\":\"\uFFFD\uFFFD\"}]"},
      {"SELECT CAST(X'EDA080' AS TEXT) AS s", "[{\"s\":\"\uFFFD\uFFFD\uFFFD\"}]"},
      {"SELECT CAST(X'F4908080' AS TEXT) AS s", "[{\"s\":\"\uFFFD\uFFFD\uFFFD\uFFFD\"}]"},
      {"SELECT '' AS s, 1 AS \"q\"\"n\"", R"([{"q\"n":1,"s":""}])"},
      {"SELECT 1 AS x WHERE 0", "[]"},
      {"SELECT value AS v FROM json_each('[1,2,3]')", R"([{"v":1},{"v":2},{"v":3}])"},
  };
  for (const auto& c : cases) {
    auto read = rows(c.sql);
    ASSERT_TRUE(read.ok()) << c.sql << ": " << read.error();
    // Compares the raw text, so key order, escapes and the .0 of a whole real count as well.
    EXPECT_EQ(*read, c.json) << c.sql;
    EXPECT_TRUE(Json::accept(*read)) << c.sql;
  }
  // No statement has no rows.
  std::string none;
  // Even without a statement both brackets are written, so the caller gets a valid empty array and
  // not an empty string.
  EXPECT_EQ(append_rows_json(none, nullptr), SQLITE_DONE);
  EXPECT_EQ(none, "[]");
}

}  // namespace
}  // namespace tolvar
