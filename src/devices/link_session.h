// The link brought up and taken down in one object: the link's settings,
// NetworkInit, both decoder channels (DecoderInit with 5000) and the
// registry's mutex (DeviceInfoDbInit) on Open; NetworkClose on Close or when
// the session goes.  The link is one per process, so is an open session.
#pragma once

#include "link/link_config.h"

namespace zentrel {

// How long a partial frame may wait for its rest on a decoder channel.
inline constexpr int kDecoderStaleLimitMs = 5000;

class LinkSession {
 public:
  LinkSession() = default;
  explicit LinkSession(const LinkConfig& config) { Open(config); }
  ~LinkSession() { Close(); }
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

  // Closes a link this session had open first.
  void Open(const LinkConfig& config);
  // Closing makes every waiting read return at once; a second Close does
  // nothing.
  void Close();
  bool IsOpen() const { return open_; }

  // Whether the listener for answers (tcp) or for discovery replies (!tcp)
  // could be opened; without it every command or scan only times out.
  static bool Listening(bool tcp);

 private:
  bool open_ = false;
};

}  // namespace zentrel
