// A whole server in the test's process: simulated devices on loopback
// (as the demo has them), the service over them with a recording stand-in
// for the change operations, its database in a folder of the test's own,
// and an HTTP client for it.
#pragma once

#include <gtest/gtest.h>
#include "http_client.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "recording_changes.h"
#include "server/demo_fleet.h"
#include "server/service.h"

namespace zentrel::server::test {

// Waits (polling, at most `limit`) until `done` holds; whether it did.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class ServerFixture : public ::testing::Test {
 protected:
  virtual int Transmitters() const { return 1; }
  virtual int Receivers() const { return 2; }

  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("zentrel-server-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::string error;
    simulator_ =
        StartDemoFleet(Transmitters(), Receivers(), LogSink::None, &settings_.link, &error);
    ASSERT_TRUE(simulator_) << error;
    settings_.database = (folder_ / "zentrel.db").string();
    settings_.http.port = 0;
    settings_.controlPort.port = 0;
    settings_.watch.scanSeconds = 1;
    settings_.watch.pollEverySeconds = 1;
    settings_.watch.scanEverySeconds = 3600;
    settings_.failureWait = std::chrono::milliseconds(0);
  }

  void TearDown() override {
    StopService();
    if (simulator_) simulator_->Stop();
    std::filesystem::remove_all(folder_);
  }

  // Starts the service and adds the token "tester" (Token()).
  void StartService() {
    service_ = std::make_unique<Service>(
        settings_,
        [this](std::function<void(StoredEvent)>) {
          auto made = std::make_unique<RecordingChanges>();
          changes_ = made.get();
          return made;
        },
        nullptr);
    std::string error;
    ASSERT_TRUE(service_->Start(&error)) << error;
    if (token_.empty()) {
      token_ = NewAccessToken();
      ASSERT_TRUE(
          service_->GetStore()->AddToken(StoredToken{"tester", HashAccessToken(token_), 1}));
    }
    client_ = std::make_unique<HttpClient>("127.0.0.1", service_->HttpPort());
    client_->set_read_timeout(60, 0);
  }

  void StopService() {
    client_.reset();
    if (service_) service_->Stop();
    service_.reset();
    changes_ = nullptr;
  }

  // Until every simulated device is known and online.
  bool WaitForAllOnline() {
    const size_t count = static_cast<size_t>(Transmitters() + Receivers());
    return WaitFor([&] {
      auto fleet = service_->Watcher()->Snapshot();
      if (fleet->devices.size() != count) return false;
      for (const KnownDevice& known : fleet->devices) {
        if (known.presence != Presence::Online) return false;
      }
      return true;
    });
  }

  Headers Bearer(const std::string& token) const {
    return token.empty() ? Headers{} : Headers{{"Authorization", "Bearer " + token}};
  }

  const std::string& Token() const { return token_; }

  std::filesystem::path folder_;
  ServiceSettings settings_;
  std::unique_ptr<sim::Simulator> simulator_;
  std::unique_ptr<Service> service_;
  RecordingChanges* changes_ = nullptr;
  std::unique_ptr<HttpClient> client_;
  std::string token_;
};

}  // namespace zentrel::server::test
