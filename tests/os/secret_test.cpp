/*
 * Seals texts and opens them again, first with fixed keys, then with the key kept for the user by
 * the Secret Service. Opening reports its outcome in Opened::failure, which tells damaged bytes
 * from a key that can't be used. The keyring tests run only if a probe seal succeeds in SetUp.
 */
#include "os/secret.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvar {
namespace {

// Parentheses pick the constructor taking a count and a character; braces could be read as a list
// of two characters.
const std::string kKeyA(kSealKeySize, 'a');
const std::string kKeyB(kSealKeySize, 'b');

TEST(SealWithKey, RoundTripsAnyBytes) {
  // The explicit length 10 keeps the bytes after the leading NUL; without it the string would be
  // empty.
  for (const std::string& plain :
       {std::string(), std::string("x"), std::string("/home/u/Sync\n{\"a\":\n1}"),
        std::string("\0\xff\x80 binary", 10), std::string(100000, 'z')}) {
    auto sealed = seal_with_key(kKeyA, plain);
    ASSERT_TRUE(sealed) << sealed.error();
    // Short texts are left out: an empty string is found in any string, and a single byte can turn
    // up by chance.
    if (plain.size() > 8) {
      EXPECT_EQ(sealed->find(plain), std::string::npos) << "clear text inside the sealed bytes";
    }
    Opened opened = open_with_key(kKeyA, *sealed);
    ASSERT_EQ(opened.failure, OpenFailure::none);
    EXPECT_EQ(opened.plain, plain);
  }
}

TEST(SealWithKey, SameTextSealsDifferentlyEachTime) {
  auto one = seal_with_key(kKeyA, "secret");
  auto two = seal_with_key(kKeyA, "secret");
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);  // a fresh nonce each time
}

TEST(SealWithKey, AnotherKeyOrAnyChangedByteIsDamaged) {
  auto sealed = seal_with_key(kKeyA, "the sync record");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(open_with_key(kKeyB, *sealed).failure, OpenFailure::damaged);

  for (std::size_t i = 0; i < sealed->size(); ++i) {
    std::string changed = *sealed;
    // Flipping one bit guarantees that the byte differs from the original, whatever its value.
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    Opened opened = open_with_key(kKeyA, changed);
    EXPECT_EQ(opened.failure, OpenFailure::damaged) << "byte " << i;
    EXPECT_TRUE(opened.plain.empty()) << "byte " << i;
  }
  // The cuts run from nothing at all to just one byte short.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{31}, sealed->size() - 1})
    EXPECT_EQ(open_with_key(kKeyA, sealed->substr(0, cut)).failure, OpenFailure::damaged)
        << "cut to " << cut;
  EXPECT_EQ(open_with_key(kKeyA, *sealed + "x").failure, OpenFailure::damaged);
}

TEST(SealWithKey, RefusesAKeyOfTheWrongSize) {
  EXPECT_FALSE(seal_with_key("short", "x"));
  auto sealed = seal_with_key(kKeyA, "x");
  ASSERT_TRUE(sealed);
  // A key one byte short gives unavailable, not damaged, because the sealed bytes themselves are
  // intact.
  EXPECT_EQ(open_with_key(kKeyA.substr(1), *sealed).failure, OpenFailure::unavailable);
}

// The keyring tests need a Secret Service (make test runs one in a private D-Bus session).
class UserKey : public ::testing::Test {
 protected:
  void SetUp() override {
    set_key_collection("session");
    auto probe = seal_for_user("probe");
    // Skipping in SetUp also keeps the test body from running.
    if (!probe) GTEST_SKIP() << "No Secret Service reachable: " << probe.error();
  }
};

TEST_F(UserKey, SealsAndOpensWithTheStoredKey) {
  auto first = seal_for_user("first");
  auto second = seal_for_user("second");
  ASSERT_TRUE(first && second);
  // Both seals used the one stored key.
  Opened a = open_for_user(*first);
  Opened b = open_for_user(*second);
  ASSERT_EQ(a.failure, OpenFailure::none) << a.reason;
  ASSERT_EQ(b.failure, OpenFailure::none) << b.reason;
  EXPECT_EQ(a.plain, "first");
  EXPECT_EQ(b.plain, "second");
}

TEST_F(UserKey, ARecordSealedElsewhereIsDamaged) {
  auto foreign = seal_with_key(kKeyB, "from another user");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(open_for_user(*foreign).failure, OpenFailure::damaged);
}

}  // namespace
}  // namespace tolvar
