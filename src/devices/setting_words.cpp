/*
 * Looks a setting up in the transmitter's table first, so the receiver's words serve only settings
 * the transmitter lacks.
 */
#include "devices/setting_words.h"

#include "devices/setting_table.h"

namespace zentrel {

const char* SettingWords(SettingId setting) {
  if (const auto* row = FindSettingRow<TxSettings>(setting)) return row->words;
  if (const auto* row = FindSettingRow<RxSettings>(setting)) return row->words;
  return "setting";
}

}  // namespace zentrel
