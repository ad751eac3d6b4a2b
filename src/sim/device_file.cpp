// The JSON device file of zentrel-sim: a list of devices, each with its kind,
// name and address and, optionally, any part of its state.  Unknown keys are
// errors, so that a misspelt setting is not silently ignored.
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "link/socket_port.h"
#include "sim/simulator.h"

namespace zentrel::sim {

namespace {

using nlohmann::json;

// Returns -1 for a character that is no hexadecimal digit, which lets ParseMac test and convert
// with one function.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "02:54:7F:00:01:01", "02-54-7F-00-01-01" or "02547F000101".
bool ParseMac(const std::string& text, uint8_t mac[6]) {
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Separators count only at every third position of a 17-character text, so "0:254:7F:00:01:01"
    // fails at its first colon. Elsewhere they fall through to the digit test and are refused.
    if ((c == ':' || c == '-') && i % 3 == 2 && text.size() == 17) continue;
    if (HexValue(c) < 0) return false;
    digits += c;
  }
  // Checked before anything is written, so a refused text leaves mac as it was.
  if (digits.size() != 12) return false;
  for (int i = 0; i < 6; ++i)
    mac[i] = static_cast<uint8_t>(HexValue(digits[2 * i]) * 16 + HexValue(digits[2 * i + 1]));
  return true;
}

// Reads one device's keys; the first problem ends the reading.
class DeviceReader {
 public:
  // Only a reference to the entry is kept, so the parsed document must outlive the reader. The
  // where text is put in front of each problem.
  DeviceReader(const json& entry, std::string where) : entry_(entry), where_(std::move(where)) {}

  const std::string& Problem() const { return problem_; }

  // Works in two passes: the three required keys choose the defaults, then the remaining keys
  // overwrite parts of them. The result is built in a local state and copied out at the end, so a
  // failed read leaves the caller's device untouched.
  bool Read(DeviceState* device) {
    if (!entry_.is_object()) return Fail("is not an object");
    std::string kind, name, addressText;
    if (!Text("kind", &kind, true) || !Text("name", &name, true) ||
        !Text("address", &addressText, true)) {
      return false;
    }
    uint8_t address[4];
    if (!ParseAddress(addressText, address)) return Fail("\"address\" is not an IPv4 address");
    // The record field holds 32 bytes. SetText would cut a longer name silently, so it is refused
    // here instead.
    if (name.size() > 32) return Fail("\"name\" is longer than 32 bytes");
    bool transmitter;
    if (kind == "tx" || kind == "transmitter") {
      transmitter = true;
    } else if (kind == "rx" || kind == "receiver") {
      transmitter = false;
    } else {
      return Fail("\"kind\" must be \"tx\" or \"rx\"");
    }
    // Must come before the optional keys are read, since they are laid over these defaults.
    DeviceState s = transmitter ? MakeTransmitter(name, address) : MakeReceiver(name, address);

    // The library keeps object keys sorted, so with several bad keys the one reported is the first
    // by name, not by place in the file.
    for (auto it = entry_.begin(); it != entry_.end(); ++it) {
      const std::string& key = it.key();
      if (key == "kind" || key == "name" || key == "address") continue;
      if (!ReadKey(key, transmitter, s)) return false;
    }
    *device = s;
    return true;
  }

