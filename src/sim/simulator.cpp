// The simulator's sockets and threads.  One event-loop thread owns every
// listening socket (the devices' TCP listeners and the discovery socket) and
// reads incoming requests without blocking on any one peer; a few workers
// answer them, so that a slow or delayed answer never holds up the others.
// Answers of one device go out in the order its requests came.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/common_commands.h"
#include "discovery/discovery_scan.h"
#include "link/address_text.h"
#include "link/frame_codec.h"
#include "link/link_utils.h"
#include "link/socket_port.h"
#include "sim/device_model.h"
#include "sim/request_parser.h"
#include "sim/simulator.h"

namespace zentrel::sim {

namespace {

// Answering holds a worker only while it connects, sends and waits for the
// host to close; enough of them that answers to many hosts' transactions at
// once (concurrent ones included) do not queue behind one another.
constexpr int kWorkerCount = 16;
constexpr int kLoopSliceMs = 100;
constexpr int kRequestReadMs = 1000;  // a request must arrive whole within this
constexpr int kConnectMs = 2000;      // to the host's listener, whose backlog is short
constexpr int kHostCloseWaitMs = 1000;
constexpr int kListenBacklog = 64;
constexpr size_t kMaxOpenConnections = 512;
constexpr int kAcceptsPerWake = 16;
constexpr int kRebindRetryMs = 1000;
constexpr size_t kMaxRecordedRequests = 4096;
constexpr int kDiscoveryBurst = 100;  // replies sent before a short pause
constexpr int kPortAttempts = 20;
constexpr int kDiscoveryReceiveBuffer = 1 << 20;
constexpr size_t kDatagramCapacity = 65536;

const Ipv4Address kNoAddress = {0, 0, 0, 0};

// Where a frame sent in two segments is cut: after its 6-byte header, as a
// stack that sends the header and the payload separately does.
size_t SegmentSplit(size_t frameSize) { return frameSize > 6 ? 6 : frameSize / 2; }

Ipv4Address ToAddress(const uint8_t bytes[4]) { return {bytes[0], bytes[1], bytes[2], bytes[3]}; }

std::string NameText(const DeviceState& state) {
  const auto* name = reinterpret_cast<const char*>(state.record.deviceName);
  return std::string(name, strnlen(name, sizeof state.record.deviceName));
}

// A TCP listener on address:port; kNoSocket when it cannot be had, with the
// system's error code in *error.
SocketHandle OpenListener(const Ipv4Address& address, uint16_t port, int* error) {
  SocketHandle listener = SocketOpen(true);
  if (listener == kNoSocket) {
    *error = SocketLastError();
    return kNoSocket;
  }
  SocketSetReuseAddress(listener);
  if (SocketBind(listener, address.data(), port) != 0 ||
      SocketListen(listener, kListenBacklog) != 0 || SocketSetBlocking(listener, false) != 0) {
    *error = SocketLastError();
    SocketClose(listener);
    return kNoSocket;
  }
  return listener;
}

// Why a socket could not be had, in words: the system's own, and what to do
// where the user can do something.
std::string Cause(int code) {
  std::string text = SocketErrorText(code) + " (error " + std::to_string(code) + ")";
  switch (SocketErrorClass(code)) {
    case SocketErrorKind::AddressNotLocal:
      return text + ": the address must be one of this machine's";
    case SocketErrorKind::AddressInUse:
      return text + ": another program holds the port (0 picks a free one)";
    case SocketErrorKind::ConnectionRefused:
    case SocketErrorKind::Unreachable:
    case SocketErrorKind::Other:
      break;
  }
  return text;
}

struct Job {
  Clock::time_point due;
  int device = -1;  // -1: a discovery query
  ParsedRequest request;
  Faults faults;  // as they were when the request came
  int selectByKind = 0;
  int kind = 0;
};

struct Connection {
  SocketHandle socket;
  int device;
  Clock::time_point deadline;
  std::vector<uint8_t> bytes;
};

// The port-closing faults (see Faults): true when the device has just gone
// silent for its portClosedMs.  Its live faults lose the trigger, so that a
// chunk sent again does not close the port a second time.
bool ClosePortIfDue(Device& device, uint32_t code, const Reply& reply) {
  Faults& faults = device.faults;
  if (faults.portClosedMs <= 0) return false;
  bool due = false;
  if (code == kCodeFirmwareChunk && faults.closePortAfterChunk >= 0 && !reply.payload.empty() &&
      reply.payload[0] == 0 && device.firmware.chunkIndex == faults.closePortAfterChunk + 1) {
    faults.closePortAfterChunk = -1;
    due = true;
  }
  if (code == kCodeUpgradeStatus && faults.closePortAfterStatusQuery > 0 &&
      device.statusQueries == faults.closePortAfterStatusQuery) {
    faults.closePortAfterStatusQuery = 0;
    due = true;
  }
  if (due) device.silentUntil = Clock::now() + std::chrono::milliseconds(faults.portClosedMs);
  return due;
}

}  // namespace

struct Simulator::Impl {
  SimConfig config;

