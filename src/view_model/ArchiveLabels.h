#pragma once

// The X labels of an archive chart: one general date-and-time text (regional short date, long
// time) per timestamp, in order.

#include "platform/DateTime.h"
#include "sensor_link/ArchiveRecords.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QList>
#include <QLocale>
#include <QStringList>

#include <memory>

namespace Quenvale::Code {

// A pure function of what it is given, so it can run on a worker thread with a copy of the
// timestamps and of the locale.
QStringList archiveLabels(const QList<DateTime> &timestamps, const QLocale &locale);

// Labels made ahead while an archive streams in: every few thousand records, the timestamps that
// came since are formatted on a worker thread, so that little is left to do at the completion.
class ArchiveLabelMaker
{
public:
    static constexpr qsizetype Batch = 4096;

    // After each notification, with the archive's voltage records as they stand.
    void Follow(const QList<ArchiveMeasurementVoltage> &records);
    // archiveLabels(timestamps, locale), taking what was made ahead where it fits (the same
    // timestamps in the same locale) and making the rest on a worker thread.
    QCoro::Task<QStringList> Labels(QList<DateTime> timestamps, QLocale locale);

private:
    // Shared with a Labels() under way, which may outlive its maker (a page that goes).
    struct State
    {
        QList<qint64> ticks;   // the timestamps behind labels, then those of the batch under way
        QStringList labels;
        QLocale locale;
        QFuture<QStringList> batch;
        void TakeFinished();
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace Quenvale::Code
