// File-open filters written the way the firmware dialogs have always listed
// them ("Description|pattern|...||"), turned into Qt's form.
#pragma once

#include <QString>

namespace zentrel {

// "Tx FW Files (*.pkg)|*.pkg|All Files (*.*)|*.*||" gives
// "Tx FW Files (*.pkg);;All Files (*.*)".  A description that does not end
// with its pattern in parentheses gets it appended, since Qt reads the
// patterns from there.
QString QtFileFilter(const char* szFilters);

}  // namespace zentrel