  // Device state, faults and records.
  mutable std::mutex lock;
  mutable std::vector<Device> devices;
  std::atomic<int> queriesSeen{0};

  // Owned by the event loop while it runs.
  std::vector<SocketHandle> listeners;
  std::vector<Ipv4Address> boundAddress;
  std::vector<Clock::time_point> nextBindAttempt;
  SocketHandle discovery = kNoSocket;

  std::mutex jobsLock;
  std::condition_variable jobsChanged;
  std::deque<Job> jobs;
  std::vector<bool> busy;  // a worker is answering for the device

  std::atomic<bool> stopping{false};
  bool running = false;
  std::thread loop;
  std::vector<std::thread> workers;

  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  bool OpenSockets(std::string* error);
  void CloseSockets();

  void EventLoop();
  void SyncListeners();
  void ReceiveQuery();
  void AcceptOn(int device, std::vector<Connection>& connections);
  bool ReadFrom(Connection& connection);  // true when the connection is done
  void TakeRequest(int device, ParsedRequest request);

  void Worker();
  bool TakeJob(Job* job);
  void Answer(const Job& job);
  void AnswerQuery(const Job& job);
  bool SendPiece(const Ipv4Address& source, const ParsedRequest& request,
                 const std::vector<uint8_t>& piece, size_t splitAt);
};

void Simulator::Impl::Log(const char* format, ...) {
  if (!config.verbose) return;
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "zentrel-sim: %s\n", text);
}

bool Simulator::Impl::OpenSockets(std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    CloseSockets();
    return false;
  };
  std::vector<Ipv4Address> addresses;
  for (const Device& device : devices) {
    Ipv4Address address = ToAddress(device.state.record.deviceIp);
    for (const Ipv4Address& other : addresses) {
      if (other == address)
        return fail("two devices share the address " + FormatDottedQuad(address));
    }
    addresses.push_back(address);
  }

  discovery = SocketOpen(false);
  static const uint8_t kAny[4] = {0, 0, 0, 0};
  if (discovery == kNoSocket || SocketBind(discovery, kAny, config.udpPort) != 0) {
    return fail("cannot bind the discovery port " + std::to_string(config.udpPort) + ": " +
                Cause(SocketLastError()));
  }
  SocketSetReceiveBuffer(discovery, kDiscoveryReceiveBuffer);
  config.udpPort = SocketLocalPort(discovery);

  // Every device listens on the same port at its own address.  A free port
  // is taken on the first address; should another process hold it on a
  // later address, the whole set moves to a fresh port.
  listeners.assign(devices.size(), kNoSocket);
  boundAddress.assign(devices.size(), kNoAddress);
  nextBindAttempt.assign(devices.size(), Clock::time_point{});
  const bool pickPort = config.tcpPort == 0;
  for (int attempt = 0; attempt < (pickPort ? kPortAttempts : 1); ++attempt) {
    uint16_t port = config.tcpPort;
    size_t bound = 0;
    int code = 0;
    for (; bound < devices.size(); ++bound) {
      SocketHandle listener = OpenListener(addresses[bound], port, &code);
      if (listener == kNoSocket) break;
      if (port == 0) port = SocketLocalPort(listener);
      listeners[bound] = listener;
      boundAddress[bound] = addresses[bound];
    }
    if (bound == devices.size()) {
      config.tcpPort = port;
      return true;
    }
    for (SocketHandle& listener : listeners) {
      SocketClose(listener);
      listener = kNoSocket;
    }
    if (!pickPort || attempt + 1 == kPortAttempts) {
      return fail("cannot listen on " + FormatDottedQuad(addresses[bound]) + " port " +
                  std::to_string(port) + ": " + Cause(code));
    }
  }
  return fail("no free port");
}

void Simulator::Impl::CloseSockets() {
  for (SocketHandle& listener : listeners) {
    SocketClose(listener);
    listener = kNoSocket;
  }
  SocketClose(discovery);
  discovery = kNoSocket;
}

