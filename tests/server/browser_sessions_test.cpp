// The browser sessions' own rules, without the API: random ids and CSRF
// values, the bound on their number, their time limits, the cookie's text.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server/access/access_tokens.h"
#include "server/access/browser_sessions.h"

namespace zentrel::server {
namespace {

class BrowserSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AccessTokensInit());
    // Made once the crypto library has started: it draws its key.
    made_ = std::make_unique<BrowserSessions>();
    made_->SetClock([this] { return now_; });
    sessions_ = made_.get();
  }
  std::unique_ptr<BrowserSessions> made_;
  BrowserSessions* sessions_ = nullptr;
  BrowserSessions::Clock::time_point now_{};
};

bool IsBase64Url(const std::string& text) {
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

TEST_F(BrowserSessionsTest, IdsAndCsrfValuesAreRandomAndFoundByTheIdAlone) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const BrowserSession made = sessions_->Create("panel", "hash");
    // 32 bytes as base64url without padding.
    EXPECT_EQ(made.id.size(), 43u);
    EXPECT_EQ(made.csrf.size(), 43u);
    EXPECT_TRUE(IsBase64Url(made.id) && IsBase64Url(made.csrf));
    EXPECT_TRUE(seen.insert(made.id).second);
    EXPECT_TRUE(seen.insert(made.csrf).second);
    BrowserSession found;
    ASSERT_TRUE(sessions_->Find(made.id, &found));
    EXPECT_EQ(found.csrf, made.csrf);
    EXPECT_EQ(found.token, "panel");
    EXPECT_EQ(found.tokenHash, "hash");
    EXPECT_FALSE(sessions_->Find(made.csrf, &found));
  }
  BrowserSession found;
  EXPECT_FALSE(sessions_->Find("", &found));
  EXPECT_FALSE(sessions_->Find(std::string(100, 'a'), &found));
}

// Taken by as many tokens as fill it, each at its own bound.
TEST_F(BrowserSessionsTest, TheOldestEndsWhenTheyAreAllTaken) {
  static_assert(kMaxBrowserSessions % kMaxSessionsPerToken == 0);
  const size_t tokens = kMaxBrowserSessions / kMaxSessionsPerToken;
  auto tokenOf = [&](size_t i) { return "t" + std::to_string(i % tokens); };
  const BrowserSession first = sessions_->Create(tokenOf(0), "h");
  now_ += std::chrono::seconds(1);
  const BrowserSession second = sessions_->Create(tokenOf(1), "h");
  for (size_t i = 2; i < kMaxBrowserSessions; ++i) {
    now_ += std::chrono::seconds(1);
    sessions_->Create(tokenOf(i), "h");
  }
  EXPECT_EQ(sessions_->Count(), kMaxBrowserSessions);
  BrowserSession found;
  // Using the first does not make it younger: age counts from sign-in.
  ASSERT_TRUE(sessions_->Find(first.id, &found));
  sessions_->Create("late", "h");
  EXPECT_EQ(sessions_->Count(), kMaxBrowserSessions);
  EXPECT_FALSE(sessions_->Find(first.id, &found));
  EXPECT_TRUE(sessions_->Find(second.id, &found));
}

// One token signing in again and again (a script, or whoever holds a copy
// of it) ends its own oldest sessions, never another token's.
TEST_F(BrowserSessionsTest, ATokenAtItsBoundEndsOnlyItsOwnOldest) {
  const BrowserSession other = sessions_->Create("panel", "h1");
  std::vector<BrowserSession> own;
  for (size_t i = 0; i < kMaxBrowserSessions + 10; ++i) {
    now_ += std::chrono::milliseconds(1);
    own.push_back(sessions_->Create("script", "h2"));
  }
  BrowserSession found;
  EXPECT_TRUE(sessions_->Find(other.id, &found));
  EXPECT_EQ(sessions_->Count(), kMaxSessionsPerToken + 1);
  // Its newest are those that last.
  for (size_t i = 0; i < own.size(); ++i) {
    EXPECT_EQ(sessions_->Find(own[i].id, &found), i >= own.size() - kMaxSessionsPerToken) << i;
  }
}

TEST_F(BrowserSessionsTest, SessionsEndWhenIdleOrOld) {
  const BrowserSession idle = sessions_->Create("a", "h");
  const BrowserSession busy = sessions_->Create("a", "h");
  BrowserSession found;
  // Used within 12 hours each time, one lasts; the other, left alone,
  // ends at 12.
  now_ += std::chrono::hours(11);
  ASSERT_TRUE(sessions_->Find(busy.id, &found));
  now_ += std::chrono::hours(1);
  EXPECT_FALSE(sessions_->Find(idle.id, &found));
  while (now_ < BrowserSessions::Clock::time_point{} + kSessionLifetime - std::chrono::hours(10)) {
    now_ += std::chrono::hours(10);
    ASSERT_TRUE(sessions_->Find(busy.id, &found));
  }
  // However busy, a session ends after seven days.
  now_ = BrowserSessions::Clock::time_point{} + kSessionLifetime;
  EXPECT_FALSE(sessions_->Find(busy.id, &found));
  EXPECT_EQ(sessions_->Count(), 0u);
}

TEST_F(BrowserSessionsTest, EndedSessionsAreGone) {
  const BrowserSession made = sessions_->Create("a", "h");
  sessions_->End(made.id);
  BrowserSession found;
  EXPECT_FALSE(sessions_->Find(made.id, &found));
}

TEST(SessionCookie, TextAndParsing) {
  EXPECT_EQ(SessionCookie("ID", false), "zentrel_session=ID; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(SessionCookie("ID", true),
            "zentrel_session=ID; Path=/; HttpOnly; SameSite=Strict; Secure");
  EXPECT_NE(ClearedSessionCookie(false).find("zentrel_session=; Path=/; Max-Age=0"),
            std::string::npos);
  EXPECT_NE(ClearedSessionCookie(true).find("; Secure"), std::string::npos);

  struct Case {
    const char* header;
    const char* value;
  };
  const Case cases[] = {
      {"zentrel_session=abc", "abc"},
      {"theme=dark; zentrel_session=abc", "abc"},
      {"zentrel_session=abc; theme=dark", "abc"},
      {"other_zentrel_session=abc", ""},
      {"zentrel_sessions=abc", ""},
      {"", ""},
      {"zentrel_session", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SessionCookieOf(c.header), c.value) << c.header;

  EXPECT_TRUE(CsrfMatches("abc", "abc"));
  EXPECT_FALSE(CsrfMatches("abd", "abc"));
  EXPECT_FALSE(CsrfMatches("ab", "abc"));
  EXPECT_FALSE(CsrfMatches("", ""));
}

}  // namespace
}  // namespace zentrel::server