 private:
  // Handles one optional key, which the caller has found in the entry. Keys for one kind of device
  // test transmitter in their condition, so "bitrates" on a receiver falls through to the unknown
  // key error.
  bool ReadKey(const std::string& key, bool transmitter, DeviceState& s) {
    int64_t n = 0;
    std::string text;
    if (key == "wordA" || key == "wordB") {
      if (!Integer(key, 0, 65535, &n)) return false;
      (key == "wordA" ? s.record.wordA : s.record.wordB) = static_cast<uint16_t>(n);
    } else if (key == "tail") {
      const json& v = entry_[key];
      if (!v.is_array() || v.size() != 3) return Fail("\"tail\" must be a list of 3 bytes");
      for (size_t i = 0; i < 3; ++i) {
        // The type is tested first because get on a text or list would throw. The range test keeps
        // the narrowing cast below from changing the value.
        if (!v[i].is_number_integer() || v[i].get<int64_t>() < 0 || v[i].get<int64_t>() > 255) {
          return Fail("\"tail\" must be a list of 3 bytes");
        }
        s.record.tail[i] = static_cast<uint8_t>(v[i].get<int64_t>());
      }
    } else if (key == "dhcp") {
      if (!Flag(key, &s.dhcp)) return false;
    } else if (key == "ipAddress" || key == "netmask" || key == "gateway") {
      // These keys change the IP setup only. The address in the record still comes from "address",
      // so a file can describe a device whose stored setup differs from the address it is using.
      uint8_t* field = key == "ipAddress" ? s.ipSetup.address
                       : key == "netmask" ? s.ipSetup.netmask
                                          : s.ipSetup.gateway;
      if (!Text(key, &text, false)) return false;
      if (!ParseAddress(text, field)) return Fail("\"" + key + "\" is not an IPv4 address");
    } else if (key == "groupId") {
      if (!Integer(key, 0, 65535, &n)) return false;
      s.groupId = static_cast<uint16_t>(n);
    } else if (key == "uartBaudrate") {
      // Zero is refused, and the upper limit is the largest value the 32-bit field can hold.
      if (!Integer(key, 1, 0xFFFFFFFF, &n)) return false;
      s.uartBaudrate = static_cast<uint32_t>(n);
    } else if (key == "mac") {
      if (!Text(key, &text, false)) return false;
      if (!ParseMac(text, s.macAddress))
        return Fail("\"mac\" must be 12 hexadecimal digits, e.g. 02:54:7F:00:01:01");
    } else if (key == "lanStatus" || key == "hdcpMode" || key == "videoLock") {
      if (!Integer(key, 0, 255, &n)) return false;
      (key == "lanStatus"  ? s.lanStatus
       : key == "hdcpMode" ? s.hdcpMode
                           : s.videoLockMode) = static_cast<int>(n);
    } else if (transmitter && key == "bitrates") {
      const json& v = entry_[key];
      if (!v.is_array() || v.size() != 3)
        return Fail("\"bitrates\" must be a list of 3 numbers (Full HD, HD, SD)");
      for (size_t i = 0; i < 3; ++i) {
        if (!v[i].is_number_integer() || v[i].get<int64_t>() < 0 || v[i].get<int64_t>() > 65535) {
          return Fail("\"bitrates\" must hold numbers from 0 to 65535");
        }
        s.bitrate[i] = static_cast<uint16_t>(v[i].get<int64_t>());
      }
    } else if (transmitter && key == "fhdDownscale") {
      if (!Integer(key, 0, 2, &n)) return false;
      s.fhdDownscale = static_cast<int>(n);
    } else if (transmitter && key == "hdDownscale") {
      // The lower limit is 1, not 0 as for Full HD, matching what the device model accepts when a
      // host sets the downscale of an HD source.
      if (!Integer(key, 1, 2, &n)) return false;
      s.hdDownscale = static_cast<int>(n);
    } else if (transmitter && key == "streamOutputPath") {
      if (!Integer(key, 0, 3, &n)) return false;
      s.streamOutputPath = static_cast<int>(n);
    } else if (transmitter && (key == "txVersion" || key == "encoderVersion")) {
      if (!Version(key, key == "txVersion" ? s.txFirmwareVersion : s.encoderFirmwareVersion))
        return false;
    } else if (!transmitter && key == "screenMode") {
      if (!Integer(key, 0, 1, &n)) return false;
      s.screenMode = static_cast<int>(n);
    } else if (!transmitter && key == "osdMode") {
      if (!Integer(key, 0, 2, &n)) return false;
      s.osdMode = static_cast<int>(n);
    } else if (!transmitter && key == "settingByte") {
      if (!Integer(key, 0, 255, &n)) return false;
      s.settingByte = static_cast<uint8_t>(n);
    } else if (!transmitter && key == "rxVersion") {
      if (!Version(key, s.rxFirmwareVersion)) return false;
    } else {
      return Fail("unknown key \"" + key + "\" for a " +
                  (transmitter ? "transmitter" : "receiver"));
    }
    return true;
  }

  // Returns false so that callers can record the problem and leave in one statement.
  bool Fail(const std::string& problem) {
    problem_ = where_ + ": " + problem;
    return false;
  }

  // A missing optional key succeeds and leaves out unchanged. ReadKey passes false because its
  // keys come from the entry itself and so are present.
  bool Text(const std::string& key, std::string* out, bool required) {
    auto it = entry_.find(key);
    if (it == entry_.end()) return required ? Fail("\"" + key + "\" is missing") : true;
    if (!it->is_string()) return Fail("\"" + key + "\" must be a text");
    *out = it->get<std::string>();
    return true;
  }

