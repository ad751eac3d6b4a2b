/*
 * Brings the process's link up in a fixed order and takes it down, with open_ telling Close
 * whether there is anything to do.
 */
#include "devices/link_session.h"

#include "discovery/device_registry.h"
#include "link/frame_codec.h"
#include "link/transport.h"

namespace zentrel {

void LinkSession::Open(const LinkConfig& config) {
  Close();
  LinkConfigure(config);
  NetworkInit();
  DecoderInit(kDecoderStaleLimitMs);
  DeviceInfoDbInit();
  open_ = true;
}

void LinkSession::Close() {
  if (!open_) return;
  open_ = false;
  NetworkClose();
}

bool LinkSession::Listening(bool tcp) { return LinkListening(tcp ? 1 : 0); }

}  // namespace zentrel
