// zentrel-server's parts put together and taken apart in order: the store,
// the listeners (bound before any thread starts, so a port that is taken
// fails the start cleanly), the io threads, the link, the change
// operations, the event log, the fleet watcher, the HTTP server and the
// control port.  Stop ends every thread they started: the event streams
// first, then the link (so that no transaction waits out an answer window),
// the control port, the HTTP connections and workers, the io threads, the
// watcher, and the store last.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "devices/link_session.h"
#include "link/link_config.h"
#include "server/access/access_guard.h"
#include "server/api/api.h"
#include "server/changes/device_changes.h"
#include "server/control/control_port.h"
#include "server/control/server_control.h"
#include "server/http/http_server.h"
#include "server/net/io_threads.h"
#include "server/store/event_log.h"
#include "server/store/store.h"
#include "server/watch/fleet_watcher.h"

namespace zentrel::server {

struct ServiceSettings {
  LinkConfig link;
  WatchSettings watch;
  HttpSettings http;
  std::string database;
  std::chrono::milliseconds failureWait = kFirstFailureWait;  // see access_guard.h
  bool control = true;  // the control port (--control off: false)
  ControlPortSettings controlPort;
  // The threads of the io_context the connections share.
  int ioThreads = 2;
};

using ChangesFactory =
    std::function<std::unique_ptr<DeviceChanges>(std::function<void(StoredEvent)>)>;

class Service {
 public:
  // `log` takes the events' lines (null: none).
  explicit Service(const ServiceSettings& settings, ChangesFactory changes = MakeDeviceChanges,
                   FILE* log = stderr);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // False with the reason (naming the file or the address) when a part
  // cannot start; whatever started is stopped again.
  bool Start(std::string* error);
  void Stop();

  int HttpPort() const { return http_ ? http_->Port() : 0; }
  int HttpConnections() const { return http_ ? http_->OpenConnections() : 0; }
  int ControlPortNumber() const { return controlPort_ ? controlPort_->Port() : 0; }
  Store* GetStore() { return store_.get(); }
  EventLog* Events() { return events_.get(); }
  FleetWatcher* Watcher() { return watcher_.get(); }

 private:
  ServiceSettings settings_;
  ChangesFactory makeChanges_;
  FILE* log_;
  // The network threads, started once every listener is bound; made before
  // and destroyed after everything that puts sockets on them.
  std::unique_ptr<IoThreads> io_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<EventLog> events_;
  std::unique_ptr<TokenChecker> tokens_;
  std::unique_ptr<AccessGuard> guard_;
  LinkSession link_;
  std::unique_ptr<DeviceChanges> changes_;
  std::unique_ptr<FleetWatcher> watcher_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<HttpServer> http_;
  std::unique_ptr<ServerControl> control_;
  std::unique_ptr<ControlPort> controlPort_;
  bool started_ = false;
};

}  // namespace zentrel::server
