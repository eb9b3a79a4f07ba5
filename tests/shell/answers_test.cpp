/*
 * Pins down when an answer is held back for a separate fetch. An answer of at least kLarge bytes
 * is kept, and the reply becomes a JSON object whose one member, "fetch", names a path; a shorter
 * one yields no reply and is not stored. take() removes what it hands out, and clear() drops
 * whatever was not taken.
 */
#include "shell/answers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace tolvar {
namespace {

std::string fetched_path(const std::string& reply) {
  const auto parsed = nlohmann::json::parse(reply);
  EXPECT_TRUE(parsed.is_object() && parsed.size() == 1) << reply;
  return parsed.at("fetch").get<std::string>();
}

TEST(AnswerStore, SmallAnswersCrossInTheReplyAndLargeOnesAreFetchedOnce) {
  AnswerStore store;
  static const struct {
    std::size_t size;
    bool kept;
  } cases[] = {{0, false}, {100, false}, {AnswerStore::kLarge - 1, false}, {AnswerStore::kLarge, true}, {AnswerStore::kLarge + 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string answer(c.size, 'x');
    const auto reply = store.keep(answer);
    ASSERT_EQ(reply.has_value(), c.kept);
    if (!c.kept) continue;
    const std::string path = fetched_path(*reply);
    EXPECT_EQ(path.rfind(AnswerStore::kPathPrefix, 0), 0u) << path;
    EXPECT_GT(path.size(), AnswerStore::kPathPrefix.size() + 16) << path;
    // The generated part must pass through a URL and a JSON string unescaped, so plain Base64 with
    // its +, / and = would fail here.
    EXPECT_EQ(path.find_first_of("+/=?#%\"\\", AnswerStore::kPathPrefix.size()), std::string::npos) << path;
    // The first fetch takes it whole; a second finds nothing.
    EXPECT_EQ(store.take(path), answer);
    EXPECT_EQ(store.take(path), std::nullopt);
  }
  EXPECT_EQ(store.size(), 0u);
}

TEST(AnswerStore, EachLargeAnswerHasAPathOfItsOwnAndANewPageDropsThemAll) {
  AnswerStore store;
  const std::string large(AnswerStore::kLarge, 'y');
  std::set<std::string> paths;
  // The text is the same four times, so a path derived from the content alone would collapse the
  // set to one.
  for (int i = 0; i < 4; ++i) paths.insert(fetched_path(*store.keep(large)));
  EXPECT_EQ(paths.size(), 4u);
  for (const char* other : {"/.answer/", "/.answer", "/index.html", ""}) EXPECT_EQ(store.take(other), std::nullopt) << other;
  store.clear();
  EXPECT_EQ(store.size(), 0u);
  for (const auto& path : paths) EXPECT_EQ(store.take(path), std::nullopt) << path;
}

}  // namespace
}  // namespace tolvar
