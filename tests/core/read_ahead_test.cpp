// The start's reads made ahead of the page, against real database files in a throw-away home.
#include "core/read_ahead.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tolvar {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDay = "2026-03-18";
constexpr const char* kTheme = "select value from settings where key = ?";

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvar-ahead-XXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
    file_ = home_ + "/data/app.tolvar.desktop/tolvar.db";
  }
  void TearDown() override { fs::remove_all(home_); }

  // A database at schema `version` whose theme is `theme`, written past the state under test as
  // the page of an earlier start left it.
  void make_database(int version, const std::string& theme) {
    auto c = open_database(file_);
    ASSERT_TRUE(c.ok()) << c.error();
    for (std::string sql : {std::string("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT)"),
                            "PRAGMA user_version = " + std::to_string(version)})
      ASSERT_TRUE(execute_statement(**c, sql, Json::array()).ok()) << sql;
    set_theme(**c, theme);
  }
  static void set_theme(Connection& c, const std::string& theme) {
    ASSERT_TRUE(execute_statement(c, "INSERT OR REPLACE INTO settings VALUES ('theme', ?)",
                                  Json::array({theme})).ok());
  }
  // The file changed behind the host's back: how a test tells an answer read ahead (the theme as
  // it was) from one read when asked (the theme as it is now).
  void change_theme_outside(const std::string& theme) {
    auto c = open_database(file_);
    ASSERT_TRUE(c.ok());
    set_theme(**c, theme);
  }
  static Json plan(int schema, Json reads, const std::string& day = kDay) {
    return Json{{"schema", schema}, {"days", Json::array({Json{{"day", day}, {"reads", reads}}})}};
  }
  static Json theme_read() { return Json::array({Json::array({kTheme, Json::array({"theme"})})}); }
  std::string theme_for(std::uint64_t load) {
    auto rows = db_all_json(db_, allowed_, kTheme, Json::array({"theme"}), load);
    EXPECT_TRUE(rows.ok()) << rows.error();
    return rows.ok() ? Json::parse(*rows).at(0).at("value").get<std::string>() : "";
  }

  std::string home_;
  std::string file_;
  DbState db_;
  Allowed allowed_;
};

TEST_F(ReadAheadTest, TheAnswerGoesOnceToThePageThatOpenedAndNeverToTheNext) {
  make_database(3, "dusk");
  ASSERT_TRUE(save_start_reads(plan(3, theme_read()).dump()).ok());
  ReadAhead ahead = read_ahead(db_, allowed_, kDay);
  EXPECT_EQ(ahead.answers, 1u) << ahead.skipped;
  change_theme_outside("light");

  ASSERT_TRUE(db_open(db_, file_, 1).ok());
  // Another statement, or the same one with other parameters, is read when asked.
  auto other = db_all_json(db_, allowed_, kTheme, Json::array({"backdrop"}), 1);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(*other, "[]");
  EXPECT_EQ(theme_for(1), "dusk");   // read ahead
  EXPECT_EQ(theme_for(1), "light");  // given once
}

TEST_F(ReadAheadTest, AReloadedPageReadsForItself) {
  make_database(3, "dusk");
  ASSERT_TRUE(save_start_reads(plan(3, theme_read()).dump()).ok());
  ASSERT_EQ(read_ahead(db_, allowed_, kDay).answers, 1u);
  change_theme_outside("light");
  ASSERT_TRUE(db_open(db_, file_, 1).ok());
  // The first page never asked; the page after it opens and asks for itself.
  ASSERT_TRUE(db_open(db_, file_, 2).ok());
  EXPECT_EQ(theme_for(2), "light");
}

