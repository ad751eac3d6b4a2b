#include "upgrade/upgrade_dialog_filter.h"

#include <QStringList>

namespace zentrel {

QString QtFileFilter(const char* szFilters) {
  const QStringList fields = QString::fromUtf8(szFilters).split(QLatin1Char('|'));
  QStringList filters;
  // Pairs of description and pattern; the empty fields of the closing "||"
  // end the list.
  for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
    const QString& description = fields[i];
    const QString& pattern = fields[i + 1];
    if (description.isEmpty() && pattern.isEmpty()) break;
    if (description.endsWith(QLatin1Char('(') + pattern + QLatin1Char(')'))) {
      filters << description;
    } else {
      // Several patterns are separated by ';' there and by spaces here.
      QString patterns = pattern;
      patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
      filters << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
  }
  return filters.join(QStringLiteral(";;"));
}

}  // namespace zentrel
