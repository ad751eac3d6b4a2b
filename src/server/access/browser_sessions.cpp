/*
 * Keeps browser sessions in memory and handles the cookie that carries their id. Create stores a
 * session in sessions_ under a keyed digest of its random id, and Find and End digest the id they
 * are given to reach the same entry. Sessions that have run out are removed along the way, by
 * MakeRoom during Create and by Find when it meets one. The cookie and CSRF functions hold no
 * state.
 */
#include "server/access/browser_sessions.h"

#include <sodium.h>

#include <algorithm>
#include "server/access/access_tokens.h"

namespace zentrel::server {

namespace {

// Encoded, 32 bytes make 43 characters, which stays within kMaxIdLength; a larger value here must
// still fit it, or Find would turn away its own ids.
constexpr size_t kRandomBytes = 32;
// A cookie value longer than any id is not looked up at all.
constexpr size_t kMaxIdLength = 64;

}  // namespace

BrowserSessions::BrowserSessions() : now_([] { return Clock::now(); }) {
  crypto_generichash_keygen(key_);
}

std::string BrowserSessions::Digest(const std::string& id) const {
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(id.data()),
                     id.size(), key_, sizeof key_);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

BrowserSession BrowserSessions::Create(const std::string& token, const std::string& tokenHash) {
  BrowserSession session{RandomUrlSafeText(kRandomBytes), RandomUrlSafeText(kRandomBytes), token,
                         tokenHash};
  const Clock::time_point now = now_();
  std::lock_guard<std::mutex> guard(lock_);
  // Before the insert: MakeRoom stops below both bounds, so they still hold once this session is
  // added.
  MakeRoom(token, now);
  sessions_[Digest(session.id)] = Held{session, now, now};
  return session;
}

// Expects the caller to hold lock_ and does not take it.
void BrowserSessions::MakeRoom(const std::string& token, Clock::time_point now) {
  std::erase_if(sessions_, [&](const auto& entry) {
    return now - entry.second.used >= kSessionIdleLimit ||
           now - entry.second.created >= kSessionLifetime;
  });
  // The oldest session of one token.
  auto oldestOf = [this](const std::string& owner) {
    auto oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->second.session.token != owner) continue;
      if (oldest == sessions_.end() || it->second.created < oldest->second.created) oldest = it;
    }
    return oldest;
  };
  std::map<std::string, size_t> held;
  for (const auto& entry : sessions_) ++held[entry.second.session.token];
  while (held[token] >= kMaxSessionsPerToken) {
    sessions_.erase(oldestOf(token));
    --held[token];
  }
  while (sessions_.size() >= kMaxBrowserSessions) {
    // Below its own bound, a token still takes a session only from a token
    // that holds the most; of those sessions the oldest goes.
    auto victim = sessions_.begin();
    // With tokens holding 3, 3 and 1 sessions, the victim is the oldest of the six held by the
    // first two.
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      const size_t count = held[it->second.session.token];
      const size_t victimCount = held[victim->second.session.token];
      if (count > victimCount ||
          (count == victimCount && it->second.created < victim->second.created)) {
        victim = it;
      }
    }
    // Counted down before the erase, which makes victim unusable.
    --held[victim->second.session.token];
    sessions_.erase(victim);
  }
}

bool BrowserSessions::Find(const std::string& id, BrowserSession* session) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  const std::string digest = Digest(id);
  const Clock::time_point now = now_();
  std::lock_guard<std::mutex> guard(lock_);
  auto found = sessions_.find(digest);
  if (found == sessions_.end()) return false;
  // Use renews only the idle limit; the creation time stays, so even a busy session ends at
  // kSessionLifetime.
  if (now - found->second.used >= kSessionIdleLimit ||
      now - found->second.created >= kSessionLifetime) {
    sessions_.erase(found);
    return false;
  }
  found->second.used = now;
  *session = found->second.session;
  return true;
}

void BrowserSessions::End(const std::string& id) {
  if (id.empty() || id.size() > kMaxIdLength) return;
  const std::string digest = Digest(id);
  std::lock_guard<std::mutex> guard(lock_);
  sessions_.erase(digest);
}

// May include sessions that have run out but that neither Find nor MakeRoom has removed yet.
size_t BrowserSessions::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return sessions_.size();
}

std::string SessionCookieOf(const std::string& cookieHeader) {
  const std::string name = kSessionCookieName;
  size_t at = 0;
  while (at < cookieHeader.size()) {
    size_t end = cookieHeader.find(';', at);
    if (end == std::string::npos) end = cookieHeader.size();
    size_t start = at;
    while (start < end && cookieHeader[start] == ' ') ++start;
    // The search can run past this piece: in "a; b=1" the '=' found for "a" belongs to b, which
    // the test against end rules out.
    const size_t equals = cookieHeader.find('=', start);
    if (equals != std::string::npos && equals < end &&
        cookieHeader.compare(start, equals - start, name) == 0) {
      std::string value = cookieHeader.substr(equals + 1, end - equals - 1);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      return value;
    }
    at = end + 1;
  }
  return {};
}

// Without Max-Age the browser keeps the cookie for its own session; how long the id works is
// decided by Find.
std::string SessionCookie(const std::string& id, bool secure) {
  return std::string(kSessionCookieName) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict" +
         (secure ? "; Secure" : "");
}

// Max-Age=0 makes the browser drop the cookie; Path must equal the one in SessionCookie, or the
// browser takes it for another cookie.
std::string ClearedSessionCookie(bool secure) {
  return std::string(kSessionCookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
         (secure ? "; Secure" : "");
}

bool CsrfMatches(const std::string& presented, const std::string& expected) {
  // The length of a CSRF value is no secret: every one is as long.
  if (expected.empty() || presented.size() != expected.size()) return false;
  // Takes the same time wherever the values differ; it needs equal lengths, which the test above
  // ensures.
  return sodium_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

}  // namespace zentrel::server