// A restarting device has no listener; one whose address changed (a reboot
// with a static address, or a test) listens at the new one.
void Simulator::Impl::SyncListeners() {
  const auto now = Clock::now();
  std::vector<Ipv4Address> wanted(devices.size());
  {
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < devices.size(); ++i) {
      wanted[i] =
          IsRestarting(devices[i], now) ? kNoAddress : ToAddress(devices[i].state.record.deviceIp);
    }
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    const bool listening = listeners[i] != kNoSocket;
    if (listening && boundAddress[i] == wanted[i]) continue;
    if (!listening && wanted[i] == kNoAddress) continue;
    if (listening) {
      SocketClose(listeners[i]);
      listeners[i] = kNoSocket;
      boundAddress[i] = kNoAddress;
    }
    if (wanted[i] == kNoAddress || now < nextBindAttempt[i]) continue;
    int code = 0;
    listeners[i] = OpenListener(wanted[i], config.tcpPort, &code);
    if (listeners[i] == kNoSocket) {
      if (nextBindAttempt[i] == Clock::time_point{}) {
        std::fprintf(stderr, "zentrel-sim: cannot listen on %s port %u: %s; retrying\n",
                     FormatDottedQuad(wanted[i]).c_str(), config.tcpPort, Cause(code).c_str());
      }
      nextBindAttempt[i] = now + std::chrono::milliseconds(kRebindRetryMs);
    } else {
      boundAddress[i] = wanted[i];
      nextBindAttempt[i] = Clock::time_point{};
    }
  }
}

void Simulator::Impl::EventLoop() {
  std::vector<Connection> connections;
  std::vector<SocketHandle> sockets;
  std::unique_ptr<bool[]> ready;
  size_t readyCapacity = 0;
  while (!stopping.load()) {
    SyncListeners();
    sockets.clear();
    sockets.push_back(discovery);
    sockets.insert(sockets.end(), listeners.begin(), listeners.end());
    for (const Connection& connection : connections) sockets.push_back(connection.socket);
    if (sockets.size() > readyCapacity) {
      readyCapacity = sockets.size() * 2;
      ready = std::make_unique<bool[]>(readyCapacity);
    }
    const int count = SocketWaitAnyReadable(sockets.data(), ready.get(),
                                            static_cast<int>(sockets.size()), kLoopSliceMs);
    if (count < 0) {
      SleepMs(10);
      continue;
    }
    if (count > 0) {
      if (ready[0]) ReceiveQuery();
      for (size_t i = 0; i < listeners.size(); ++i) {
        if (ready[1 + i]) AcceptOn(static_cast<int>(i), connections);
      }
    }
    // Connections accepted just now were not in this wait; they come next time.
    const size_t firstConnection = 1 + listeners.size();
    const auto now = Clock::now();
    size_t kept = 0;
    for (size_t i = 0; i < connections.size(); ++i) {
      Connection& connection = connections[i];
      const size_t slot = firstConnection + i;
      bool done = false;
      if (count > 0 && slot < sockets.size() && ready[slot]) done = ReadFrom(connection);
      if (!done && now >= connection.deadline) done = true;  // never arrived whole: dropped
      if (done) {
        SocketClose(connection.socket);
      } else {
        connections[kept++] = std::move(connection);
      }
    }
    connections.resize(kept);
  }
  for (Connection& connection : connections) SocketClose(connection.socket);
}

void Simulator::Impl::AcceptOn(int device, std::vector<Connection>& connections) {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    SocketHandle socket = SocketAccept(listeners[static_cast<size_t>(device)], nullptr);
    if (socket == kNoSocket) return;
    if (connections.size() >= kMaxOpenConnections) {
      SocketClose(socket);
      continue;
    }
    Connection connection{
        socket, device, Clock::now() + std::chrono::milliseconds(kRequestReadMs), {}};
    // A host sends its request right after connecting: read what is there
    // now instead of another turn of the loop's wait.
    if (SocketWaitReadable(socket, 0) > 0 && ReadFrom(connection)) {
      SocketClose(socket);
      continue;
    }
    connections.push_back(std::move(connection));
  }
}

