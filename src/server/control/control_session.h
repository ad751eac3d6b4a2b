// One connection of the control port: the commands of room control
// processors, answered a line at a time.  Every command answers a line
// beginning "OK" or "ERROR"; a command that lists (matrix get, device list,
// preset list) sends its lines first and the OK line last.  Nothing a peer
// sends ends the session but `quit`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "devices/device_kind.h"

namespace zentrel::server {

// Where the port runs a command: at once on its network threads, off them
// because it may wait on a device (a silent one holds its caller for the
// answer window), or after the wait the port puts on a password guess.
enum class ControlWork { Here, Devices, Login };

// A known device as the port shows it.
struct ControlDevice {
  DeviceKind kind = DeviceKind::Transmitter;
  std::string name;
  std::string ip;
  std::string mac;
  std::string status;  // "online", "offline", "conflict"
  int group = -1;      // the group ID, -1 when never read
};

struct ControlOutcome {
  bool ok = false;
  std::string words;  // what was done, or why not
};

// What the port asks of the server.
class ControlBackend {
 public:
  virtual ~ControlBackend() = default;
  // Transmitters first, then receivers.
  virtual std::vector<ControlDevice> Devices() = 0;
  // By name (one device only), IP address or MAC address.  On failure the
  // outcome's words say why ("no known device ...", "... names two devices").
  virtual ControlOutcome Find(const std::string& id, ControlDevice* device) = 0;
  // The receiver takes the transmitter's group ID.
  virtual ControlOutcome Route(const ControlDevice& receiver, const ControlDevice& transmitter) = 0;
  virtual ControlOutcome Reboot(const ControlDevice& device) = 0;
  virtual std::vector<std::string> PresetNames() = 0;
  virtual ControlOutcome RecallPreset(const std::string& name) = 0;
  // Events after the number given, oldest first: the number and the words
  // of each (as an EVENT line carries them).
  virtual std::vector<std::pair<int64_t, std::string>> EventsAfter(int64_t id, int limit) = 0;
  virtual int64_t LastEventId() = 0;
  // `wake` is called after each new event until unsubscribed, on the thread
  // that added it; it must only hand work on (the port posts it to its
  // connections).  Unsubscribe returns once no call of it runs.
  virtual uint64_t SubscribeEvents(std::function<void()> wake) = 0;
  virtual void UnsubscribeEvents(uint64_t id) = 0;
};

class ControlSession {
 public:
  // checkPassword: null when no login is asked for; else true for the
  // password of the port.
  ControlSession(ControlBackend* backend, std::function<bool(const std::string&)> checkPassword);

  // The answer lines (without their CR LF) to one line from the peer.  An
  // empty line answers nothing.  No answer line holds a byte outside
  // printable ASCII, whatever the backend's words held.
  std::vector<std::string> Handle(const std::string& line);
  // Where the port should run the line's command (Handle answers it there).
  ControlWork WorkOf(const std::string& line) const;
  // The answer to a line that passed the length limit.
  static std::string TooLongAnswer();

  // Notification lines of the events since the last call, when notify is on.
  std::vector<std::string> PendingEvents();

  bool Notifying() const { return notify_; }
  bool Ended() const { return ended_; }
  bool LoggedIn() const { return loggedIn_; }
  // The last login failed (the port slows the peer down).
  bool LoginFailed() const { return loginFailed_; }

 private:
  std::vector<std::string> Answer(const std::string& line);
  std::vector<std::string> Matrix(const std::vector<std::string>& words);
  std::vector<std::string> Device(const std::vector<std::string>& words);
  std::vector<std::string> Preset(const std::vector<std::string>& words);
  std::vector<std::string> Notify(const std::vector<std::string>& words);

  ControlBackend* backend_;
  std::function<bool(const std::string&)> checkPassword_;
  bool loggedIn_;
  bool loginFailed_ = false;
  bool notify_ = false;
  bool ended_ = false;
  int64_t lastEvent_ = 0;
};

// "tx \"Demo Tx 01\" 127.0.5.1 00:11:22:33:44:55 online 1": kind, name, IP,
// MAC, status and group ("-" when not read), as `device list` and
// `device get` write a device.
std::string ControlDeviceLine(const ControlDevice& device);

}  // namespace zentrel::server
