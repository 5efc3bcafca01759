#include "ArchiveLabels.h"

#include "platform/Background.h"
#include "platform/Formatting.h"

#include <algorithm>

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

void ArchiveLabelMaker::TakeFinished()
{
    if (m_batch.isValid() && m_batch.isFinished()) {
        m_labels += m_batch.result();
        m_batch = {};
    }
}

void ArchiveLabelMaker::Follow(const QList<ArchiveMeasurementVoltage> &records)
{
    TakeFinished();
    if (records.size() < m_ticks.size() && !m_batch.isValid()) {
        // A new download: what was made belongs to the last one.
        m_ticks.clear();
        m_labels.clear();
    }
    if (m_batch.isValid() || records.size() - m_ticks.size() < Batch)
        return;
    const QLocale locale;
    if (locale != m_locale) {
        m_ticks.clear();
        m_labels.clear();
        m_locale = locale;
    }
    QList<DateTime> stamps;
    stamps.reserve(records.size() - m_ticks.size());
    for (qsizetype i = m_ticks.size(); i < records.size(); ++i) {
        stamps.append(records.at(i).Timestamp());
        m_ticks.append(records.at(i).TimestampTick());
    }
    m_batch = Platform::startInBackground([stamps, locale] { return archiveLabels(stamps, locale); });
}

QCoro::Task<QStringList> ArchiveLabelMaker::Labels(QList<DateTime> timestamps, QLocale locale)
{
    if (m_batch.isValid()) {
        QFuture<QStringList> batch = m_batch;
        co_await batch;
        TakeFinished();
    }
    // What was made ahead counts as far as its timestamps are these ones, in this locale.
    QStringList labels = m_labels;
    qsizetype made = locale == m_locale ? std::min(labels.size(), timestamps.size()) : 0;
    for (qsizetype i = 0; i < made; ++i) {
        if (m_ticks.at(i) != timestamps.at(i).Ticks()) {
            made = i;
            break;
        }
    }
    labels.resize(made);
    if (made < timestamps.size()) {
        const QList<DateTime> rest = timestamps.mid(made);
        auto work = [rest, locale] { return archiveLabels(rest, locale); };
        const QStringList more = co_await Platform::runInBackground(std::move(work));
        labels += more;
    }
    // Kept (shared, not copied) until the next download, so that a repeated completion over the
    // same records finds them made. A batch started meanwhile no longer fits them.
    m_batch = {};
    m_ticks.resize(timestamps.size());
    for (qsizetype i = 0; i < timestamps.size(); ++i)
        m_ticks[i] = timestamps.at(i).Ticks();
    m_labels = labels;
    m_locale = locale;
    co_return labels;
}

} // namespace Quenvale::Code
