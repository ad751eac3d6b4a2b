// Access tokens: random, shown once when made, kept only as a salted slow
// hash.  A token presented with a request is checked against every stored
// hash once; after that the check is a keyed digest looked up in memory, so
// a busy client does not pay the slow hash on every request.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/store/store.h"

namespace zentrel::server {

// Starts the crypto library; false when it cannot (then nothing here works).
bool AccessTokensInit();

// A new token: 32 random bytes as URL-safe base64 without padding, with a
// "zt_" prefix so that it is recognisable in a secret scanner.
std::string NewAccessToken();
// `bytes` random bytes as URL-safe base64 without padding (ids, CSRF values).
std::string RandomUrlSafeText(size_t bytes);
// The salted slow hash of a token, for the store; empty on failure.
std::string HashAccessToken(const std::string& token);
// True when the token matches the hash (in time independent of where they
// differ).
bool AccessTokenMatches(const std::string& token, const std::string& hash);

// Names are what `token add` takes: 1 to 64 characters of letters, digits,
// '.', '-' and '_'.
bool ValidTokenName(const std::string& name);

// Checks presented tokens against the store's hashes, remembering the ones
// that matched (by a keyed digest, never the token itself).  A remembered
// token counts only while the store still holds its name with the hash it
// matched: one revoked (or replaced) by `token revoke` in another process is
// refused from its next request on.  Safe to use from several threads.
class TokenChecker {
 public:
  explicit TokenChecker(Store* store);
  // The name of the token that matches, or empty when none does; `hash`
  // (when given) receives the stored hash it matched.
  std::string Check(const std::string& presented, std::string* hash = nullptr);
  // The same from what was remembered alone: cheap, never a slow hash.
  std::string CheckKnown(const std::string& presented, std::string* hash = nullptr);
  // Whether the store still holds the token of that name with that hash
  // (not revoked, not replaced).
  bool Holds(const std::string& name, const std::string& hash);
  // Forgets what was remembered (after a token was revoked).
  void Forget();

 private:
  std::string Digest(const std::string& presented) const;

  Store* store_;
  unsigned char key_[32];
  std::mutex lock_;
  struct Known {
    std::string name;
    std::string hash;
  };
  std::unordered_map<std::string, Known> known_;  // digest -> the token it matched
};

}  // namespace zentrel::server
