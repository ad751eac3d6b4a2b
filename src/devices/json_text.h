// JSON as text, for every JSON the programs write that may hold a device's
// bytes.  A name or a version is whatever the device stores, not always
// UTF-8 (a device set up elsewhere may hold "K\xFCche" in Latin-1), and
// nlohmann's plain dump() throws on such bytes: here each byte that is not
// UTF-8 becomes U+FFFD instead, so no device can make a writer fail.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zentrel {

enum class JsonLayout {
  Compact,   // one line
  Indented,  // two spaces a level
  Ascii,     // one line, every character beyond ASCII as \uXXXX
};

template <class AnyJson>
std::string JsonText(const AnyJson& json, JsonLayout layout = JsonLayout::Compact) {
  return json.dump(layout == JsonLayout::Indented ? 2 : -1, ' ', layout == JsonLayout::Ascii,
                   AnyJson::error_handler_t::replace);
}

}  // namespace zentrel
