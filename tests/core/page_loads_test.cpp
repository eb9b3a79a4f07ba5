// The page's loads: which document's token names which load, and which calls may run.
#include "core/page_loads.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvar {
namespace {

TEST(PageLoads, AMessageIsACallOfTheLiveLoadOnlyWhenItsDocumentIsTheLiveOne) {
  PageLoads loads;
  const std::string first = loads.mint();
  // The first document exists only once its load commits.
  EXPECT_EQ(loads.receive(first, "db_open"), std::nullopt);
  ASSERT_EQ(loads.commit(), 1u);
  EXPECT_EQ(loads.receive(first, "db_open"), 1u);

  // A navigation replaced by a later one before it committed made no document.
  const std::string abandoned = loads.mint();
  const std::string second = loads.mint();
  ASSERT_EQ(loads.commit(), 2u);
  EXPECT_NE(first, second);
  EXPECT_NE(abandoned, second);

  const struct {
    const char* what;
    std::string token;
    std::optional<std::uint64_t> load;
  } cases[] = {
      {"the live document's", second, 2u},
      {"the reloaded document's", first, std::nullopt},
      {"a navigation's that never committed", abandoned, std::nullopt},
      {"none", "", std::nullopt},
      {"one never minted", "AAAAAAAAAAAAAAAAAAAAAA==", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loads.receive(c.token, "db_run"), c.load) << c.what;
}

// A load committed without a minted token (no navigation asked for one) is known by no token:
// a message without one is refused all the same.
TEST(PageLoads, AnEmptyTokenNamesNoLoad) {
  PageLoads loads;
  ASSERT_EQ(loads.commit(), 1u);
  EXPECT_EQ(loads.receive("", "db_run"), std::nullopt);
  EXPECT_TRUE(loads.admits(1, "db_run"));
}

TEST(PageLoads, OnlyTheLiveLoadIsAdmitted) {
  PageLoads loads;
  // Before the first commit, and outside a window, calls carry load 0.
  EXPECT_EQ(loads.live(), 0u);
  EXPECT_TRUE(loads.admits(0, "db_path"));
  loads.mint();
  loads.commit();
  loads.mint();
  loads.commit();
  ASSERT_EQ(loads.live(), 2u);
  const struct {
    std::uint64_t load;
    bool admitted;
  } cases[] = {{0, false}, {1, false}, {2, true}, {3, false}};
  for (const auto& c : cases) EXPECT_EQ(loads.admits(c.load, "statement"), c.admitted) << c.load;
}

}  // namespace
}  // namespace tolvar
