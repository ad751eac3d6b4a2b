/*
 * Gives device kinds, presence states and firmware images their fixed words, and packs the same
 * words into one JSON object for a front end. One image table feeds both FirmwareImageKinds and
 * DeviceWordsJson, so the two agree in content and order.
 */
#include "devices/device_words.h"

namespace zentrel {

namespace {

// In the order a list of them shows.
constexpr FirmwareImageKind kImageKinds[] = {
    {"rx", DeviceKind::Receiver, false, "receiver firmware"},
    {"tx", DeviceKind::Transmitter, false, "transmitter firmware"},
    {"encoder", DeviceKind::Transmitter, true, "transmitter encoder firmware"},
};

}  // namespace

const char* PresenceWord(Presence presence) {
  switch (presence) {
    case Presence::Online:
      return "online";
    case Presence::Offline:
      return "offline";
    case Presence::Conflict:
      return "conflict";
  }
  // Reached only by a value outside the enum.
  return "";
}

const char* KindPluralName(DeviceKind kind) {
  return kind == DeviceKind::Transmitter ? "transmitters" : "receivers";
}

// The span points at a constant table that lasts as long as the program, so a caller may keep it.
std::span<const FirmwareImageKind> FirmwareImageKinds() { return kImageKinds; }

nlohmann::ordered_json DeviceWordsJson() {
  using Json = nlohmann::ordered_json;
  Json kinds = Json::array();
  for (const DeviceKind kind : {DeviceKind::Transmitter, DeviceKind::Receiver}) {
    kinds.push_back(
        Json{{"kind", KindWord(kind)}, {"name", KindName(kind)}, {"plural", KindPluralName(kind)}});
  }
  Json states = Json::array();
  for (const Presence presence : kPresences) {
    states.push_back(Json{{"status", PresenceWord(presence)}, {"words", PresenceWord(presence)}});
  }
  Json images = Json::array();
  for (const FirmwareImageKind& image : kImageKinds) {
    // The encoder flag is not passed on: the image name tells "encoder" from "tx", as both have
    // the kind "tx".
    images.push_back(
        Json{{"image", image.image}, {"kind", KindWord(image.kind)}, {"words", image.words}});
  }
  return Json{{"kinds", kinds}, {"states", states}, {"images", images}};
}

}  // namespace zentrel
