/*
 * Turns one line of text from a control connection into the lines to send back, and holds what
 * that connection has done so far: logged in, asked for events, ended. A caller can ask WorkOf
 * where a line should run, then give the same line to Handle, which splits it, picks the command
 * and calls the backend for whatever concerns devices, routes or presets. PendingEvents is a
 * separate path that reads the backend's events from the last one sent. Nothing here takes a lock,
 * so calls on one session must not overlap.
 */
#include "server/control/control_session.h"

#include <map>

#include "server/control/control_line.h"

namespace zentrel::server {

namespace {

// Passed to EventsAfter as the number for one PendingEvents call. Events beyond it are not lost:
// lastEvent_ moves only past those turned into lines, so the next call goes on from there.
constexpr int kEventsPerTurn = 100;

const char* const kHelp[] = {
    "matrix set TX RX [RX ...]   route the receivers to the transmitter",
    "matrix get                  one line per transmitter: TX RX RX ...; receivers no",
    "                            transmitter feeds under none",
    "device list                 one line per device: kind name IP MAC status group",
    "device get ID               one device (ID: its name, IP address or MAC address)",
    "device reboot ID            reboot one device",
    "preset list                 the routing presets, one a line",
    "preset recall NAME          route every receiver as the preset says",
    "notify on|off               an EVENT line for each event while on",
    "login PASSWORD              first, when the port asks for a password",
    "help                        this list",
    "quit                        end the connection",
};

std::string Ok(const std::string& what) { return "OK " + what; }
std::string Error(const std::string& words) { return "ERROR " + words; }

std::string Quoted(const std::string& word) { return QuoteControlWord(word); }

// The name, or the address of a device that has none.
std::string Shown(const ControlDevice& device) {
  return Quoted(device.name.empty() ? device.ip : device.name);
}

}  // namespace

// The name is quoted because it may hold blanks. A negative group means none and shows as "-",
// while group 0 is printed as 0.
std::string ControlDeviceLine(const ControlDevice& device) {
  return std::string(KindWord(device.kind)) + " " + Quoted(device.name) + " " + device.ip + " " +
         device.mac + " " + device.status + " " +
         (device.group < 0 ? std::string("-") : std::to_string(device.group));
}

// An empty checkPassword means no password is asked for, so the session starts logged in.
// loggedIn_ reads the member, not the parameter that was moved from, so checkPassword_ must be
// declared before loggedIn_ in the class.
ControlSession::ControlSession(ControlBackend* backend,
                               std::function<bool(const std::string&)> checkPassword)
    : backend_(backend), checkPassword_(std::move(checkPassword)), loggedIn_(!checkPassword_) {}

std::string ControlSession::TooLongAnswer() {
  return Error("line longer than " + std::to_string(kControlLineLimit) + " bytes, skipped");
}

// A blank line gives no answer at all. Any other line gives a list that ends in one OK or ERROR
// line, with data lines before it for the listing commands and help.
std::vector<std::string> ControlSession::Handle(const std::string& line) {
  std::vector<std::string> lines = Answer(line);
  // Names and errors come from devices and peers; the words that carry them
  // are quoted where they are put in, and this is the last guard, so that a
  // name with CR LF in it can never make a line of its own.
  for (std::string& answer : lines) answer = ControlLineText(answer);
  return lines;
}

// Sorts a line without running it or changing the session. It splits and lowercases as Answer
// does, and a new command that reaches devices must be added here too, or it would be sorted as
// Here. The result depends on loggedIn_, so ask only after the previous line has been handled: a
// "matrix set" sorted before its "login" has run comes out as Here.
ControlWork ControlSession::WorkOf(const std::string& line) const {
  std::vector<std::string> words;
  std::string error;
  if (!SplitControlWords(line, &words, &error) || words.empty()) return ControlWork::Here;
  const std::string command = LowerAscii(words[0]);
  if (command == "login") return checkPassword_ ? ControlWork::Login : ControlWork::Here;
  // Answer refuses these commands before login, so no device is reached.
  if (!loggedIn_) return ControlWork::Here;
  const std::string what = words.size() > 1 ? LowerAscii(words[1]) : "";
  if ((command == "matrix" && what == "set") || (command == "device" && what == "reboot") ||
      (command == "preset" && what == "recall")) {
    return ControlWork::Devices;
  }
  return ControlWork::Here;
}

std::vector<std::string> ControlSession::Answer(const std::string& line) {
  // Cleared for each line, so the flag speaks only of the line handled last.
  loginFailed_ = false;
  std::vector<std::string> words;
  std::string error;
  if (!SplitControlWords(line, &words, &error)) return {Error(error)};
  if (words.empty()) return {};
  const std::string command = LowerAscii(words[0]);

  if (command == "quit" || command == "exit") {
    // Only marks the end; the answer is still returned, so it can be sent before the connection
    // closes.
    ended_ = true;
    return {Ok("bye")};
  }
  if (command == "help") {
    std::vector<std::string> lines(std::begin(kHelp), std::end(kHelp));
    lines.push_back(Ok("help"));
    return lines;
  }
  if (command == "login") {
    if (!checkPassword_) return {Ok("login (no password is asked for)")};
    if (words.size() != 2) return {Error("login takes the password")};
    if (!checkPassword_(words[1])) {
      loginFailed_ = true;
      return {Error("wrong password")};
    }
    loggedIn_ = true;
    return {Ok("login")};
  }
  // Everything above works without a login; everything below calls the backend or changes
  // notifications and needs one.
  if (!loggedIn_) return {Error("login first: login PASSWORD")};
  if (command == "matrix") return Matrix(words);
  if (command == "device") return Device(words);
  if (command == "preset") return Preset(words);
  if (command == "notify") return Notify(words);
  return {Error("unknown command " + Quoted(words[0]) + "; help lists the commands")};
}

std::vector<std::string> ControlSession::Matrix(const std::vector<std::string>& words) {
  const std::string what = words.size() > 1 ? LowerAscii(words[1]) : "";
  if (what == "get") {
    if (words.size() != 2) return {Error("matrix get takes nothing more")};
    const std::vector<ControlDevice> devices = backend_->Devices();
    // Each transmitter's line, in the order of the list; a receiver goes to
    // the first transmitter of its group (two transmitters sharing a group
    // are the inventory's conflict, shown by device list).
    std::vector<std::string> lines;
    // Group to index in lines. An index stays good while lines grows, where a pointer might not.
    // With transmitters A and B in group 5 and C in group 6, it holds 5 to 0 and 6 to 2, so a
    // receiver in group 5 is added to A's line.
    std::map<int, size_t> lineOfGroup;
    for (const ControlDevice& device : devices) {
      if (device.kind != DeviceKind::Transmitter) continue;
      if (device.group >= 0 && !lineOfGroup.count(device.group))
        lineOfGroup[device.group] = lines.size();
      lines.push_back(Shown(device));
    }
    std::string unfed;
    // A second pass, since a receiver may stand in the list before its transmitter.
    for (const ControlDevice& device : devices) {
      if (device.kind != DeviceKind::Receiver) continue;
      const auto found = device.group >= 0 ? lineOfGroup.find(device.group) : lineOfGroup.end();
      if (found == lineOfGroup.end()) {
        unfed += " " + Shown(device);
      } else {
        lines[found->second] += " " + Shown(device);
      }
    }
    if (!unfed.empty()) lines.push_back("none" + unfed);
    lines.push_back(Ok("matrix get"));
    return lines;
  }
  if (what != "set") return {Error("matrix set TX RX [RX ...] or matrix get")};
  if (words.size() < 4) return {Error("matrix set takes a transmitter and at least one receiver")};

  // Every name is checked before anything is sent.
  ControlDevice transmitter;
  ControlOutcome found = backend_->Find(words[2], &transmitter);
  if (!found.ok) return {Error(found.words)};
  if (transmitter.kind != DeviceKind::Transmitter) {
    return {Error(Quoted(words[2]) + " is a receiver, not a transmitter")};
  }
  // Receivers start at the fourth word, so words[i] fills receivers[i - 3]. A receiver named twice
  // is kept twice, and is routed and counted twice.
  std::vector<ControlDevice> receivers(words.size() - 3);
  for (size_t i = 3; i < words.size(); ++i) {
    found = backend_->Find(words[i], &receivers[i - 3]);
    if (!found.ok) return {Error(found.words)};
    if (receivers[i - 3].kind != DeviceKind::Receiver) {
      return {Error(Quoted(words[i]) + " is a transmitter, not a receiver")};
    }
  }
  std::string failures;
  int routed = 0;
  // One failure does not stop the others, and routes already made stay. If the second of three
  // fails, the answer is an ERROR with that receiver's words and "(2 of 3 routed)".
  for (const ControlDevice& receiver : receivers) {
    const ControlOutcome outcome = backend_->Route(receiver, transmitter);
    if (outcome.ok) {
      ++routed;
    } else {
      failures += (failures.empty() ? "" : "; ") + Shown(receiver) + ": " + outcome.words;
    }
  }
  std::string done = "matrix set " + Shown(transmitter);
  for (const ControlDevice& receiver : receivers) done += " " + Shown(receiver);
  if (failures.empty()) return {Ok(done)};
  return {Error(failures + " (" + std::to_string(routed) + " of " +
                std::to_string(receivers.size()) + " routed)")};
}

std::vector<std::string> ControlSession::Device(const std::vector<std::string>& words) {
  const std::string what = words.size() > 1 ? LowerAscii(words[1]) : "";
  if (what == "list") {
    if (words.size() != 2) return {Error("device list takes nothing more")};
    std::vector<std::string> lines;
    for (const ControlDevice& device : backend_->Devices())
      lines.push_back(ControlDeviceLine(device));
    // The count is taken before this line is added, so it covers the devices alone.
    lines.push_back(Ok("device list " + std::to_string(lines.size())));
    return lines;
  }
  if (what != "get" && what != "reboot")
    return {Error("device list, device get ID or device reboot ID")};
  if (words.size() != 3) return {Error("device " + what + " takes one device")};
  ControlDevice device;
  const ControlOutcome found = backend_->Find(words[2], &device);
  if (!found.ok) return {Error(found.words)};
  // The device's line follows OK on the same line, unlike device list, where the devices come
  // first and OK last.
  if (what == "get") return {Ok(ControlDeviceLine(device))};
  const ControlOutcome outcome = backend_->Reboot(device);
  if (!outcome.ok) return {Error(Shown(device) + ": " + outcome.words)};
  return {Ok("device reboot " + Shown(device))};
}

std::vector<std::string> ControlSession::Preset(const std::vector<std::string>& words) {
  const std::string what = words.size() > 1 ? LowerAscii(words[1]) : "";
  if (what == "list") {
    if (words.size() != 2) return {Error("preset list takes nothing more")};
    std::vector<std::string> lines;
    for (const std::string& name : backend_->PresetNames()) lines.push_back(Quoted(name));
    lines.push_back(Ok("preset list " + std::to_string(lines.size())));
    return lines;
  }
  if (what != "recall") return {Error("preset list or preset recall NAME")};
  if (words.size() != 3) return {Error("preset recall takes one name")};
  const ControlOutcome outcome = backend_->RecallPreset(words[2]);
  if (!outcome.ok) return {Error(outcome.words)};
  // A recall that succeeds may still carry words from the backend; they follow the name after a
  // colon.
  return {Ok("preset recall " + Quoted(words[2]) +
             (outcome.words.empty() ? "" : ": " + outcome.words))};
}

std::vector<std::string> ControlSession::Notify(const std::vector<std::string>& words) {
  const std::string what = words.size() == 2 ? LowerAscii(words[1]) : "";
  if (what != "on" && what != "off") return {Error("notify on or notify off")};
  // Events start from the moment of switching on; earlier ones, and those that came while it was
  // off, are not sent. A second "notify on" leaves the position alone, so events still waiting are
  // not skipped.
  if (what == "on" && !notify_) lastEvent_ = backend_->LastEventId();
  notify_ = what == "on";
  return {Ok("notify " + what)};
}

// Each call takes the events it returns off the queue for this session, so the caller must send
// them. These lines do not pass through Handle, so they get ControlLineText here.
std::vector<std::string> ControlSession::PendingEvents() {
  std::vector<std::string> lines;
  if (!notify_) return lines;
  for (const auto& [id, words] : backend_->EventsAfter(lastEvent_, kEventsPerTurn)) {
    lines.push_back(ControlLineText("EVENT " + std::to_string(id) + " " + words));
    // Moving on event by event relies on EventsAfter giving them in rising order of id.
    lastEvent_ = id;
  }
  return lines;
}

}  // namespace zentrel::server
