#include "console/upgrade_dialog_filter.h"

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
    // Several patterns are separated by ';' there and by spaces here.  "*.*"
    // means every file there, but only names with a dot to Qt on Linux.
    QStringList patterns = pattern.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& one : patterns) {
      if (one == QStringLiteral("*.*")) one = QStringLiteral("*");
    }
    const QString shown = QLatin1Char('(') + pattern + QLatin1Char(')');
    QString text = description;
    if (text.endsWith(shown)) text.chop(shown.size());
    if (!text.isEmpty() && !text.endsWith(QLatin1Char(' '))) text += QLatin1Char(' ');
    filters << text + QLatin1Char('(') + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;"));
}

}  // namespace zentrel