  // The key must exist, because indexing a const object with a missing key is undefined in this
  // library. A number with a fraction part, even 5.0, is refused.
  bool Integer(const std::string& key, int64_t min, int64_t max, int64_t* out) {
    const json& v = entry_[key];
    // A number above the signed 64-bit range turns negative in get and so fails the minimum, as
    // the callers here pass limits of 0 or more.
    if (!v.is_number_integer() || v.get<int64_t>() < min || v.get<int64_t>() > max) {
      return Fail("\"" + key + "\" must be a whole number from " + std::to_string(min) + " to " +
                  std::to_string(max));
    }
    *out = v.get<int64_t>();
    return true;
  }

  // Accepts true and false as well as 1 and 0, and stores 1 or 0 in either case.
  bool Flag(const std::string& key, int* out) {
    const json& v = entry_[key];
    if (v.is_boolean()) {
      *out = v.get<bool>() ? 1 : 0;
      return true;
    }
    int64_t n;
    if (!Integer(key, 0, 1, &n)) return false;
    *out = static_cast<int>(n);
    return true;
  }

  bool Version(const std::string& key, uint8_t (&field)[32]) {
    std::string text;
    if (!Text(key, &text, false)) return false;
    // A version of exactly 32 bytes is allowed and fills the field without a terminating zero.
    if (text.size() > 32) return Fail("\"" + key + "\" is longer than 32 bytes");
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), text.size());
    return true;
  }

  const json& entry_;
  std::string where_;
  std::string problem_;
};

}  // namespace

bool ParseAddress(const std::string& text, uint8_t address[4]) {
  unsigned parts[4];
  char end;
  if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                  &end) != 4) {
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    if (parts[i] > 255) return false;
  }
  // Written only after all four parts have passed, so a failure leaves address unchanged.
  for (int i = 0; i < 4; ++i) address[i] = static_cast<uint8_t>(parts[i]);
  return true;
}

// Far beyond any installation a test or demo describes.
constexpr int64_t kLargestDeviceFile = 64 * 1024 * 1024;

// All or nothing: devices is replaced only when each entry has been read, and the first problem
// ends the load. A message reads path, device number, then problem, with devices counted from 1;
// error may be null.
bool LoadDeviceFile(const std::string& path, std::vector<DeviceState>* devices,
                    std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = path + ": " + message;
    return false;
  };
  // Looked at before it is opened: a FIFO given here would hold the open
  // until something writes to it.
  int64_t size = 0;
  int problem = 0;
  // A negative result means the lookup failed, with the reason in problem; zero means the path
  // exists but is no regular file.
  const int kind = FileRegularSize(path.c_str(), &size, &problem);
  if (kind < 0) return fail(std::string("cannot be read: ") + FileErrorText(problem));
  if (kind == 0) return fail("cannot be read: it is not a regular file");
  MappedFile mapped;
  // The file can change between the look above and this call, so the mapping reports the wrong
  // type and excessive size itself.
  problem = FileMapReadOnly(path.c_str(), kLargestDeviceFile, &mapped);
  if (problem == FileErrorNotRegular()) return fail("cannot be read: it is not a regular file");
  if (problem == FileErrorTooLarge()) return fail("cannot be read: it is larger than 64 MiB");
  if (problem != 0) return fail(std::string("cannot be read: ") + FileErrorText(problem));
  // Copied out so that the mapping can be released at once, before the several ways to return
  // below.
  const std::string text(reinterpret_cast<const char*>(mapped.data),
                         static_cast<size_t>(mapped.size));
  FileUnmap(&mapped);
  // With exceptions off, a syntax error yields a discarded value instead of a throw.
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return fail("is not valid JSON");

  // Points into document and owns nothing, so document must stay alive while the entries are read.
  const json* list = nullptr;
  if (document.is_array()) {
    list = &document;
  } else if (document.is_object() && document.contains("devices") &&
             document["devices"].is_array()) {
    list = &document["devices"];
  }
  if (!list) return fail("must hold a list of devices, or an object with a \"devices\" list");

  std::vector<DeviceState> loaded;
  for (size_t i = 0; i < list->size(); ++i) {
    DeviceReader reader((*list)[i], "device " + std::to_string(i + 1));
    DeviceState device;
    if (!reader.Read(&device)) return fail(reader.Problem());
    loaded.push_back(device);
  }
  *devices = std::move(loaded);
  return true;
}

}  // namespace zentrel::sim