bool Simulator::Impl::ReadFrom(Connection& connection) {
  uint8_t buffer[kMaxRequestBytes];
  const size_t room = kMaxRequestBytes - connection.bytes.size();
  const int received = SocketReceive(connection.socket, buffer, static_cast<int>(room));
  if (received <= 0) return true;  // closed or failed before the request was whole
  connection.bytes.insert(connection.bytes.end(), buffer, buffer + received);
  ParsedRequest request;
  switch (ParseRequest(connection.bytes.data(), connection.bytes.size(), &request)) {
    case ParseOutcome::Complete:
      TakeRequest(connection.device, std::move(request));
      return true;
    case ParseOutcome::Malformed:
      Log("dropped a malformed request (%zu bytes)", connection.bytes.size());
      return true;
    case ParseOutcome::NeedMore:
      return connection.bytes.size() >= kMaxRequestBytes;
  }
  return true;
}

void Simulator::Impl::TakeRequest(int index, ParsedRequest request) {
  Job job;
  {
    std::lock_guard<std::mutex> guard(lock);
    Device& device = devices[static_cast<size_t>(index)];
    const auto now = Clock::now();
    if (IsRestarting(device, now)) return;
    if (device.requests.size() >= kMaxRecordedRequests) {
      device.requests.erase(
          device.requests.begin(),
          device.requests.begin() + static_cast<std::ptrdiff_t>(kMaxRecordedRequests / 2));
    }
    device.requests.push_back(ReceivedRequest{request.code, request.payload});
    Log("%s %s: request %u, %zu data bytes, answer to %s port %u",
        FormatDottedQuad(boundAddress[static_cast<size_t>(index)]).c_str(),
        NameText(device.state).c_str(), request.code, request.payload.size(),
        FormatDottedQuad(ToAddress(request.replyAddress)).c_str(), request.replyPort);
    if (device.faults.silent) return;
    if (device.faults.dropRequests > 0) {
      --device.faults.dropRequests;
      return;
    }
    job.faults = device.faults;
    const auto& refused = device.faults.refuseCodes;
    if (std::find(refused.begin(), refused.end(), request.code) != refused.end()) {
      job.faults.answerCode = kCodeRefused;
    }
    job.due =
        now + std::chrono::milliseconds(device.faults.delayMs > 0 ? device.faults.delayMs : 0);
  }
  job.device = index;
  job.request = std::move(request);
  {
    std::lock_guard<std::mutex> guard(jobsLock);
    jobs.push_back(std::move(job));
  }
  jobsChanged.notify_one();
}

void Simulator::Impl::ReceiveQuery() {
  static thread_local std::vector<uint8_t> datagram(kDatagramCapacity);
  uint8_t peer[4];
  uint16_t peerPort = 0;
  const int received = SocketReceiveFrom(discovery, datagram.data(),
                                         static_cast<int>(datagram.size()), peer, &peerPort);
  if (received <= 0) return;
  ParsedRequest request;
  if (ParseRequest(datagram.data(), static_cast<size_t>(received), &request) !=
          ParseOutcome::Complete ||
      request.code != kCodeQuery || request.payload.size() < 10) {
    Log("dropped a datagram of %d bytes that is no discovery query", received);
    return;
  }
  ++queriesSeen;
  Job job;
  job.due = Clock::now();
  job.request = request;
  job.selectByKind = request.payload[0];
  job.kind = request.payload[1];
  {
    std::lock_guard<std::mutex> guard(jobsLock);
    jobs.push_back(std::move(job));
  }
  jobsChanged.notify_one();
}

// The first job that is due and whose device has no earlier job waiting or
// being answered.
bool Simulator::Impl::TakeJob(Job* job) {
  std::unique_lock<std::mutex> guard(jobsLock);
  for (;;) {
    if (stopping.load()) return false;
    const auto now = Clock::now();
    Clock::time_point wake = now + std::chrono::milliseconds(kLoopSliceMs);
    std::vector<bool> held = busy;
    for (auto it = jobs.begin(); it != jobs.end(); ++it) {
      if (it->device >= 0) {
        const auto device = static_cast<size_t>(it->device);
        const bool blocked = held[device];
        held[device] = true;
        if (blocked) continue;
      }
      if (it->due > now) {
        if (it->due < wake) wake = it->due;
        continue;
      }
      *job = std::move(*it);
      jobs.erase(it);
      if (job->device >= 0) busy[static_cast<size_t>(job->device)] = true;
      return true;
    }
    jobsChanged.wait_until(guard, wake);
  }
}

