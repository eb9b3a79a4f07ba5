// The real program under the test display: a second launch hands over to the first and exits 0,
// and the first keeps running with its window shown.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "program_harness.h"

namespace {

using namespace tolvar::harness;

TEST(SingleInstance, SecondLaunchHandsOverAndExitsZero) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  ProgramUser user("instance");
  pid_t first = user.launch();
  ASSERT_GT(first, 0);
  ASSERT_NE(wait_for_main_window(first, std::chrono::seconds(60)), 0u);

  // The arguments mean nothing.
  pid_t second = user.launch({"--anything", "x.csv"});
  EXPECT_EQ(wait_exit(second, std::chrono::seconds(15)), 0);
  EXPECT_EQ(wait_exit(first, std::chrono::seconds(0)), -1) << "the first instance must keep running";
  EXPECT_NE(wait_for_main_window(first, std::chrono::seconds(10)), 0u);

  kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first, std::chrono::seconds(10)), 0) << "a kill ends the program as quitting does";
}

}  // namespace
