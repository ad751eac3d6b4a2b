/*
 * Turns result codes and operation names into words for people. ResultWords maps a code, and for
 * kResultNoAnswer its cause, to a fixed string. OperationWords cuts a name into a verb and
 * lower-case words, and Spelled puts back the spellings prose needs, one word at a time.
 */
#include "devices/result_words.h"

#include <cctype>
#include <utility>

#include "commands/command_types.h"
#include "link/command_exchange.h"

namespace zentrel {

namespace {

// Words of the command set's names that are written otherwise in prose.
const std::pair<const char*, const char*> kSpelling[] = {
    {"id", "ID"},
    {"ip", "IP"},
    {"mac", "MAC"},
    {"hdcp", "HDCP"},
    {"lan", "LAN"},
    {"osd", "OSD"},
    {"uart", "UART"},
    {"dhcp", "DHCP setting"},
    {"baudrate", "baud rate"},
    {"tx", "transmitter"},
};

std::string Spelled(const std::string& word) {
  for (const auto& [lower, shown] : kSpelling) {
    if (word == lower) return shown;
  }
  return word;
}

}  // namespace

const char* ResultWords(int result, LinkCause cause) {
  switch (result) {
    case kResultOk:
      return "success";
    case kResultNoAnswer:
      if (cause == LinkCause::Refused) return "connection refused";
      if (cause == LinkCause::Unreachable) return "no route to the device";
      if (cause == LinkCause::DeviceReported) return "the device reported a failure";
      return "no answer";
    case kResultRefused:
      return "the device refused the command";
    case kResultDamaged:
      return "damaged answer";
    case kResultShortAnswer:
      return "answer too short";
    default:
      return "failed";
  }
}

const char* FailureWords(const CommandFailure& failure) {
  return ResultWords(failure.result, failure.cause);
}

std::string OperationWords(const char* operation) {
  if (operation == nullptr) return "the command";
  std::string name = operation;
  // One leading prefix goes and a later one stays as a word: "RxGetTxIp" becomes "reading the
  // transmitter IP".
  if (name.rfind("Tx", 0) == 0 || name.rfind("Rx", 0) == 0) name = name.substr(2);
  std::string verb;
  if (name.rfind("Get", 0) == 0) {
    verb = "reading the";
    name = name.substr(3);
  } else if (name.rfind("Set", 0) == 0) {
    verb = "writing the";
    name = name.substr(3);
  }
  // CamelCase into words: "GroupId" -> "group ID".
  std::string words;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    words += (words.empty() ? "" : " ") + Spelled(word);
    word.clear();
  };
  for (char c : name) {
    // Only a capital ends a word, so a tail after a space stays attached: "TxGetVideoBitrate class
    // 0" gives "reading the video bitrate class 0".
    if (std::isupper(static_cast<unsigned char>(c))) flush();
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  flush();
  // Without Get or Set after the prefix the words stand alone, and a name with nothing left
  // becomes "the command".
  if (verb.empty()) return words.empty() ? "the command" : words;
  return verb + " " + words;
}

}  // namespace zentrel