void Simulator::Impl::Worker() {
  Job job;
  while (TakeJob(&job)) {
    if (job.device < 0) {
      AnswerQuery(job);
      continue;
    }
    Answer(job);
    // Wake one other worker, and only when the device has another request
    // waiting: this worker may take a different job on its way back, and the
    // waiting request must not sit until a sleeper's slice ends. Waking every
    // worker after every answer only had them rescan the queue and sleep.
    bool waiting = false;
    {
      std::lock_guard<std::mutex> guard(jobsLock);
      busy[static_cast<size_t>(job.device)] = false;
      for (const Job& queued : jobs) {
        if (queued.device == job.device) {
          waiting = true;
          break;
        }
      }
    }
    if (waiting) jobsChanged.notify_one();
  }
}

void Simulator::Impl::Answer(const Job& job) {
  Reply reply;
  Ipv4Address source;
  bool closesPort = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    reply = Respond(devices, job.device, job.request.code, job.request.payload, job.faults, config,
                    Clock::now());
    const DeviceState& state = devices[static_cast<size_t>(job.device)].state;
    source = ToAddress(job.faults.answerFromOtherAddress ? job.faults.otherAddress
                                                         : state.record.deviceIp);
    // The answer is the device's last word before it goes down: once the
    // host has it, the device is restarting (not a moment later, when a
    // query might still find it up).
    if (reply.restart != Reply::Restart::None) {
      BeginRestart(devices[static_cast<size_t>(job.device)], reply.restart, config, Clock::now());
    }
    closesPort = ClosePortIfDue(devices[static_cast<size_t>(job.device)], job.request.code, reply);
  }
  // The port is shut before the answer goes out, so that the host's next
  // request finds it closed (the event loop closes listeners between its
  // waits, at least once a slice).
  if (closesPort) SleepMs(3 * kLoopSliceMs);
  const std::vector<std::vector<uint8_t>> pieces = AnswerPieces(reply, job.faults);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    const size_t splitAt = last && job.faults.splitSegments ? SegmentSplit(pieces[i].size()) : 0;
    if (stopping.load() || !SendPiece(source, job.request, pieces[i], splitAt)) break;
  }
}

// One connection from the device's address to the host's listener.  The
// host closes it after its one receive; waiting for that close leaves the
// closing handshake's wait state on the host's side, so that devices which
// answer often do not run out of local ports.
bool Simulator::Impl::SendPiece(const Ipv4Address& source, const ParsedRequest& request,
                                const std::vector<uint8_t>& piece, size_t splitAt) {
  SocketHandle socket = SocketOpen(true);
  if (socket == kNoSocket) return false;
  if (SocketBind(socket, source.data(), 0) != 0) {
    Log("cannot answer from %s (error %d)", FormatDottedQuad(source).c_str(), SocketLastError());
  }
  bool sent = false;
  if (SocketConnectWithin(socket, request.replyAddress, request.replyPort, kConnectMs) == 0) {
    if (splitAt > 0 && splitAt < piece.size()) {
      const int first = static_cast<int>(splitAt);
      const int rest = static_cast<int>(piece.size() - splitAt);
      sent = SocketSend(socket, piece.data(), first) == first;
      SleepMs(kSegmentPauseMs);
      sent = sent && SocketSend(socket, piece.data() + splitAt, rest) == rest;
    } else {
      sent = SocketSend(socket, piece.data(), static_cast<int>(piece.size())) ==
             static_cast<int>(piece.size());
    }
    if (sent) {
      SocketSetReceiveTimeout(socket, kHostCloseWaitMs);
      uint8_t ignored[64];
      while (SocketReceive(socket, ignored, sizeof ignored) > 0) {
      }
    }
  } else {
    Log("cannot reach the host at %s port %u",
        FormatDottedQuad(ToAddress(request.replyAddress)).c_str(), request.replyPort);
  }
  SocketClose(socket);
  return sent;
}

void Simulator::Impl::AnswerQuery(const Job& job) {
  struct Outgoing {
    Ipv4Address source;
    std::vector<uint8_t> datagram;
  };
  std::vector<Outgoing> replies;
  {
    std::lock_guard<std::mutex> guard(lock);
    const auto now = Clock::now();
    for (const Device& device : devices) {
      if (device.faults.silent || IsRestarting(device, now)) continue;
      if (job.selectByKind == 1 && device.state.record.deviceKind != job.kind) continue;
      replies.push_back(
          {ToAddress(device.state.record.deviceIp), DiscoveryReply(device.state, device.faults)});
    }
  }
  int sent = 0;
  for (const Outgoing& reply : replies) {
    if (stopping.load()) return;
    if (reply.datagram.empty()) continue;
    SocketHandle socket = SocketOpen(false);
    if (socket == kNoSocket) continue;
    SocketBind(socket, reply.source.data(), 0);  // unbound, it still reaches the host
    SocketSendTo(socket, reply.datagram.data(), static_cast<int>(reply.datagram.size()),
                 job.request.replyAddress, job.request.replyPort);
    SocketClose(socket);
    // A host whose receive buffer is small still gets every reply of a
    // large installation.
    if (++sent % kDiscoveryBurst == 0) SleepMs(1);
  }
  Log("answered a discovery query with %d replies to %s port %u", sent,
      FormatDottedQuad(ToAddress(job.request.replyAddress)).c_str(), job.request.replyPort);
}

