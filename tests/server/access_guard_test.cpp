// Who gets in: the bearer token checked, and refused credentials of every
// shape slowed per client address, the refusals events (one a minute per
// address at most), without locking out a token already seen to be good.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "server/access/access_guard.h"
#include "server/store/event_log.h"

namespace zentrel::server {
namespace {

namespace fs = std::filesystem;

class AccessGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AccessTokensInit());
    folder_ = fs::temp_directory_path() /
              ("zentrel-guard-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    std::string error;
    store_ = Store::Open((folder_ / "zentrel.db").string(), &error);
    ASSERT_TRUE(store_) << error;
    good_ = NewAccessToken();
    ASSERT_TRUE(store_->AddToken(StoredToken{"panel", HashAccessToken(good_), 1}));
    events_ = std::make_unique<EventLog>(store_.get(), nullptr);
    checker_ = std::make_unique<TokenChecker>(store_.get());
  }
  void TearDown() override {
    events_.reset();
    store_.reset();
    fs::remove_all(folder_);
  }

  int Refusals() {
    int count = 0;
    for (const StoredEvent& event : store_->Events(0, 1000))
      count += event.what == kEventAccessRefused;
    return count;
  }

  fs::path folder_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<EventLog> events_;
  std::unique_ptr<TokenChecker> checker_;
  std::string good_;
};

TEST_F(AccessGuardTest, AWrongTokenMakesItsAddressWaitAndIsAnEvent) {
  AccessGuard guard(checker_.get(), events_.get(), std::chrono::minutes(1));
  const std::string wrong = "Bearer " + NewAccessToken();

  AccessDecision first = guard.Check(wrong, "10.0.0.5");
  EXPECT_EQ(first.status, 401);
  EXPECT_EQ(Refusals(), 1);

  // During the wait even the good token, not yet seen, is not checked.
  for (const std::string& attempt : {wrong, "Bearer " + good_}) {
    AccessDecision waiting = guard.Check(attempt, "10.0.0.5");
    EXPECT_EQ(waiting.status, 429);
    EXPECT_GT(waiting.retryAfterSeconds, 0);
    EXPECT_LE(waiting.retryAfterSeconds, 61);
  }
  EXPECT_EQ(Refusals(), 1);  // a refusal without a check is no attempt

  // Another address is not held up; once its token matched, the token is
  // known, and is let in from the waiting address too.
  AccessDecision other = guard.Check("Bearer " + good_, "10.0.0.6");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.token, "panel");
  EXPECT_EQ(guard.Check("Bearer " + good_, "10.0.0.5").status, 200);
}

TEST_F(AccessGuardTest, TheWaitDoublesWithEachFailureInARow) {
  AccessGuard guard(checker_.get(), events_.get(), std::chrono::seconds(5));
  const std::string wrong = "Bearer " + NewAccessToken();
  EXPECT_EQ(guard.Check(wrong, "10.0.0.7").status, 401);
  const AccessDecision first = guard.Check(wrong, "10.0.0.7");
  EXPECT_EQ(first.status, 429);
  EXPECT_LE(first.retryAfterSeconds, 6);
  // A sleep only ever lasts longer: the first wait is over after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(5100));
  EXPECT_EQ(guard.Check(wrong, "10.0.0.7").status, 401);
  // Ten seconds now; without the doubling at most five would be left.
  const AccessDecision second = guard.Check(wrong, "10.0.0.7");
  EXPECT_EQ(second.status, 429);
  EXPECT_GE(second.retryAfterSeconds, 6);
  EXPECT_LE(second.retryAfterSeconds, 11);
}

// `token revoke` runs in another process, on its own connection to the
// file: a token the server had seen to match is refused from then on, and
// so is it after a new token took its name.
TEST_F(AccessGuardTest, ARevokedTokenIsRefusedAtItsNextRequest) {
  AccessGuard guard(checker_.get(), events_.get(), std::chrono::milliseconds(0));
  ASSERT_EQ(guard.Check("Bearer " + good_, "10.0.0.9").status, 200);
  std::string error;
  auto other = Store::Open((folder_ / "zentrel.db").string(), &error);
  ASSERT_TRUE(other) << error;
  ASSERT_TRUE(other->RevokeToken("panel")) << other->LastError();
  EXPECT_EQ(guard.Check("Bearer " + good_, "10.0.0.9").status, 401);
  const std::string next = NewAccessToken();
  ASSERT_TRUE(other->AddToken(StoredToken{"panel", HashAccessToken(next), 2}));
  EXPECT_EQ(guard.Check("Bearer " + good_, "10.0.0.9").status, 401);
  EXPECT_EQ(guard.Check("Bearer " + next, "10.0.0.9").status, 200);
}

