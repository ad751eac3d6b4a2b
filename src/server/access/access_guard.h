// Who may use the API: the bearer token of a request checked against the
// store's tokens, with failed attempts slowed per client address.
//
// A wrong token costs one slow hash per stored token, so the work a client
// can cause with wrong tokens is bounded three ways: text that cannot be a
// token is refused without a hash; after a failure an address must wait
// (doubling with each failure in a row, up to a limit) before its next
// credential of any shape is looked at, and is refused at once (429)
// meanwhile; and only one slow check runs at a time, whoever asks.  A token
// that already matched is recognised without a hash, so waiting never locks
// out a good client that has been seen before.
//
// The history would fill as fast as a client can be refused, so an
// address's refusals are stored as at most one event a minute: the first at
// once, those after it within the minute counted into the next one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/access/access_tokens.h"
#include "server/store/event_log.h"

namespace zentrel::server {

struct AccessDecision {
  int status = 401;            // 200 allowed, 401 no or a wrong token, 429 wait first
  std::string token;           // the token's name when allowed
  std::string error;           // words for {"error": ...}
  int retryAfterSeconds = 0;   // 429: when to try again
  std::string tokenHash = {};  // when allowed: the stored hash the token matched
};

// The failure back-off.
inline constexpr std::chrono::milliseconds kFirstFailureWait{500};
inline constexpr std::chrono::milliseconds kLongestFailureWait{30000};
// Addresses remembered at once; the oldest record goes first when full.
inline constexpr size_t kMaxFailureRecords = 4096;
// An address's refusals are stored as one event per this time at most.
inline constexpr std::chrono::seconds kRefusalEventEvery{60};

// "zt_" and 43 characters of URL-safe base64: what NewAccessToken makes.
bool LooksLikeAccessToken(const std::string& text);

class AccessGuard {
 public:
  using Clock = std::chrono::steady_clock;

  // events may be null (then failures are not logged as events).
  // `firstWait` is the wait after one failure (it doubles with each more).
  AccessGuard(TokenChecker* checker, EventLog* events,
              std::chrono::milliseconds firstWait = kFirstFailureWait);

  // `authorization` is the request's Authorization header, `address` the
  // client's address.
  AccessDecision Check(const std::string& authorization, const std::string& address);

  // For the tests of the waits and of the events' minute.
  void SetClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

  // After a token was revoked.
  void Forget() { checker_->Forget(); }

  // Whether the token a decision allowed is still good (a browser session
  // holds it past its request).
  bool StillHeld(const std::string& name, const std::string& hash) {
    return checker_->Holds(name, hash);
  }

 private:
  struct Failures {
    int count = 0;  // in a row
    Clock::time_point until{};
    Clock::time_point last{};
    bool stored = false;  // an event of this address was stored
    Clock::time_point storedAt{};
    int unstored = 0;  // refusals since that event
  };
  AccessDecision Refuse(const std::string& address, const std::string& why);

  TokenChecker* checker_;
  EventLog* events_;
  std::chrono::milliseconds firstWait_;
  std::function<Clock::time_point()> now_;
  std::mutex lock_;
  std::unordered_map<std::string, Failures> failures_;
  std::mutex slowCheck_;
};

}  // namespace zentrel::server
