// Screening of the page's SQL: a table of the shapes that matter, and token soups checked against
// what SQLite itself compiles.
#include "core/sql_guard.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

namespace tolvar {
namespace {

constexpr const char* kAttach = "Tolvar does not attach other databases.";
constexpr const char* kTarget = "A backup needs a target file.";
constexpr const char* kOk = "(ok)";

class SqlGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { allow_folder(allowed_, "/home/me/Documents/Tolvar"); }
  std::string screen(const std::string& sql, const Json& params) {
    Status s = sql_guard(sql, params, allowed_);
    return s.ok() ? kOk : s.error();
  }
  Allowed allowed_;
};

TEST_F(SqlGuardTest, AttachAndDetachOnlyOutsideQuotesAndComments) {
  struct {
    const char* sql;
    const char* answer;
  } cases[] = {
      {"SELECT 'attach' AS x", kOk},
      {"SELECT \"ATTACH\" FROM t", kOk},
      {"SELECT [detach], `Detach` FROM t", kOk},
      {"SELECT 'it''s' || 'attach'", kOk},
      {"SELECT 1 -- attach 'x' AS y", kOk},
      {"SELECT 1 /* detach x */", kOk},
      {"SELECT 1 /* attach, never closed", kOk},
      {"SELECT 'attach, never closed", kOk},
      {"SELECT attachment, detached FROM t", kOk},
      {"SELECT attaché", kOk},  // é is a letter: one word
      {"ATTACH 'other.db' AS other", kAttach},
      {"attach ? as other", kAttach},
      {"AtTaCh DATABASE ? AS o", kAttach},
      {"DETACH other", kAttach},
      {"detach database other", kAttach},
      {"SELECT 1; ATTACH ? AS o", kAttach},
      {"/* x */ATTACH ? AS o", kAttach},
      {"SELECT 1 --x\nattach ? AS o", kAttach},
      {"'a'ATTACH'b'", kAttach},
      {"SELECT 'it''s' attach", kAttach},
      {"x:attach", kAttach},
      {"SELECT attach€", kAttach},  // € is not a letter: it ends the word
      {"ATTACH ? AS o; VACUUM INTO ?", kAttach},
  };
  for (const auto& c : cases) EXPECT_EQ(screen(c.sql, Json::array()), c.answer) << c.sql;
}

TEST_F(SqlGuardTest, VacuumOnlyIntoAnAllowedFile) {
  const std::string inside = "/home/me/Documents/Tolvar/Backups/b.db";
  const std::string outside = "/home/me/b.db";
  struct {
    const char* sql;
    Json params;
    std::string answer;
  } cases[] = {
      {"VACUUM INTO ?", Json::array({inside}), kOk},
      {"vacuum into ?;", Json::array({inside}), kOk},
      {"  /* backup */ Vacuum\nInto ? -- now", Json::array({inside}), kOk},
      {"VACUUM INTO ?", Json::array({outside}),
       "Tolvar can't use /home/me/b.db. Pick it with the file dialog first."},
      {"VACUUM INTO ?", Json::array({"../b.db"}),
       "Tolvar can't use ../b.db. Pick it with the file dialog first."},
      {"VACUUM INTO ?", Json::array({42}), kTarget},
      {"VACUUM INTO ?", Json::array({inside, inside}), kTarget},
      {"VACUUM INTO ?", Json::array(), kTarget},
      {"VACUUM", Json::array(), kTarget},
      {"vacuum;", Json::array(), kTarget},
      {"VACUUM INTO 'b.db'", Json::array(), kTarget},
      {"VACUUM main INTO ?", Json::array({inside}), kTarget},
      {"VACUUM INTO ?1", Json::array({inside}), kTarget},
      {"VACUUM INTO :file", Json::array({inside}), kTarget},
      {"VACUUM INTO ?; SELECT 1", Json::array({inside}), kTarget},
      {"SELECT 1; VACUUM", Json::array(), kTarget},
      {"VACUUM INTO ? ''", Json::array({inside}), kTarget},
      {"SELECT 'vacuum' AS v, [vacuum]", Json::array(), kOk},
      {"SELECT vacuuming FROM t", Json::array(), kOk},
  };
  for (const auto& c : cases) EXPECT_EQ(screen(c.sql, c.params), c.answer) << c.sql;
}

// The oracle is SQLite. Whatever the guard lets through must not compile into an ATTACH or
// DETACH (seen by the authorizer) in any of its statements, nor into a VACUUM (seen in EXPLAIN)
// that the bridge would step, other than VACUUM INTO one plain "?". The bridge steps only the first
// statement, and only when its parameter count equals the number of values: that check is what
// stops "VACUUM; INTO ?", whose words alone match the allowed form.
struct Compiled {
  bool attach = false;
  bool vacuum_runs = false;        // the first statement is a VACUUM the bridge would step
  bool plain_vacuum_into = false;  // ... with exactly one anonymous parameter
};

int authorizer(void* seen, int action, const char*, const char*, const char*, const char*) {
  if (action == SQLITE_ATTACH || action == SQLITE_DETACH) *static_cast<bool*>(seen) = true;
  return SQLITE_OK;
}

bool has_vacuum_op(sqlite3* db, const std::string& one) {
  sqlite3_stmt* explain = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db, ("EXPLAIN " + one).c_str(), -1, &explain, nullptr) == SQLITE_OK) {
    while (sqlite3_step(explain) == SQLITE_ROW) {
      const auto* op = reinterpret_cast<const char*>(sqlite3_column_text(explain, 1));
      if (op != nullptr && std::string(op) == "Vacuum") found = true;
    }
  }
  sqlite3_finalize(explain);
  return found;
}