TEST_F(AccessGuardTest, RefusalsTable) {
  AccessGuard guard(checker_.get(), events_.get(), std::chrono::milliseconds(0));
  // A minute apart, so that each refusal is an event of its own.
  auto now = std::chrono::steady_clock::now();
  guard.SetClock([&] { return now; });
  struct Case {
    std::string header;
    int status;
    bool event;
  };
  const Case cases[] = {
      {"", 401, false},  // no token: no attempt
      {"Basic dXNlcjpwYXNz", 401, true},
      {"Bearer", 401, true},
      {"Bearer ", 401, true},
      {"Bearer not-a-token", 401, true},
      {"Bearer " + good_ + "x", 401, true},
      {"Bearer " + good_.substr(0, good_.size() - 1) + "!", 401, true},
      {"bearer " + good_, 200, false},
      {"Bearer " + good_, 200, false},
  };
  int events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    now += kRefusalEventEvery;
    EXPECT_EQ(guard.Check(c.header, "10.0.0.8").status, c.status);
    events += c.event;
    EXPECT_EQ(Refusals(), events);
  }
}

// Whatever shape a refused credential has, its address then waits before
// its next credential is looked at.
class RefusedShapes : public AccessGuardTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RefusedShapes, MakeTheAddressWait) {
  AccessGuard guard(checker_.get(), events_.get(), std::chrono::seconds(10));
  auto now = std::chrono::steady_clock::now();
  guard.SetClock([&] { return now; });
  const std::string header = GetParam() == "WRONG" ? "Bearer " + NewAccessToken() : GetParam();
  EXPECT_EQ(guard.Check(header, "10.0.0.20").status, 401);
  const AccessDecision waiting = guard.Check(header, "10.0.0.20");
  EXPECT_EQ(waiting.status, 429);
  EXPECT_GE(waiting.retryAfterSeconds, 10);
  EXPECT_LE(waiting.retryAfterSeconds, 11);
  EXPECT_EQ(guard.Check("Basic eDp5", "10.0.0.20").status, 429);
  now += std::chrono::seconds(11);
  EXPECT_EQ(guard.Check(header, "10.0.0.20").status, 401);
  // Twenty seconds now.
  now += std::chrono::seconds(11);
  EXPECT_EQ(guard.Check(header, "10.0.0.20").status, 429);
  // A good token, once it matched from elsewhere, is never held up.
  ASSERT_EQ(guard.Check("Bearer " + good_, "10.0.0.21").status, 200);
  EXPECT_EQ(guard.Check("Bearer " + good_, "10.0.0.20").status, 200);
}

INSTANTIATE_TEST_SUITE_P(AccessGuardTest, RefusedShapes,
                         ::testing::Values("Basic dXNlcjpwYXNz", "Bearer", "Bearer ",
                                           "Token zt_abc", "Bearer not-a-token", "WRONG"));

// An address refused as fast as it can ask (no wait set) leaves one event a
// minute, the first at once, the next with the count of the refusals since.
TEST_F(AccessGuardTest, AnAddressesRefusalsAreOneEventAMinuteWithTheirCount) {
  AccessGuard guard(checker_.get(), events_.get(), std::chrono::milliseconds(0));
  auto now = std::chrono::steady_clock::now();
  guard.SetClock([&] { return now; });
  const std::string shapes[] = {"Basic dXNlcjpwYXNz", "Bearer ", "Bearer not-a-token"};
  for (int i = 0; i < 90; ++i) {
    EXPECT_EQ(guard.Check(shapes[i % 3], "10.0.0.30").status, 401);
    now += std::chrono::milliseconds(500);  // 45 seconds in all
  }
  EXPECT_EQ(Refusals(), 1);
  // Another address has its own minute.
  EXPECT_EQ(guard.Check("Basic dXNlcjpwYXNz", "10.0.0.31").status, 401);
  EXPECT_EQ(Refusals(), 2);
  now += std::chrono::seconds(15);  // a minute after the first
  EXPECT_EQ(guard.Check("Bearer ", "10.0.0.30").status, 401);
  const std::vector<StoredEvent> stored = store_->Events(0, 1000);
  ASSERT_EQ(Refusals(), 3);
  const nlohmann::json first = nlohmann::json::parse(stored[0].after);
  const nlohmann::json last = nlohmann::json::parse(stored.back().after);
  EXPECT_EQ(first["refusals"], 1);
  EXPECT_EQ(last["address"], "10.0.0.30");
  EXPECT_EQ(last["refusals"], 90);           // 89 counted within the minute, and this one
  EXPECT_EQ(last["failures_in_a_row"], 30);  // as far as it counts
}

TEST(AccessTokenShape, OnlyWhatNewAccessTokenMakesLooksLikeAToken) {
  ASSERT_TRUE(AccessTokensInit());
  const std::string made = NewAccessToken();
  EXPECT_TRUE(LooksLikeAccessToken(made));
  EXPECT_FALSE(LooksLikeAccessToken(made.substr(1)));
  EXPECT_FALSE(LooksLikeAccessToken("zz" + made.substr(2)));
  EXPECT_FALSE(LooksLikeAccessToken(made + "A"));
  EXPECT_FALSE(LooksLikeAccessToken(made.substr(0, 10) + "=" + made.substr(11)));
  EXPECT_FALSE(LooksLikeAccessToken(""));
}

}  // namespace
}  // namespace zentrel::server
