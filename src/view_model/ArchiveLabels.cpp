#include "ArchiveLabels.h"

#include "platform/Formatting.h"

namespace Quenvale::Code {

QStringList archiveLabels(const QList<DateTime> &timestamps, const QLocale &locale)
{
    QStringList labels;
    labels.reserve(timestamps.size());
    // An archive's entries come a day at a time: the date's text is made once per run of it.
    QDate day;
    QString dayText;
    for (const DateTime &stamp : timestamps) {
        const QDate date = stamp.Date();
        if (date != day || dayText.isNull()) {
            day = date;
            dayText = formatShortDate(stamp, locale) + u' ';
        }
        labels.append(dayText + formatLongTime(stamp, locale));
    }
    return labels;
}

} // namespace Quenvale::Code
