/*
 * Turns KEY=VALUE arguments into a plan of settings to change, without contacting a device. One
 * table drives everything: it says which kinds have a key, how its value is parsed and what an
 * error message tells the user to type. Each argument is split, looked up, checked for repetition
 * and parsed into the plan. The first bad argument ends the build with a message.
 */
#include "cli/setting_plan.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

#include "cli/value_text.h"

namespace zentrel::cli {

namespace {

// Bits, so that one rule can cover both kinds: kBoth & kRx is 2 and matches, while kTx & kRx is 0
// and does not.
enum KindMask { kTx = 1, kRx = 2, kBoth = 3 };

// One row of the table. The parsers capture nothing, which lets a lambda serve as a plain function
// pointer; each returns false without setting its field when the value does not fit.
struct KeyRule {
  const char* key;
  int kinds;
  const char* expected;  // completes "expected ..."
  bool (*parse)(std::string_view value, SettingPlan* plan);
};

std::string Lower(std::string_view text) {
  std::string lowered(text);
  // Taken as unsigned char because std::tolower is undefined for negative values, which bytes
  // above 127 would be where char is signed.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// Index of value among the words, or -1.
int WordIndex(std::string_view value, std::initializer_list<const char*> words) {
  // Only the value is lowered, so the words in the table must be lower case. "ON" against {"off",
  // "on"} gives 1.
  const std::string lowered = Lower(value);
  int index = 0;
  for (const char* word : words) {
    if (lowered == word) return index;
    ++index;
  }
  return -1;
}

bool ParseAddressInto(std::string_view value, std::optional<Address>* field) {
  // Parsed into a local, so the optional field stays empty, meaning no change, when the text is
  // refused.
  Address address;
  if (!ParseDottedQuad(value, address.data())) return false;
  *field = address;
  return true;
}

bool ParseBitrateInto(std::string_view value, std::optional<uint16_t>* field) {
  uint16_t kbps = 0;
  if (!ParseUnsigned16(value, &kbps)) return false;
  *field = kbps;
  return true;
}

// The order of the rows is the order in which keys are listed in messages. A new setting needs a
// row here with its kinds, and its expected text has to agree with what its parser accepts.
const KeyRule kKeys[] = {
    {"name", kBoth, "at most 32 bytes of UTF-8 text",
     [](std::string_view v, SettingPlan* p) {
       std::array<uint8_t, 32> name;
       if (!ParseDeviceName(v, name.data())) return false;
       p->name = name;
       return true;
     }},
    {"dhcp", kBoth, "on or off",
     [](std::string_view v, SettingPlan* p) {
       const int index = WordIndex(v, {"off", "on"});
       if (index < 0) return false;
       // The word's position is the stored number, off 0 and on 1, so the word list must not be
       // reordered.
       p->dhcp = index;
       return true;
     }},
    {"ip", kBoth, "a dotted-quad address such as 192.168.1.10",
     [](std::string_view v, SettingPlan* p) { return ParseAddressInto(v, &p->ip); }},
    {"netmask", kBoth, "a dotted-quad address such as 255.255.255.0",
     [](std::string_view v, SettingPlan* p) { return ParseAddressInto(v, &p->netmask); }},
    {"gateway", kBoth, "a dotted-quad address such as 192.168.1.1",
     [](std::string_view v, SettingPlan* p) { return ParseAddressInto(v, &p->gateway); }},
    {"group", kBoth, "a number from 0 to 65535",
     [](std::string_view v, SettingPlan* p) {
       uint16_t group = 0;
       if (!ParseUnsigned16(v, &group)) return false;
       p->group = group;
       return true;
     }},
    {"baud", kBoth, "one of 115200, 57600, 38400, 28800, 19200, 9600, 4800, 2400",
     [](std::string_view v, SettingPlan* p) {
       uint32_t baud = 0;
       if (!ParseBaudrate(v, &baud)) return false;
       p->baud = baud;
       return true;
     }},
    {"fhd-bitrate", kTx, "a number of Kbps from 0 to 65535",
     [](std::string_view v, SettingPlan* p) { return ParseBitrateInto(v, &p->bitrate[0]); }},
    {"hd-bitrate", kTx, "a number of Kbps from 0 to 65535",
     [](std::string_view v, SettingPlan* p) { return ParseBitrateInto(v, &p->bitrate[1]); }},
    {"sd-bitrate", kTx, "a number of Kbps from 0 to 65535",
     [](std::string_view v, SettingPlan* p) { return ParseBitrateInto(v, &p->bitrate[2]); }},
    {"fhd-downscale", kTx, "fhd, hd or sd",
     [](std::string_view v, SettingPlan* p) {
       const int index = WordIndex(v, {"fhd", "hd", "sd"});
       if (index < 0) return false;
       // Positions double as output classes here: fhd 0, hd 1, sd 2. The next rule has no fhd and
       // adds 1 to reach the same numbers.
       p->fhdDownscale = index;
       return true;
     }},
    {"hd-downscale", kTx, "hd or sd",
     [](std::string_view v, SettingPlan* p) {
       const int index = WordIndex(v, {"hd", "sd"});
       if (index < 0) return false;
       p->hdDownscale = index + 1;  // output classes 1 HD, 2 SD
       return true;
     }},
    {"output-path", kTx, "a number from 0 to 3",
     [](std::string_view v, SettingPlan* p) {
       long path = 0;
       if (!ParseBoundedInt(v, 0, 3, &path)) return false;
       p->outputPath = static_cast<int>(path);
       return true;
     }},
    {"screen", kRx, "on or off",
     [](std::string_view v, SettingPlan* p) {
       const int index = WordIndex(v, {"off", "on"});
       if (index < 0) return false;
       p->screen = index;
       return true;
     }},
    {"osd", kRx, "auto, on or off",
     [](std::string_view v, SettingPlan* p) {
       const int index = WordIndex(v, {"auto", "on", "off"});
       if (index < 0) return false;
       // The order differs from `screen`: auto is 0, on is 1 and off is 2.
       p->osd = index;
       return true;
     }},
    {"mac", kBoth, "12 hexadecimal digits, optionally in pairs joined by ':' or '-'",
     [](std::string_view v, SettingPlan* p) {
       std::array<uint8_t, 6> mac;
       if (!ParseMacAddress(v, mac.data())) return false;
       p->mac = mac;
       return true;
     }},
};

int MaskOf(DeviceKind kind) { return kind == DeviceKind::Transmitter ? kTx : kRx; }

const KeyRule* FindKey(DeviceKind kind, std::string_view key) {
  for (const KeyRule& rule : kKeys) {
    // Keys match exactly, including case, unlike the word values. A key of the other kind is
    // passed over, so `osd` on a transmitter is reported as unknown.
    if ((rule.kinds & MaskOf(kind)) && key == rule.key) return &rule;
  }
  return nullptr;
}

std::string JoinedKeys(DeviceKind kind) {
  std::string joined;
  // Uses the filtered list, so an error message offers only keys this kind accepts.
  for (const std::string& key : SettingKeys(kind)) {
    if (!joined.empty()) joined += ", ";
    joined += key;
  }
  return joined;
}

}  // namespace

std::vector<std::string> SettingKeys(DeviceKind kind) {
  std::vector<std::string> keys;
  for (const KeyRule& rule : kKeys) {
    if (rule.kinds & MaskOf(kind)) keys.emplace_back(rule.key);
  }
  return keys;
}

bool BuildSettingPlan(DeviceKind kind, const std::vector<std::string>& assignments,
                      SettingPlan* plan, std::string* error) {
  // The caller's plan is replaced only once every assignment has passed. An empty list succeeds
  // and gives a plan that sets nothing.
  SettingPlan built;
  std::set<std::string> seen;
  const char* kindName = kind == DeviceKind::Transmitter ? "transmitter" : "receiver";
  for (const std::string& assignment : assignments) {
    // Splits at the first '=', so a value may contain more of them: "name=a=b" sets the name to
    // "a=b".
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
      *error = "expected KEY=VALUE, got '" + assignment + "'";
      return false;
    }
    const std::string key = assignment.substr(0, equals);
    // Empty for "name="; whether that is acceptable is left to the key's parser.
    const std::string value = assignment.substr(equals + 1);
    const KeyRule* rule = FindKey(kind, key);
    if (rule == nullptr) {
      *error = "unknown key '" + key + "' for a " + kindName + " (keys: " + JoinedKeys(kind) + ")";
      return false;
    }
    // Two values for one setting leave it unclear which the installer meant.
    if (!seen.insert(key).second) {
      *error = "key '" + key + "' given more than once";
      return false;
    }
    // Writes into the local plan, so fields set by earlier assignments are discarded with it on
    // failure.
    if (!rule->parse(value, &built)) {
      *error = "invalid value '" + value + "' for '" + key + "': expected " + rule->expected;
      return false;
    }
  }
  *plan = built;
  return true;
}

}  // namespace zentrel::cli
