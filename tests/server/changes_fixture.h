// The server's device changes against simulated devices on loopback: two
// transmitters then two receivers, the changes object made for each test,
// and the events it emits collected.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/changes/device_changes.h"
#include "support/sim_fixture.h"

namespace zentrel::server {

class ChangesSim : public test::SimFixture {
 protected:
  test::LoopbackOptions Options() const override {
    test::LoopbackOptions options;
    options.transmitters = 2;
    options.receivers = 2;
    options.logSink = LogSink::None;
    return options;
  }

  void SetUp() override {
    test::SimFixture::SetUp();
    changes_ = MakeDeviceChanges([this](StoredEvent event) {
      std::lock_guard<std::mutex> lock(eventsLock_);
      events_.push_back(std::move(event));
    });
    ClearAllRequests();
  }
  void TearDown() override {
    changes_.reset();
    test::SimFixture::TearDown();
  }

  DeviceChanges& changes() { return *changes_; }
  // Ends the object as the server's shutdown does (its jobs stopped and
  // joined).
  void DropChanges() { changes_.reset(); }

  // The device as the server would know it: key and mac its MAC address.
  DeviceRef Ref(int index) {
    const sim::DeviceState state = sim().State(index);
    DeviceRef ref;
    char mac[18];
    const uint8_t* m = state.macAddress;
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    ref.key = mac;
    ref.mac = mac;
    for (size_t b = 0; b < 4; ++b) ref.ip[b] = state.record.deviceIp[b];
    ref.kind = state.record.deviceKind == kKindTransmitter ? DeviceKind::Transmitter
                                                           : DeviceKind::Receiver;
    ref.name = reinterpret_cast<const char*>(state.record.deviceName);
    return ref;
  }
  std::vector<DeviceRef> AllRefs() {
    std::vector<DeviceRef> refs;
    for (int i = 0; i < sim().DeviceCount(); ++i) refs.push_back(Ref(i));
    return refs;
  }

  void ClearAllRequests() {
    for (int i = 0; i < sim().DeviceCount(); ++i) sim().ClearRequests(i);
  }
  // Whether any device received a request since the last clear.
  bool AnythingSent() {
    for (int i = 0; i < sim().DeviceCount(); ++i) {
      if (!sim().Requests(i).empty()) return true;
    }
    return false;
  }

  std::vector<StoredEvent> Events(const std::string& what) {
    std::lock_guard<std::mutex> lock(eventsLock_);
    std::vector<StoredEvent> found;
    for (const StoredEvent& event : events_) {
      if (event.what == what) found.push_back(event);
    }
    return found;
  }

  // Polls until `done` holds or a minute has passed.
  template <class Condition>
  static bool WaitFor(Condition done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  static nlohmann::json Body(const char* text) { return nlohmann::json::parse(text); }

 private:
  std::unique_ptr<DeviceChanges> changes_;
  std::mutex eventsLock_;
  std::vector<StoredEvent> events_;
};

}  // namespace zentrel::server
