/*
 * Checks that archive labels come out the same whichever way they are made. One test compares the
 * list archiveLabels builds in one go with formatGeneralDateTime applied to each timestamp. The
 * other hands ArchiveLabelMaker a growing list of records through Follow, then awaits Labels and
 * compares the result with archiveLabels in the locale valid at that moment.
 */
#include "view_model/ArchiveLabels.h"

#include "platform/Formatting.h"

#include <QCoro/QCoroTask>
#include <QtTest>

using namespace Quenvale;
using namespace Quenvale::Code;

class TestArchiveLabels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each label is the general date-and-time text of its timestamp, also where the day
    // changes, for the zero date, and in each culture.
    void oneGeneralDateTimeTextPerTimestamp_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("C") << QLocale::c();
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("ru_RU") << QLocale(QLocale::Russian, QLocale::Russia);
    }
    void oneGeneralDateTimeTextPerTimestamp()
    {
        QFETCH(QLocale, locale);
        QList<DateTime> stamps{DateTime(), DateTime()};
        // Steps of 7 minutes from 30 December 2026, 23:00, up to minute 2996 end on 2 January 2027
        // at 00:56, so the list crosses three midnights and the end of a year.
        for (int minute = 0; minute < 3000; minute += 7)
            stamps.append(DateTime::FromTicks(DateTime::FromParts(2026, 12, 30, 23, 0, 0)->Ticks() + minute * 60 * DateTime::TicksPerSecond));
        // The zero date comes again after real dates, followed by an earlier leap day at midnight:
        // a day text carried over from the neighbouring timestamp would show here.
        stamps.append(DateTime());
        stamps.append(DateTime::FromParts(2024, 2, 29, 0, 0, 0).value());
        const QStringList labels = archiveLabels(stamps, locale);
        QCOMPARE(labels.size(), stamps.size());
        for (qsizetype i = 0; i < stamps.size(); ++i)
            QCOMPARE(labels.at(i), formatGeneralDateTime(stamps.at(i), locale));
        QCOMPARE(archiveLabels({}, locale), QStringList());
    }

    // Labels made ahead while records stream in are the labels of the completed archive, whatever
    // happens meanwhile: more records, a new download with other timestamps, another locale.
    void labelsMadeAheadAreTheArchiveLabels_data()
    {
        QTest::addColumn<int>("first");       // records before the completion
        QTest::addColumn<int>("second");      // records of a following download, 0 for none
        QTest::addColumn<bool>("otherLocale"); // the locale changes before the completion
        QTest::newRow("less than a batch") << 100 << 0 << false;
        QTest::newRow("several batches") << 3 * int(ArchiveLabelMaker::Batch) + 17 << 0 << false;
        QTest::newRow("locale changed") << 2 * int(ArchiveLabelMaker::Batch) << 0 << true;
        QTest::newRow("a new download, shorter") << 2 * int(ArchiveLabelMaker::Batch) << 500 << false;
        QTest::newRow("a new download, longer") << int(ArchiveLabelMaker::Batch) + 3 << 2 * int(ArchiveLabelMaker::Batch) + 1 << false;
    }
    void labelsMadeAheadAreTheArchiveLabels()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(bool, otherLocale);
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        // Timestamps lie 61 seconds apart, shifted by offset. Record 1 falls on 00:01:01 with
        // offset 0 and on 00:01:08 with offset 7, so no label of the first download fits the same
        // index of the second.
        const auto records = [](int count, int offset) {
            QList<ArchiveMeasurementVoltage> list;
            for (int i = 0; i < count; ++i) {
                ArchiveMeasurementVoltage v;
                v.SetTimestamp(DateTime::FromTicks(DateTime::FromParts(2026, 12, 1, 0, 0, 0)->Ticks()
                                                   + qint64(i * 61 + offset) * DateTime::TicksPerSecond));
                list.append(v);
            }
            return list;
        };
        const auto stampsOf = [](const QList<ArchiveMeasurementVoltage> &list) {
            QList<DateTime> stamps;
            for (const auto &v : list)
                stamps.append(v.Timestamp());
            return stamps;
        };
        ArchiveLabelMaker maker;
        // Calls Follow after each single record with the whole list so far, the way a list grows
        // while a download streams in.
        const auto run = [&](const QList<ArchiveMeasurementVoltage> &all) {
            QList<ArchiveMeasurementVoltage> growing;
            for (const auto &v : all) {
                growing.append(v);
                maker.Follow(growing);
            }
        };
        const auto labelsOf = [&](const QList<ArchiveMeasurementVoltage> &all) {
            // Takes the default locale of this moment, which in the "locale changed" row is no
            // longer the one Follow worked under.
            const QLocale locale;
            QStringList labels;
            bool done = false;
            auto task = [&]() -> QCoro::Task<> {
                labels = co_await maker.Labels(stampsOf(all), locale);
                done = true;
            };
            auto running = task();
            // On failure the QTRY macro leaves its function with a plain return, which a lambda
            // returning a QStringList does not allow; the inner lambda returns nothing and so can
            // hold it.
            [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 20000); }();
            return labels;
        };
        const QList<ArchiveMeasurementVoltage> one = records(first, 0);
        run(one);
        if (otherLocale)
            QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(labelsOf(one), archiveLabels(stampsOf(one), QLocale()));
        QCOMPARE(labelsOf(one), archiveLabels(stampsOf(one), QLocale())); // a repeated completion
        if (second) {
            const QList<ArchiveMeasurementVoltage> two = records(second, 7);
            run(two);
            QCOMPARE(labelsOf(two), archiveLabels(stampsOf(two), QLocale()));
        }
    }
};

// No window system is needed, but an application object is: the QTRY wait above runs its event
// loop while the coroutine finishes.
QTEST_GUILESS_MAIN(TestArchiveLabels)
#include "tst_archive_labels.moc"
