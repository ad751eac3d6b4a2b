#include "server/service.h"

#include "app/fleet_link.h"
#include "devices/json_text.h"

namespace zentrel::server {

Service::Service(const ServiceSettings& settings, ChangesFactory changes, FILE* log)
    : settings_(settings), makeChanges_(std::move(changes)), log_(log) {}

Service::~Service() { Stop(); }

bool Service::Start(std::string* error) {
  if (!AccessTokensInit()) {
    *error = "the crypto library could not be started";
    return false;
  }
  store_ = Store::Open(settings_.database, error);
  if (!store_) return false;
  events_ = std::make_unique<EventLog>(store_.get(), log_);
  if (!store_->RecoveryNote().empty()) {
    events_->Add(StoredEvent{0, 0, "", kEventStoreRecovered, "",
                             JsonText(nlohmann::json{{"words", store_->RecoveryNote()}}), ""});
  }
  tokens_ = std::make_unique<TokenChecker>(store_.get());
  guard_ = std::make_unique<AccessGuard>(tokens_.get(), events_.get(), settings_.failureWait);
  // The link's listeners (the devices' answers), then the HTTP server's and
  // the control port's: every one is bound before any thread starts, so a
  // port that cannot be had ends the start before anything runs.
  if (!app::StartScanAndCommandLink(&link_, settings_.link, error)) {
    Stop();
    return false;
  }
  changes_ =
      makeChanges_([events = events_.get()](StoredEvent event) { events->Add(std::move(event)); });
  watcher_ = std::make_unique<FleetWatcher>(store_.get(), events_.get(), settings_.watch, log_);
  watcher_->SetBusy(
      [changes = changes_.get()](const std::string& key) { return changes->Busy(key); });
  watcher_->LoadStored();
  api_ = std::make_unique<Api>(
      ApiServices{watcher_.get(), events_.get(), guard_.get(), changes_.get(), store_.get()});
  io_ = std::make_unique<IoThreads>(settings_.ioThreads, log_);
  http_ = std::make_unique<HttpServer>(io_->Context(), settings_.http);
  if (!http_->Listen(error)) {
    Stop();
    return false;
  }
  if (settings_.control) {
    control_ = std::make_unique<ServerControl>(watcher_.get(), changes_.get(), store_.get(),
                                               events_.get());
    controlPort_ =
        std::make_unique<ControlPort>(control_.get(), io_->Context(), settings_.controlPort);
    std::string portError;
    if (!controlPort_->Listen(&portError)) {
      *error = "control port: " + portError;
      Stop();
      return false;
    }
  }
  // Every listener is bound: the threads may run.
  io_->Start();
  http_->Start(api_.get(), events_.get());
  if (controlPort_) controlPort_->Start();
  watcher_->Start();
  started_ = true;
  return true;
}

void Service::Stop() {
  if (events_) events_->Close();
  if (watcher_) watcher_->RequestStop();
  link_.Close();
  if (controlPort_) controlPort_->Stop();
  if (http_) http_->Stop();
  if (io_) io_->Stop();
  if (watcher_) watcher_->Stop();
  // The change operations end their own threads (upgrade jobs) here.
  controlPort_.reset();
  control_.reset();
  http_.reset();
  // What the context still holds (handlers not run) goes with it.
  io_.reset();
  api_.reset();
  watcher_.reset();
  changes_.reset();
  guard_.reset();
  tokens_.reset();
  events_.reset();
  store_.reset();
  started_ = false;
}

}  // namespace zentrel::server
