// The server's request handling: arbitrary methods, paths, query values,
// content types and bodies (JSON above all) through every check of the API,
// with a stand-in for the change operations.  Input: a byte choosing the
// method, a byte choosing the token (none, good, wrong, malformed), then
// "PATH?QUERY\nCONTENT-TYPE\nBODY".  Whatever comes in, the answer is one of
// the API's statuses with a JSON body, and a refused request never reaches
// the change operations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/api/api.h"

using namespace zentrel;
using namespace zentrel::server;

namespace {

class CountingChanges : public DeviceChanges {
 public:
  int calls = 0;
  ChangeReply Done() {
    ++calls;
    ChangeReply reply;
    reply.body = {{"done", true}};
    return reply;
  }
  ChangeReply PatchSettings(const DeviceRef&, const nlohmann::json& body, const Caller&) override {
    // What reaches here was checked to be an object of plain values.
    if (!body.is_object() || body.empty()) std::abort();
    return Done();
  }
  ChangeReply Reboot(const DeviceRef&, const Caller&) override { return Done(); }
  ChangeReply FactoryReset(const DeviceRef&, const nlohmann::json& body, const Caller&) override {
    if (body.value("confirm", false) != true) std::abort();
    return Done();
  }
  ChangeReply Route(const DeviceRef& rx, const DeviceRef& tx, const Caller&) override {
    if (rx.kind != DeviceKind::Receiver || tx.kind != DeviceKind::Transmitter) std::abort();
    return Done();
  }
  ChangeReply Backup(const std::vector<DeviceRef>&) override { return Done(); }
  ChangeReply Restore(const std::vector<DeviceRef>&, const std::string&, bool,
                      const Caller&) override {
    return Done();
  }
  ChangeReply StartUpgrade(UpgradeRequest request, const Caller&) override {
    if (request.targets.empty() || request.image.empty()) std::abort();
    for (const DeviceRef& target : request.targets) {
      if (target.kind != request.kind) std::abort();
    }
    return Done();
  }
  ChangeReply UpgradeJob(const std::string&) override { return Done(); }
  ChangeReply CancelUpgrade(const std::string&, const Caller&) override { return Done(); }
  bool Busy(const std::string&) const override { return false; }
};

struct World {
  std::unique_ptr<Store> store;
  std::unique_ptr<EventLog> events;
  std::unique_ptr<TokenChecker> tokens;
  std::unique_ptr<AccessGuard> guard;
  std::unique_ptr<FleetWatcher> watcher;
  CountingChanges changes;
  std::unique_ptr<Api> api;
  std::string token;
  int runs = 0;

  World() {
    std::string error;
    if (!AccessTokensInit()) std::abort();
    store = Store::Open(":memory:", &error);
    if (!store) std::abort();
    token = NewAccessToken();
    store->AddToken(StoredToken{"fuzz", HashAccessToken(token), 1});
    // A transmitter, two receivers, and two devices in conflict.
    const char* const devices[][5] = {
        {"02547F000101", "02547F000101", "127.0.1.1", "tx", "Tx 01"},
        {"02527F000201", "02527F000201", "127.0.2.1", "rx", "Rx 01"},
        {"02527F000202", "02527F000202", "127.0.2.2", "rx", "Same"},
        {"02527F000203@127.0.2.3", "02527F000203", "127.0.2.3", "rx", "Same"},
        {"02527F000203@127.0.2.4", "02527F000203", "127.0.2.4", "rx", "Rx 04"},
    };
    for (const auto& device : devices) {
      const std::string reading =
          std::string("{\"name\":\"") + device[4] + "\",\"ip\":\"" + device[2] + "\",\"group\":1}";
      store->PutDevice(
          StoredDevice{device[0], device[1], device[2], device[3], device[4], reading, 1});
    }
    events = std::make_unique<EventLog>(store.get(), nullptr);
    tokens = std::make_unique<TokenChecker>(store.get());
    guard = std::make_unique<AccessGuard>(tokens.get(), events.get(), std::chrono::milliseconds(0));
    watcher = std::make_unique<FleetWatcher>(store.get(), events.get(), WatchSettings{});
    watcher->LoadStored();
    api = std::make_unique<Api>(
        ApiServices{watcher.get(), events.get(), guard.get(), &changes, store.get()});
    // The good token is checked once here, so that the runs never pay its
    // slow hash.
    if (guard->Check("Bearer " + token, "127.0.0.1").status != 200) std::abort();
  }
};

std::string Line(const std::string& text, size_t* at) {
  const size_t end = text.find('\n', *at);
  const std::string line =
      text.substr(*at, end == std::string::npos ? std::string::npos : end - *at);
  *at = end == std::string::npos ? text.size() : end + 1;
  return line;
}

World* world_ = nullptr;

}  // namespace

// Made once before the first input, so that what it holds is never taken
// for a leak of an input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world_ = new World();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = *world_;
  if (size < 2) return 0;
  static const char* const kMethods[] = {"GET",    "POST", "PUT",    "PATCH",
                                         "DELETE", "HEAD", "OPTIONS"};
  ApiRequest request;
  request.method = kMethods[data[0] % 7];
  switch (data[1] % 4) {
    case 0:
      break;
    case 1:
      request.authorization = "Bearer " + world.token;
      break;
    case 2:
      request.authorization = "Bearer " + NewAccessToken();
      break;
    default:
      request.authorization = "Bearer zt_short";
      break;
  }
  request.remoteAddress = "127.0.0." + std::to_string(data[1]);
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  size_t at = 0;
  const std::string target = Line(text, &at);
  request.contentType = Line(text, &at);
  request.body = text.substr(at);
  const size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) {
    const std::string query = target.substr(question + 1);
    size_t start = 0;
    while (start <= query.size()) {
      const size_t amp = std::min(query.find('&', start), query.size());
      const std::string pair = query.substr(start, amp - start);
      const size_t equals = pair.find('=');
      request.query.emplace_back(pair.substr(0, equals),
                                 equals == std::string::npos ? "" : pair.substr(equals + 1));
      start = amp + 1;
    }
  }

  const int before = world.changes.calls;
  const ApiResponse response = world.api->Handle(request);
  const bool reached = world.changes.calls != before;
  static const int kStatuses[] = {200, 202, 400, 401, 404, 405, 409,
                                  411, 413, 415, 429, 502, 503, 504};
  bool known = false;
  for (int status : kStatuses) known = known || status == response.status;
  if (!known) std::abort();
  if (response.status >= 400 && reached) std::abort();
  if (reached && request.authorization != "Bearer " + world.token) std::abort();
  if (request.method != "HEAD" && response.contentType == "application/json" &&
      nlohmann::json::parse(response.body, nullptr, false).is_discarded()) {
    std::abort();
  }
  // Refusals are events: keep the in-memory history small.
  if (++world.runs % 1000 == 0) world.store->PruneEventsBefore(INT64_MAX);
  return 0;
}
