// Access tokens: made at random, stored only as salted slow hashes, checked
// against them, and forgotten once revoked.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "server/access/access_tokens.h"
#include "server/store/store.h"

namespace zentrel::server {
namespace {

namespace fs = std::filesystem;

// Holds no state of its own: each test makes its own tokens, and the one-time AccessTokensInit
// below runs before the first of them.
class AccessTokensTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(AccessTokensInit()); }
};

TEST_F(AccessTokensTest, TokensAreLongRandomAndUrlSafe) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string token = NewAccessToken();
    // ASSERT, not EXPECT: the loop below skips three characters on the strength of this prefix.
    ASSERT_EQ(token.rfind("zt_", 0), 0u) << token;
    // Each base64 character carries 6 bits, so 256 bits take 42.67 characters, rounded up to 43.
    EXPECT_EQ(token.size(), 3u + 43u) << token;  // 32 bytes in base64 without padding
    for (char c : token.substr(3)) {
      // The cast matters because isalnum is undefined for a negative char.
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << token;
    }
    seen.insert(token);
  }
  // The set drops duplicates, so a single repeated token would leave fewer than 50.
  EXPECT_EQ(seen.size(), 50u);
}

TEST_F(AccessTokensTest, HashesAreSaltedAndMatchOnlyTheirToken) {
  const std::string token = NewAccessToken();
  const std::string hash = HashAccessToken(token);
  const std::string again = HashAccessToken(token);
  ASSERT_FALSE(hash.empty());
  EXPECT_NE(hash, again);  // a salt of its own each time
  EXPECT_EQ(hash.find(token), std::string::npos);
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_TRUE(AccessTokenMatches(token, hash));
  EXPECT_TRUE(AccessTokenMatches(token, again));
  std::string changed = token;
  // Always a different token of the same length: a final 'A' becomes 'B', anything else becomes
  // 'A'.
  changed.back() = changed.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(AccessTokenMatches(changed, hash));
  EXPECT_FALSE(AccessTokenMatches("", hash));
  // A stored value that cannot be parsed as a hash has to count as no match.
  EXPECT_FALSE(AccessTokenMatches(token, "not a hash"));
  EXPECT_FALSE(AccessTokenMatches(std::string(10000, 'a'), hash));
}

TEST_F(AccessTokensTest, NamesAreShortWordsWithoutSpacesOrControls) {
  for (const char* good : {"panel", "rack-2", "ops.team_1", "A"})
    EXPECT_TRUE(ValidTokenName(good)) << good;
  for (const std::string& bad : {std::string(), std::string("two words"), std::string("a/b"),
                                 std::string("tab\t"), std::string(65, 'a'), std::string("x\n")}) {
    EXPECT_FALSE(ValidTokenName(bad)) << bad;
  }
}

TEST_F(AccessTokensTest, CheckerNamesTheTokenAndForgetsARevokedOne) {
  const fs::path folder =
      fs::temp_directory_path() /
      ("zentrel-tokens-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // Clears what a run that stopped before its own cleanup may have left under the same name.
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    std::string error;
    auto store = Store::Open((folder / "zentrel.db").string(), &error);
    ASSERT_NE(store, nullptr) << error;
    const std::string panel = NewAccessToken();
    const std::string ops = NewAccessToken();
    ASSERT_TRUE(store->AddToken({"panel", HashAccessToken(panel), 1}));
    ASSERT_TRUE(store->AddToken({"ops", HashAccessToken(ops), 2}));

    // Works on the store through a raw pointer; declared after it, so destroyed before it at the
    // end of the block.
    TokenChecker checker(store.get());
    EXPECT_EQ(checker.Check(panel), "panel");
    EXPECT_EQ(checker.Check(panel), "panel");  // now from memory
    EXPECT_EQ(checker.Check(ops), "ops");
    // Well formed but never stored: an empty name is the answer for no match.
    EXPECT_EQ(checker.Check(NewAccessToken()), "");
    EXPECT_EQ(checker.Check(""), "");

    ASSERT_TRUE(store->RevokeToken("panel"));
    checker.Forget();
    // This token matched twice above, so the earlier match must not outlive the revocation.
    EXPECT_EQ(checker.Check(panel), "");
    // Forgetting costs a valid token nothing, as its hash is still in the store to match against.
    EXPECT_EQ(checker.Check(ops), "ops");
  }
  // The block above has ended, so the store is destroyed before its folder is deleted.
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zentrel::server