Simulator::Simulator(const SimConfig& config) : impl_(std::make_unique<Impl>()) {
  impl_->config = config;
}

Simulator::~Simulator() { Stop(); }

int Simulator::AddDevice(const DeviceState& device) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  if (impl_->running) return -1;
  Device added;
  added.state = device;
  added.factory = device;
  impl_->devices.push_back(std::move(added));
  return static_cast<int>(impl_->devices.size()) - 1;
}

bool Simulator::Start(std::string* error) {
  Impl& d = *impl_;
  if (d.running) {
    if (error) *error = "the simulator is running already";
    return false;
  }
  if (SocketLibraryStart() != 0) {
    if (error) *error = "the socket library did not start";
    return false;
  }
  if (!d.OpenSockets(error)) return false;
  d.busy.assign(d.devices.size(), false);
  d.stopping = false;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    d.running = true;
  }
  d.loop = std::thread([&d] { d.EventLoop(); });
  for (int i = 0; i < kWorkerCount; ++i) d.workers.emplace_back([&d] { d.Worker(); });
  return true;
}

void Simulator::Stop() {
  Impl& d = *impl_;
  if (!d.running) return;
  d.stopping = true;
  d.jobsChanged.notify_all();
  d.loop.join();
  for (std::thread& worker : d.workers) worker.join();
  d.workers.clear();
  d.CloseSockets();
  d.jobs.clear();
  std::lock_guard<std::mutex> guard(d.lock);
  d.running = false;
}

bool Simulator::Running() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->running;
}

int Simulator::DeviceCount() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return static_cast<int>(impl_->devices.size());
}

namespace {
bool ValidIndex(const std::vector<Device>& devices, int index) {
  return index >= 0 && static_cast<size_t>(index) < devices.size();
}
}  // namespace

DeviceState Simulator::State(int index) const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  if (!ValidIndex(impl_->devices, index)) return DeviceState{};
  Device& device = impl_->devices[static_cast<size_t>(index)];
  AdvanceInstallation(device, Clock::now(), impl_->config.installMs);
  return device.state;
}

void Simulator::ModifyState(int index, const std::function<void(DeviceState&)>& change) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  if (ValidIndex(impl_->devices, index)) change(impl_->devices[static_cast<size_t>(index)].state);
}

void Simulator::SetFaults(int index, const Faults& faults) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  if (ValidIndex(impl_->devices, index)) impl_->devices[static_cast<size_t>(index)].faults = faults;
}

Faults Simulator::GetFaults(int index) const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return ValidIndex(impl_->devices, index) ? impl_->devices[static_cast<size_t>(index)].faults
                                           : Faults{};
}

int Simulator::QueriesSeen() const { return impl_->queriesSeen.load(); }

std::vector<ReceivedRequest> Simulator::Requests(int index) const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return ValidIndex(impl_->devices, index) ? impl_->devices[static_cast<size_t>(index)].requests
                                           : std::vector<ReceivedRequest>{};
}

void Simulator::ClearRequests(int index) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  if (ValidIndex(impl_->devices, index))
    impl_->devices[static_cast<size_t>(index)].requests.clear();
}

std::vector<uint8_t> Simulator::ReceivedImage(int index) const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return ValidIndex(impl_->devices, index)
             ? impl_->devices[static_cast<size_t>(index)].firmware.image
             : std::vector<uint8_t>{};
}

std::vector<ReceivedChunk> Simulator::ReceivedChunks(int index) const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return ValidIndex(impl_->devices, index)
             ? impl_->devices[static_cast<size_t>(index)].firmware.chunks
             : std::vector<ReceivedChunk>{};
}

int Simulator::StatusQueries(int index) const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return ValidIndex(impl_->devices, index)
             ? impl_->devices[static_cast<size_t>(index)].statusQueries
             : 0;
}

const SimConfig& Simulator::Config() const { return impl_->config; }

}  // namespace zentrel::sim
