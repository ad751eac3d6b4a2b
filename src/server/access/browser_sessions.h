// Sessions of the browser interface: a page signs in once with a token and
// then carries a cookie, which a script of the page cannot read (HttpOnly),
// instead of keeping the token where any script could.  Because a browser
// sends the cookie by itself, every change made through a session must also
// carry the session's CSRF value in a header, which another site's page
// cannot know.
//
// Kept in memory only: a restart signs every browser out.  A session is
// found by a keyed digest of its id, so the time a lookup takes tells
// nothing about the ids held.  Bounded in time (idle and in all) and in
// number, per token and in all: a token at its bound ends its own oldest
// session, so that one token signing in again and again never signs out
// the browsers of another; when all the sessions are taken, the token that
// holds the most gives up its oldest.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zentrel::server {

inline constexpr size_t kMaxBrowserSessions = 256;
inline constexpr size_t kMaxSessionsPerToken = 16;
inline constexpr std::chrono::hours kSessionIdleLimit{12};
inline constexpr std::chrono::hours kSessionLifetime{24 * 7};
inline constexpr const char* kSessionCookieName = "zentrel_session";

struct BrowserSession {
  std::string id;         // the cookie's value (only as CreateSession answers it)
  std::string csrf;       // what X-CSRF-Token must carry
  std::string token;      // the name of the token it was made with
  std::string tokenHash;  // the stored hash that token matched
};

class BrowserSessions {
 public:
  using Clock = std::chrono::steady_clock;

  BrowserSessions();
  BrowserSessions(const BrowserSessions&) = delete;
  BrowserSessions& operator=(const BrowserSessions&) = delete;

  // A new session of the token (id and csrf filled in).
  BrowserSession Create(const std::string& token, const std::string& tokenHash);
  // The session of a cookie's id, false when there is none or it has run
  // out (then it ends); a session found counts as used now.
  bool Find(const std::string& id, BrowserSession* session);
  void End(const std::string& id);
  size_t Count();

  // For the tests of the time limits.
  void SetClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

 private:
  struct Held {
    BrowserSession session;
    Clock::time_point created;
    Clock::time_point used;
  };
  std::string Digest(const std::string& id) const;
  // Under the lock: ends the sessions that ran out, then makes room for one
  // more of `token`.
  void MakeRoom(const std::string& token, Clock::time_point now);

  unsigned char key_[32];
  std::function<Clock::time_point()> now_;
  std::mutex lock_;
  std::map<std::string, Held> sessions_;  // by Digest(id)
};

// The value of the session cookie in a Cookie header; empty when none.
std::string SessionCookieOf(const std::string& cookieHeader);
// The Set-Cookie text that gives the browser the session (`secure`: HTTPS).
std::string SessionCookie(const std::string& id, bool secure);
// The Set-Cookie text that removes it.
std::string ClearedSessionCookie(bool secure);
// Whether a presented CSRF value is the session's, in time independent of
// where they differ.
bool CsrfMatches(const std::string& presented, const std::string& expected);

}  // namespace zentrel::server
