// File-open filters written the way the firmware dialogs have always listed
// them ("Description|pattern|...||"), turned into Qt's form.
#pragma once

#include <QString>

namespace zentrel {

// "Tx FW Files (*.pkg)|*.pkg|All Files (*.*)|*.*||" gives
// "Tx FW Files (*.pkg);;All Files (*)": Qt reads the patterns from the
// parentheses, so a description gets its patterns there, and "*.*" becomes
// "*" so that every file is shown, also one without a dot in its name.
QString QtFileFilter(const char* szFilters);

}  // namespace zentrel