TEST_F(ReadAheadTest, AWriteBeforeTheAskDropsTheAnswers) {
  make_database(3, "dusk");
  ASSERT_TRUE(save_start_reads(plan(3, theme_read()).dump()).ok());
  ASSERT_EQ(read_ahead(db_, allowed_, kDay).answers, 1u);
  ASSERT_TRUE(db_open(db_, file_, 1).ok());
  ASSERT_TRUE(db_run(db_, allowed_, "UPDATE settings SET value = 'dark'", Json::array(), 1).ok());
  EXPECT_EQ(theme_for(1), "dark");
}

TEST_F(ReadAheadTest, NothingIsReadAheadWhereThePlanDoesNotFitTheFile) {
  const Json write = Json::array({Json::array({"UPDATE settings SET value = 'dark'", Json::array()})});
  const Json broken = Json::array({Json::array({"select value from nowhere", Json::array()})});
  struct {
    const char* name;
    int file_schema;  // 0: no database file; -1: a damaged file
    Json plan;        // null: no plan saved
    const char* skipped;
  } cases[] = {
      {"a migration start", 2, plan(3, theme_read()), "another schema"},
      {"a newer file", 4, plan(3, theme_read()), "another schema"},
      {"a first start", 0, plan(3, theme_read()), "no file"},
      {"a damaged file", -1, plan(3, theme_read()), "not opened"},
      {"no plan", 3, nullptr, "no plan"},
      {"a plan of other days", 3, plan(3, theme_read(), "2026-03-17"), "no reads for today"},
      {"a statement that writes", 3, plan(3, write), "failed"},
      {"a statement that fails", 3, plan(3, broken), "failed"},
  };
  for (auto& c : cases) {
    TearDown();
    SetUp();
    if (c.file_schema > 0) make_database(c.file_schema, "dusk");
    if (c.file_schema < 0) {
      fs::create_directories(fs::path(file_).parent_path());
      std::ofstream(file_) << std::string(8192, 'x');
    }
    if (!c.plan.is_null()) ASSERT_TRUE(save_start_reads(c.plan.dump()).ok()) << c.name;
    ReadAhead ahead = read_ahead(db_, allowed_, kDay);
    EXPECT_EQ(ahead.answers, 0u) << c.name;
    EXPECT_EQ(ahead.skipped, c.skipped) << c.name;
    EXPECT_FALSE(db_.has_offer()) << c.name;
    if (c.file_schema > 0) {
      // The page goes on as without a plan: it opens, and reads what the file holds.
      change_theme_outside("light");
      ASSERT_TRUE(db_open(db_, file_, 1).ok()) << c.name;
      EXPECT_EQ(theme_for(1), "light") << c.name;
      auto rows = db_all(db_, allowed_, "SELECT value FROM settings", Json::array(), 1);
      ASSERT_TRUE(rows.ok());
      EXPECT_EQ(rows->size(), 1u) << c.name << ": nothing the plan held ran as a write";
    }
  }
}

TEST_F(ReadAheadTest, APageThatOpenedFirstIsNotOfferedTheLateReads) {
  make_database(3, "dusk");
  ASSERT_TRUE(save_start_reads(plan(3, theme_read()).dump()).ok());
  ASSERT_TRUE(db_open(db_, file_, 1).ok());
  change_theme_outside("light");
  EXPECT_EQ(read_ahead(db_, allowed_, kDay).skipped, "too late");
  EXPECT_EQ(theme_for(1), "light");
}

TEST_F(ReadAheadTest, ThePlanIsKeptPrivateAndOnlyInItsForm) {
  for (const char* bad : {"", "[]", R"({"schema": 1})", R"({"schema": 1, "days": [{"day": 1, "reads": []}]})",
                          R"({"schema": 1, "days": [{"day": "2026-03-18", "reads": [["select 1"]]}]})"})
    EXPECT_EQ(save_start_reads(bad).error(), "The start's reads are not in the expected form.") << bad;
  ASSERT_TRUE(save_start_reads(plan(3, theme_read()).dump()).ok());
  struct stat st {};
  ASSERT_EQ(::stat(start_reads_file()->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(*start_reads_file()).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace tolvar
