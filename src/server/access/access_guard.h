// Who may use the API: the bearer token of a request checked against the
// store's tokens, with failed attempts slowed per client address.
//
// A wrong token costs one slow hash per stored token, so the work a client
// can cause with wrong tokens is bounded three ways: text that cannot be a
// token is refused without a hash; after a failure an address must wait
// (doubling with each failure in a row, up to a limit) before its next
// token is checked, and is refused at once (429) meanwhile; and only one
// slow check runs at a time, whoever asks.  A token that already matched is
// recognised without a hash, so waiting never locks out a good client that
// has been seen before.
#pragma once

#include <chrono>
#include <cstdint>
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

// "zt_" and 43 characters of URL-safe base64: what NewAccessToken makes.
bool LooksLikeAccessToken(const std::string& text);

class AccessGuard {
 public:
  // events may be null (then failures are not logged as events).
  // `firstWait` is the wait after one failure (it doubles with each more).
  AccessGuard(TokenChecker* checker, EventLog* events,
              std::chrono::milliseconds firstWait = kFirstFailureWait);

  // `authorization` is the request's Authorization header, `address` the
  // client's address.
  AccessDecision Check(const std::string& authorization, const std::string& address);

  // After a token was revoked.
  void Forget() { checker_->Forget(); }

  // Whether the token a decision allowed is still good (a browser session
  // holds it past its request).
  bool StillHeld(const std::string& name, const std::string& hash) {
    return checker_->Holds(name, hash);
  }

 private:
  struct Failures {
    int count = 0;
    std::chrono::steady_clock::time_point until{};
    std::chrono::steady_clock::time_point last{};
  };
  AccessDecision Refuse(const std::string& address, const std::string& why);

  TokenChecker* checker_;
  EventLog* events_;
  std::chrono::milliseconds firstWait_;
  std::mutex lock_;
  std::unordered_map<std::string, Failures> failures_;
  std::mutex slowCheck_;
};

}  // namespace zentrel::server
