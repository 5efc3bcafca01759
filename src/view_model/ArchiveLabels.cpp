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

void ArchiveLabelMaker::State::TakeFinished()
{
    if (batch.isValid() && batch.isFinished()) {
        labels += batch.result();
        batch = {};
    }
}

void ArchiveLabelMaker::Follow(const QList<ArchiveMeasurementVoltage> &records)
{
    State &s = *m_state;
    s.TakeFinished();
    if (records.size() < s.ticks.size() && !s.batch.isValid()) {
        // A new download: what was made belongs to the last one.
        s.ticks.clear();
        s.labels.clear();
    }
    if (s.batch.isValid() || records.size() - s.ticks.size() < Batch)
        return;
    const QLocale locale;
    if (locale != s.locale) {
        s.ticks.clear();
        s.labels.clear();
        s.locale = locale;
    }
    QList<DateTime> stamps;
    stamps.reserve(records.size() - s.ticks.size());
    for (qsizetype i = s.ticks.size(); i < records.size(); ++i) {
        stamps.append(records.at(i).Timestamp());
        s.ticks.append(records.at(i).TimestampTick());
    }
    s.batch = Platform::startInBackground([stamps, locale] { return archiveLabels(stamps, locale); });
}

QCoro::Task<QStringList> ArchiveLabelMaker::Labels(QList<DateTime> timestamps, QLocale locale)
{
    const std::shared_ptr<State> state = m_state;
    if (state->batch.isValid()) {
        QFuture<QStringList> batch = state->batch;
        co_await batch;
        state->TakeFinished();
    }
    // What was made ahead counts as far as its timestamps are these ones, in this locale.
    QStringList labels = state->labels;
    qsizetype made = locale == state->locale ? std::min(labels.size(), timestamps.size()) : 0;
    for (qsizetype i = 0; i < made; ++i) {
        if (state->ticks.at(i) != timestamps.at(i).Ticks()) {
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
    state->batch = {};
    state->ticks.resize(timestamps.size());
    for (qsizetype i = 0; i < timestamps.size(); ++i)
        state->ticks[i] = timestamps.at(i).Ticks();
    state->labels = labels;
    state->locale = locale;
    co_return labels;
}

} // namespace Quenvale::Code
