/*
 * Makes access tokens, hashes them for storage and finds which stored token a presented one
 * matches. Check runs the slow hash only when CheckKnown does not recognise the token from known_,
 * and a remembered match counts only after Holds has found it in the store again. AccessTokensInit
 * must succeed before tokens are made, hashed or checked, and before a TokenChecker is built,
 * since its constructor draws a random key.
 */
#include "server/access/access_tokens.h"

#include <vector>

#include <sodium.h>

namespace zentrel::server {

namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kMaxTokenLength = 128;
// Argon2id at a few milliseconds and 8 MiB: slow enough to make a stolen
// database expensive to search, cheap enough for a check on first use.
constexpr unsigned long long kHashOps = 3;
// Each hash carries its own salt and costs, so changing these values leaves hashes already stored
// verifiable.
constexpr size_t kHashMemory = 8u * 1024u * 1024u;

}  // namespace

bool AccessTokensInit() { return sodium_init() >= 0; }

std::string RandomUrlSafeText(size_t bytes) {
  std::vector<unsigned char> random(bytes);
  randombytes_buf(random.data(), random.size());
  // The length counts the closing NUL: 32 bytes need 43 characters, so 44 are reserved and the
  // last is cut off below.
  std::string text(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                   '\0');
  sodium_bin2base64(text.data(), text.size(), random.data(), random.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(random.data(), random.size());
  text.resize(text.size() - 1);  // the encoder's closing NUL
  return text;
}

std::string NewAccessToken() { return "zt_" + RandomUrlSafeText(kTokenBytes); }

// A fresh salt goes into each hash, so one token hashes differently every time and cannot be
// looked up by its hash; Check has to try the stored ones in turn.
std::string HashAccessToken(const std::string& token) {
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, token.data(), token.size(), kHashOps, kHashMemory,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return {};
  }
  return hash;
}

bool AccessTokenMatches(const std::string& token, const std::string& hash) {
  if (token.empty() || token.size() > kMaxTokenLength) return false;
  return crypto_pwhash_str_verify(hash.c_str(), token.data(), token.size()) == 0;
}

bool ValidTokenName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

TokenChecker::TokenChecker(Store* store) : store_(store) { crypto_generichash_keygen(key_); }

std::string TokenChecker::Digest(const std::string& presented) const {
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest,
                     reinterpret_cast<const unsigned char*>(presented.data()), presented.size(),
                     key_, sizeof key_);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string TokenChecker::Check(const std::string& presented, std::string* hash) {
  if (std::string name = CheckKnown(presented, hash); !name.empty()) return name;
  if (presented.empty() || presented.size() > kMaxTokenLength) return {};
  // lock_ is taken only once a hash has matched, so other threads' lookups in known_ need not wait
  // for the hashing.
  for (const StoredToken& token : store_->Tokens()) {
    if (!AccessTokenMatches(presented, token.hash)) continue;
    std::lock_guard<std::mutex> guard(lock_);
    known_[Digest(presented)] = Known{token.name, token.hash};
    if (hash != nullptr) *hash = token.hash;
    return token.name;
  }
  return {};
}

std::string TokenChecker::CheckKnown(const std::string& presented, std::string* hash) {
  if (presented.empty() || presented.size() > kMaxTokenLength) return {};
  const std::string digest = Digest(presented);
  // A copy, because Holds runs without lock_ and another thread may erase the entry meanwhile.
  Known known;
  {
    // The map is keyed by a digest under a key of this process alone: a
    // lookup's timing tells nothing about a token.
    std::lock_guard<std::mutex> guard(lock_);
    auto found = known_.find(digest);
    if (found == known_.end()) return {};
    known = found->second;
  }
  if (Holds(known.name, known.hash)) {
    if (hash != nullptr) *hash = known.hash;
    return known.name;
  }
  // Erased by key, not through the iterator: the lock was let go in between, so the iterator may
  // no longer be valid.
  std::lock_guard<std::mutex> guard(lock_);
  known_.erase(digest);
  return {};
}

bool TokenChecker::Holds(const std::string& name, const std::string& hash) {
  for (const StoredToken& token : store_->Tokens()) {
    // The name alone would not do: a token replaced under the same name has another hash.
    if (token.name == name && token.hash == hash) return true;
  }
  return false;
}

void TokenChecker::Forget() {
  std::lock_guard<std::mutex> guard(lock_);
  known_.clear();
}

}  // namespace zentrel::server
