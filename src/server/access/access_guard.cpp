/*
 * Lets a request in by its bearer token and slows down addresses that keep failing. Check goes
 * through remembered tokens, the address's wait, the token's shape and last the slow hash.
 * Whatever fails after the wait goes through Refuse, which lengthens the wait and decides whether
 * an event is stored. Both keep their records in failures_ under lock_; slowCheck_ covers only the
 * hashing.
 */
#include "server/access/access_guard.h"

#include <algorithm>

#include "devices/json_text.h"
namespace zentrel::server {

namespace {

// 32 random bytes are 256 bits; at 6 bits a character that takes 43 characters, and the prefix
// adds 3.
constexpr size_t kTokenTextLength = 3 + 43;

}  // namespace

bool LooksLikeAccessToken(const std::string& text) {
  if (text.size() != kTokenTextLength || text.compare(0, 3, "zt_") != 0) return false;
  return std::all_of(text.begin() + 3, text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

AccessGuard::AccessGuard(TokenChecker* checker, EventLog* events,
                         std::chrono::milliseconds firstWait)
    : checker_(checker),
      events_(events),
      firstWait_(firstWait),
      now_([] { return Clock::now(); }) {}

AccessDecision AccessGuard::Check(const std::string& authorization, const std::string& address) {
  static const std::string kScheme = "Bearer ";
  // Answered before any failure record is touched: a missing header neither counts as a failure
  // nor starts a wait.
  if (authorization.empty())
    return AccessDecision{401, "", "an access token is needed (Authorization: Bearer TOKEN)", 0};
  std::string token;
  // A bare "Bearer " is not longer than the scheme, so token stays empty and is refused below; the
  // size test also keeps std::equal inside the header.
  if (authorization.size() > kScheme.size() &&
      std::equal(kScheme.begin(), kScheme.end(), authorization.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
      })) {
    token = authorization.substr(kScheme.size());
  }

  // A token seen to match before is let in without a hash and without a wait.
  std::string hash;
  if (!token.empty()) {
    if (std::string name = checker_->CheckKnown(token, &hash); !name.empty())
      return AccessDecision{200, name, "", 0, hash};
  }

  // Before any look at the credential: a refusal of any shape makes its
  // address wait, or a client could refuse itself as fast as it can send.
  {
    // Must be released before Refuse, which locks lock_ itself; a std::mutex cannot be taken twice
    // by one thread.
    std::lock_guard<std::mutex> guard(lock_);
    auto it = failures_.find(address);
    const auto now = now_();
    if (it != failures_.end() && now < it->second.until) {
      // The cast cuts off fractions, so one is added: 400 ms left gives 0 + 1 = 1 second, never 0.
      const auto wait =
          std::chrono::duration_cast<std::chrono::seconds>(it->second.until - now).count() + 1;
      // Returned without Refuse, so asking again during the wait does not lengthen it.
      return AccessDecision{429, "", "too many wrong tokens from this address; try again later",
                            static_cast<int>(wait)};
    }
  }
  if (token.empty()) return Refuse(address, "the Authorization header is not \"Bearer TOKEN\"");
  if (!LooksLikeAccessToken(token)) return Refuse(address, "the access token is not valid");
  std::string name;
  {
    std::lock_guard<std::mutex> guard(slowCheck_);
    name = checker_->Check(token, &hash);
  }
  if (name.empty()) return Refuse(address, "the access token is not valid");
  std::lock_guard<std::mutex> guard(lock_);
  // The failures in a row end; when its refusals were last stored stays.
  if (auto it = failures_.find(address); it != failures_.end()) {
    it->second.count = 0;
    it->second.until = {};
  }
  return AccessDecision{200, name, "", 0, hash};
}

AccessDecision AccessGuard::Refuse(const std::string& address, const std::string& why) {
  int count = 0;
  int refusals = 0;
  bool store = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto now = now_();
    if (failures_.size() >= kMaxFailureRecords && !failures_.count(address)) {
      auto oldest = std::min_element(
          failures_.begin(), failures_.end(),
          [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
      failures_.erase(oldest);
    }
    Failures& failures = failures_[address];
    failures.count = std::min(failures.count + 1, 30);
    // With a first wait of 500 ms, failure 1 waits 500 ms, failure 2 waits 1 s, and failure 7
    // comes to 32 s and is cut to 30 s. The capped shift keeps the product from overflowing.
    auto wait = firstWait_ * (int64_t{1} << std::min(failures.count - 1, 16));
    wait = std::min<std::chrono::milliseconds>(wait, kLongestFailureWait);
    failures.until = now + wait;
    failures.last = now;
    count = failures.count;
    // After a stored event, three refusals within the minute raise this to 3, and the next one
    // past the minute is stored with 4.
    refusals = ++failures.unstored;
    store = !failures.stored || now - failures.storedAt >= kRefusalEventEvery;
    if (store) {
      failures.stored = true;
      failures.storedAt = now;
      failures.unstored = 0;
    }
  }
  // Outside lock_, so that storing the event does not hold up other requests' checks.
  if (events_ != nullptr && store) {
    StoredEvent event;
    event.what = kEventAccessRefused;
    // "refusals": of this address since its last stored refusal, this one
    // included.
    event.after = JsonText(nlohmann::json{{"address", address},
                                          {"reason", why},
                                          {"failures_in_a_row", count},
                                          {"refusals", refusals}});
    events_->Add(std::move(event));
  }
  return AccessDecision{401, "", why, 0};
}

}  // namespace zentrel::server
