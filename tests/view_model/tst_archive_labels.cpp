#include "view_model/ArchiveLabels.h"

#include "platform/Formatting.h"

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
        for (int minute = 0; minute < 3000; minute += 7)
            stamps.append(DateTime::FromTicks(DateTime::FromParts(2026, 12, 30, 23, 0, 0)->Ticks() + minute * 60 * DateTime::TicksPerSecond));
        stamps.append(DateTime());
        stamps.append(DateTime::FromParts(2024, 2, 29, 0, 0, 0).value());
        const QStringList labels = archiveLabels(stamps, locale);
        QCOMPARE(labels.size(), stamps.size());
        for (qsizetype i = 0; i < stamps.size(); ++i)
            QCOMPARE(labels.at(i), formatGeneralDateTime(stamps.at(i), locale));
        QCOMPARE(archiveLabels({}, locale), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestArchiveLabels)
#include "tst_archive_labels.moc"