Compiled compile(sqlite3* db, const std::string& text, size_t values) {
  Compiled out;
  sqlite3_set_authorizer(db, authorizer, &out.attach);
  const char* sql = text.c_str();
  const char* end = sql + text.size();
  bool first = true;
  while (sql < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql, static_cast<int>(end - sql), &stmt, &tail) != SQLITE_OK) break;
    std::string one(sql, tail);
    sql = tail;
    if (stmt == nullptr) continue;
    int params = sqlite3_bind_parameter_count(stmt);
    bool anonymous = params == 1 && sqlite3_bind_parameter_name(stmt, 1) == nullptr;
    sqlite3_finalize(stmt);
    if (first && static_cast<size_t>(params) == values && has_vacuum_op(db, one)) {
      out.vacuum_runs = true;
      out.plain_vacuum_into = anonymous;
    }
    first = false;
  }
  sqlite3_set_authorizer(db, nullptr, nullptr);
  return out;
}

TEST_F(SqlGuardTest, TokenSoupsNeverSmuggleAttachOrVacuum) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(attachment, x)", nullptr, nullptr, nullptr), SQLITE_OK);

  const std::vector<std::string> words = {
      "ATTACH", "attach", "AtTaCh", "DETACH", "detach", "DATABASE", "AS", "o", "VACUUM",
      "vacuum", "Vacuum", "INTO", "into", "main", "SELECT", "1", "x", "FROM", "t", "attachment",
      "'o.db'", "\"attach\"", "[detach]", "`vacuum`", "'it''s'", "?", "?1", ":p", "$p", "@p",
      ";", ",", "(", ")", "-- attach\n", "/* vacuum */", "/*", "--", "'", "\"", "[", "`",
      "é", "€", "attaché", "x'00'", "*", "-", "/", "\\"};
  // A narrow vocabulary, so that the one allowed form and its near misses come up often too.
  const std::vector<std::string> narrow = {"VACUUM", "into", "?", "?", "main", ";", "-- x\n",
                                           "/* ? */", "'?'", "ATTACH", "AS", "o"};
  const std::vector<std::string> gaps = {" ", "", "\n", "/**/", "\t", "  "};
  const std::string inside = "/home/me/Documents/Tolvar/b.db";
  const std::vector<Json> param_sets = {Json::array(), Json::array({inside}), Json::array({1}),
                                        Json::array({inside, inside}),
                                        Json::array({"/etc/b.db"})};

  std::mt19937 rng(20240601);
  int dangerous_compiled = 0, refused_dangerous = 0, vacuum_passed = 0;
  for (int round = 0; round < 100000; ++round) {
    std::string sql;
    const auto& vocabulary = round % 2 == 0 ? narrow : words;
    int n = 1 + static_cast<int>(rng() % (round % 2 == 0 ? 4 : 8));
    for (int k = 0; k < n; ++k) {
      if (k != 0) sql += gaps[rng() % gaps.size()];
      sql += vocabulary[rng() % vocabulary.size()];
    }
    const Json& params = param_sets[rng() % param_sets.size()];
    Status screened = sql_guard(sql, params, allowed_);
    Compiled c = compile(db, sql, params.size());
    if (c.attach || c.vacuum_runs) {
      ++dangerous_compiled;
      if (!screened.ok()) ++refused_dangerous;
    }
    if (!screened.ok()) continue;
    ASSERT_FALSE(c.attach) << "let through: " << sql;
    if (c.vacuum_runs) {
      ASSERT_TRUE(c.plain_vacuum_into) << "let through: " << sql;
      ASSERT_TRUE(params.size() == 1 && params[0] == inside) << "let through: " << sql;
      ++vacuum_passed;
    }
  }
  sqlite3_close(db);
  // The soups must reach the dangerous shapes often, or the test proves nothing.
  EXPECT_GT(dangerous_compiled, 1000);
  EXPECT_GT(refused_dangerous, 1000);
  EXPECT_GT(vacuum_passed, 0);
}

}  // namespace
}  // namespace tolvar
