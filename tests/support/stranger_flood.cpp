/*
 * One worker thread opens connections from the configured address at the configured pace, queues
 * them and closes them when their time is up. Stop raises the flag the loop reads and joins the
 * thread, which closes whatever it still holds on the way out.
 */
#include "support/stranger_flood.h"

#include <chrono>
#include <deque>

#include "link/link_utils.h"
#include "support/scripted_peer.h"

namespace zentrel::test {

StrangerFlood::StrangerFlood(const StrangerFloodOptions& options) : options_(options) {
  thread_ = std::thread([this] { Run(); });
}

StrangerFlood::~StrangerFlood() { Stop(); }

void StrangerFlood::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void StrangerFlood::Run() {
  struct Held {
    SocketHandle socket;
    Clock::time_point until;
  };
  std::deque<Held> held;
  const Bytes frame = EncodeFrame(5, {0xEE});
  const uint8_t host[4] = {127, 0, 0, 1};
  auto next = Clock::now();
  while (!stop_.load()) {
    const auto now = Clock::now();
    // The hold time is the same for all, so the queue is in order of expiry and the front is
    // enough to look at.
    while (!held.empty() && held.front().until <= now) {
      SocketClose(held.front().socket);
      held.pop_front();
    }
    if (now >= next) {
      // Counted from now, so turns missed during a slow connect are not made up in a burst.
      next = now + std::chrono::milliseconds(options_.intervalMs);
      SocketHandle socket = SocketOpen(true);
      if (socket != kNoSocket && SocketBind(socket, options_.from.data(), 0) == 0 &&
          SocketConnectWithin(socket, host, options_.hostPort, 500) == 0) {
        ++connections_;
        if (options_.sendFrame) SocketSend(socket, frame.data(), static_cast<int>(frame.size()));
        held.push_back({socket, now + std::chrono::milliseconds(options_.holdMs)});
      } else {
        SocketClose(socket);
      }
    }
    SleepMs(10);
  }
  for (const Held& connection : held) SocketClose(connection.socket);
}

}  // namespace zentrel::test
