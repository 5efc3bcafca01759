/*
 * Feeds raw messages to the archive object and checks the records, text, flags and progress that
 * come out. The first byte of a message picks the archive and the kind: types from 0x20 fill the
 * measurement archive and types from 0x30 the error archive, with records, completion and count at
 * the same offsets in both. Records pile up in separate lists, a completion turns them into text,
 * and starting a read empties the lists again. Many tests run for both archives and check that the
 * other one stays untouched.
 */
#include "sensor_link/SensorLink.h"

#include "support/Bytes.h"

#include <QtTest>

// Lets DateTime be stored in test data columns; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Quenvale::DateTime)

using namespace Quenvale;
using namespace Quenvale::Code;

using Quenvale::Testing::bytes;
using Quenvale::Testing::le16;

namespace {

// Status 0x8000, 230 V, 231 V, 229 V at 2024-05-31 12:34:56.
const QByteArray Voltage = bytes({0x20, 0x00, 0x80, 0xE6, 0x00, 0xE7, 0x00, 0xE5, 0x00, 0x18, 0x05, 0x1F, 0x0C, 0x22, 0x38});

// Takes the message by value, so changing the type byte leaves the shared constant as it is.
QByteArray withType(QByteArray m, int type)
{
    m[0] = char(type);
    return m;
}

// In the voltage record the offsets are 0 for the type, 1 and 2 for the status, 3 to 8 for the
// three values and 9 to 14 for year, month, day, hour, minute and second.
QByteArray withByte(QByteArray m, int offset, int value)
{
    m[offset] = char(value);
    return m;
}

// For dates that are known to exist, since the result is unwrapped without a check.
DateTime at(int y, int mo, int d, int h, int mi, int s)
{
    return DateTime::FromParts(y, mo, d, h, mi, s).value();
}

// The state one archive exposes, for comparing before and after.
struct Snapshot
{
    // The tests build expected snapshots by position, so the order of these fields matters and a
    // new one has to be added to those lists too. The defaulted comparison takes in new fields by
    // itself.
    qsizetype voltage, current, form, errVoltage, errCurrent, errForm, lines, errLines;
    quint16 size, errSize;
    bool complete, errComplete;
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot(const ProtoTypeArchiveDevice &a)
{
    return {a.MeasurementsVoltage().size(), a.MeasurementsCurrent().size(), a.MeasurementsForm().size(),
            a.ErrMeasurementsVoltage().size(), a.ErrMeasurementsCurrent().size(), a.ErrMeasurementsForm().size(),
            a.Archive().size(), a.ErrArchive().size(), a.Size(), a.ErrSize(), a.IsComplete(), a.IsErrComplete()};
}

// Adds the given number of records of each kind to one archive. Voltage and current records share
// one layout, so the same bytes serve for both with only the type changed; form records need their
// own. Lists of different lengths can be made on purpose, to show that the shortest one counts.
void fill(ProtoTypeArchiveDevice &a, int voltage, int current, int form, bool err = false)
{
    const int base = err ? 0x30 : 0x20;
    for (int i = 0; i < voltage; ++i)
        a.SetData(withType(Voltage, base), Identificator());
    for (int i = 0; i < current; ++i)
        a.SetData(withType(Voltage, base + 1), Identificator());
    for (int i = 0; i < form; ++i)
        a.SetData(bytes({base + 2, 50, 120, 240, 24, 5, 31, 12, 34, 56}), Identificator());
}

} // namespace

class TestArchive : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initialState()
    {
        ProtoTypeArchiveDevice a(nullptr);
        QCOMPARE(snapshot(a), (Snapshot{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, false}));
        QCOMPARE(a.Stamp(), DateTime());
        QCOMPARE(a.ErrStamp(), DateTime());
        QCOMPARE(a.GetProgress(), 0);
    }

    void voltageRecordDecodes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("err");
        QTest::newRow("measurement archive") << 0x20 << false;
        QTest::newRow("error archive") << 0x30 << true;
    }
    void voltageRecordDecodes()
    {
        QFETCH(int, type);
        QFETCH(bool, err);
        ProtoTypeArchiveDevice a(nullptr);
        a.SetData(withType(Voltage, type), Identificator());
        const auto &target = err ? a.ErrMeasurementsVoltage() : a.MeasurementsVoltage();
        const auto &other = err ? a.MeasurementsVoltage() : a.ErrMeasurementsVoltage();
        QCOMPARE(target.size(), 1);
        QVERIFY(other.isEmpty());
        const ArchiveMeasurementVoltage &v = target.first();
        // Values are two bytes with the low one first: 0x00 0x80 reads as 0x8000, and 0xE6 0x00 as
        // 230.
        QCOMPARE(v.Status(), 0x8000);
        QCOMPARE(v.RmsA(), 230);
        QCOMPARE(v.RmsB(), 231);
        QCOMPARE(v.RmsC(), 229);
        QCOMPARE(v.Timestamp(), at(2024, 5, 31, 12, 34, 56));
        QCOMPARE(v.TimestampTick(), v.Timestamp().Ticks());
    }

    void currentRecordDecodes()
    {
        ProtoTypeArchiveDevice a(nullptr);
        // The extremes of a value, 65535 and 0, together with a leap day at its last second: 0x18
        // 0x02 0x1D is 24, 2, 29 and 0x17 0x3B 0x3B is 23:59:59.
        a.SetData(bytes({0x31, 0x01, 0x00, 0x39, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x18, 0x02, 0x1D, 0x17, 0x3B, 0x3B}), Identificator());
        QCOMPARE(a.ErrMeasurementsCurrent().size(), 1);
        const ArchiveMeasurementCurrent &c = a.ErrMeasurementsCurrent().first();
        QCOMPARE(c.Status(), 1);
        QCOMPARE(c.RmsIA(), 57);
        QCOMPARE(c.RmsIB(), 65535);
        QCOMPARE(c.RmsIC(), 0);
        QCOMPARE(c.Timestamp(), at(2024, 2, 29, 23, 59, 59));
        QVERIFY(a.MeasurementsCurrent().isEmpty());
    }

    // A record whose date cannot be formed is still stored, with the zero date.
    void invalidOrMissingDatesGiveTheZeroDate_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<DateTime>("timestamp");
        QTest::newRow("valid") << Voltage << at(2024, 5, 31, 12, 34, 56);
        QTest::newRow("month 13") << withByte(Voltage, 10, 0x0D) << DateTime();
        QTest::newRow("month 0") << withByte(Voltage, 10, 0) << DateTime();
        // The base record has day 31, so changing the month alone to 4 is enough to form a date
        // that does not exist.
        QTest::newRow("31 April") << withByte(Voltage, 10, 0x04) << DateTime();
        // Sets year 23 and month 2, keeps the first 11 bytes and appends day 29 and midnight. The
        // length is 15 again, so the calendar and not a missing byte makes the date invalid.
        QTest::newRow("29 Feb 2023") << withByte(withByte(Voltage, 9, 23), 10, 2).left(11) + bytes({29, 0, 0, 0}) << DateTime();
        QTest::newRow("day 0") << withByte(Voltage, 11, 0) << DateTime();
        QTest::newRow("hour 24") << withByte(Voltage, 12, 24) << DateTime();
        QTest::newRow("minute 60") << withByte(Voltage, 13, 60) << DateTime();
        QTest::newRow("second 60") << withByte(Voltage, 14, 60) << DateTime();
        // The year byte is added to 2000 over its whole range, so 255 is no error marker but the
        // year 2255.
        QTest::newRow("year byte 255") << withByte(Voltage, 9, 255) << at(2255, 5, 31, 12, 34, 56);
        QTest::newRow("cut to 12 bytes") << Voltage.left(12) << DateTime();
        QTest::newRow("cut to 14 bytes") << Voltage.left(14) << DateTime();
        // Nine bytes hold the type, the status and the three values without any date. This is the
        // shortest record that is stored; one byte less is ignored.
        QTest::newRow("cut to 9 bytes") << Voltage.left(9) << DateTime();
        // Bytes after the date are ignored here, whereas a form record of unexpected length loses
        // its date.
        QTest::newRow("longer than 15") << Voltage + bytes({1, 2, 3}) << at(2024, 5, 31, 12, 34, 56);
    }
    void invalidOrMissingDatesGiveTheZeroDate()
    {
        QFETCH(QByteArray, message);
        QFETCH(DateTime, timestamp);
        ProtoTypeArchiveDevice a(nullptr);
        a.SetData(message, Identificator());
        QCOMPARE(a.MeasurementsVoltage().size(), 1);
        QCOMPARE(a.MeasurementsVoltage().first().Timestamp(), timestamp);
        QCOMPARE(a.MeasurementsVoltage().first().RmsA(), 230);
        QCOMPARE(a.MeasurementsVoltage().first().TimestampTick(), timestamp.Ticks());
    }

    void formRecordLayoutDependsOnLength_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QList<int>>("freqShifts"); // Freq, ShiftAB, ShiftAC, ShiftUIA, ShiftUIB, ShiftUIC
        QTest::addColumn<DateTime>("timestamp");
        const DateTime t = at(2024, 5, 31, 12, 34, 56);
        // Only two lengths carry a date: 10 bytes are the type, three values and six date bytes,
        // and 13 bytes have three more values before the date.
        QTest::newRow("10 bytes") << bytes({0x22, 50, 120, 240, 24, 5, 31, 12, 34, 56})
                                  << QList<int>{50, 120, 240, 0, 0, 0} << t;
        QTest::newRow("13 bytes") << bytes({0x22, 50, 120, 240, 7, 8, 9, 24, 5, 31, 12, 34, 56})
                                  << QList<int>{50, 120, 240, 7, 8, 9} << t;
        // One byte over the short layout already makes the date untrusted: the first three values
        // are kept, the rest is zero and the timestamp is the zero date.
        QTest::newRow("11 bytes") << bytes({0x22, 50, 120, 240, 24, 5, 31, 12, 34, 56, 0})
                                  << QList<int>{50, 120, 240, 0, 0, 0} << DateTime();
        QTest::newRow("4 bytes") << bytes({0x22, 0xFF, 0x80, 0x01}) << QList<int>{255, 128, 1, 0, 0, 0} << DateTime();
        // Begins like a valid 13-byte record, yet the extra bytes mean that neither its further
        // values nor its date are read.
        QTest::newRow("20 bytes") << bytes({0x22, 1, 2, 3, 4, 5, 6, 24, 5, 31, 12, 34, 56, 0, 0, 0, 0, 0, 0, 0})
                                  << QList<int>{1, 2, 3, 0, 0, 0} << DateTime();
        QTest::newRow("10 bytes, bad date") << bytes({0x22, 50, 120, 240, 24, 13, 31, 12, 34, 56})
                                            << QList<int>{50, 120, 240, 0, 0, 0} << DateTime();
    }
    void formRecordLayoutDependsOnLength()
    {
        QFETCH(QByteArray, message);
        QFETCH(QList<int>, freqShifts);
        QFETCH(DateTime, timestamp);
        ProtoTypeArchiveDevice a(nullptr);
        a.SetData(message, Identificator());
        QCOMPARE(a.MeasurementsForm().size(), 1);
        const ArchiveForm &f = a.MeasurementsForm().first();
        QCOMPARE((QList<int>{f.Freq(), f.ShiftAB(), f.ShiftAC(), f.ShiftUIA(), f.ShiftUIB(), f.ShiftUIC()}), freqShifts);
        QCOMPARE(f.Timestamp(), timestamp);
    }

    void countMessages()
    {
        ProtoTypeArchiveDevice a(nullptr);
        // 0x10 0x27, low byte first, is 0x2710 = 10000.
        a.SetData(bytes({0x24, 0x10, 0x27}), Identificator());
        QCOMPARE(a.Size(), 10000);
        QCOMPARE(a.ErrSize(), 0);
        a.SetData(bytes({0x34, 0x10, 0x27}), Identificator());
        QCOMPARE(a.ErrSize(), 10000);
        // A third byte is ignored, and the largest count, 65535, fits without wrapping.
        a.SetData(bytes({0x24, 0xFF, 0xFF, 0x99}), Identificator());
        QCOMPARE(a.Size(), 65535);
        QCOMPARE(a.ErrSize(), 10000);
    }

    void ignoredAndShortMessagesChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("empty") << QByteArray();
        // These rows keep a complete voltage record behind the type byte, so the type alone can be
        // the reason why it is ignored.
        for (int type : {0x00, 0x25, 0x2F, 0x35, 0x01, 0xFF})
            QTest::newRow(qPrintable(QStringLiteral("type 0x%1").arg(type, 2, 16, QLatin1Char('0'))))
                << withType(Voltage, type);
        // Eight bytes end in the middle of the third value; a record must have all three or it is
        // dropped whole.
        for (int type : {0x20, 0x21, 0x30, 0x31}) {
            QTest::newRow(qPrintable(QStringLiteral("0x%1 of 8 bytes").arg(type, 0, 16))) << withType(Voltage, type).left(8);
            QTest::newRow(qPrintable(QStringLiteral("0x%1 type only").arg(type, 0, 16))) << withType(Voltage, type).left(1);
        }
        QTest::newRow("0x22 of 3 bytes") << bytes({0x22, 1, 2});
        QTest::newRow("0x32 of 1 byte") << bytes({0x32});
        QTest::newRow("0x24 of 2 bytes") << bytes({0x24, 0x10});
        QTest::newRow("0x34 of 1 byte") << bytes({0x34});
    }
    void ignoredAndShortMessagesChangeNothing()
    {
        QFETCH(QByteArray, message);
        ProtoTypeArchiveDevice a(nullptr);
        // Both archives are filled first, so a message that wrongly cleared something would show
        // up as clearly as one that added something.
        fill(a, 2, 2, 1);
        fill(a, 1, 1, 1, true);
        a.SetData(bytes({0x24, 5, 0}), Identificator());
        a.SetData(bytes({0x34, 6, 0}), Identificator());
        const Snapshot before = snapshot(a);
        a.SetData(message, Identificator());
        QCOMPARE(snapshot(a), before);
    }

    void completionBuildsTextAndSetsFlag_data()
    {
        QTest::addColumn<bool>("err");
        QTest::newRow("measurement archive") << false;
        QTest::newRow("error archive") << true;
    }
    void completionBuildsTextAndSetsFlag()
    {
        QFETCH(bool, err);
        ProtoTypeArchiveDevice a(nullptr);
        // The form list is shorter than the other two, so the third voltage and current records
        // have no partner and get no line.
        fill(a, 3, 3, 2, err);
        a.SetData(bytes({err ? 0x33 : 0x23}), Identificator());
        QCOMPARE(err ? a.IsErrComplete() : a.IsComplete(), true);
        QCOMPARE(err ? a.IsComplete() : a.IsErrComplete(), false);
        QCOMPARE((err ? a.ErrArchive() : a.Archive()).size(), 3); // header + 2 complete positions
        QVERIFY((err ? a.Archive() : a.ErrArchive()).isEmpty());

        // A second completion rebuilds from the same records and keeps the flag.
        const QStringList first = err ? a.ErrArchive() : a.Archive();
        // The text is replaced, not appended to: it stays at three lines instead of growing to
        // six.
        a.SetData(bytes({err ? 0x33 : 0x23}), Identificator());
        QCOMPARE(err ? a.IsErrComplete() : a.IsComplete(), true);
        QCOMPARE(err ? a.ErrArchive() : a.Archive(), first);

        if (err)
            a.ClearIsErrComplete();
        else
            a.ClearIsComplete();
        QVERIFY(!a.IsComplete() && !a.IsErrComplete());
    }

    void readArchiveStartsANewDownload()
    {
        ProtoTypeArchiveDevice a(nullptr);
        fill(a, 2, 2, 2);
        fill(a, 1, 1, 1, true);
        a.SetData(bytes({0x24, 2, 0}), Identificator());
        a.SetData(bytes({0x34, 1, 0}), Identificator());
        a.SetData(bytes({0x23}), Identificator());
        a.SetData(bytes({0x33}), Identificator());
        const QStringList text = a.Archive();
        const DateTime before = DateTime::Now();
        a.ReadArchive();
        const DateTime after = DateTime::Now();
        // Starting a read clears the measurement records, count and flag but keeps the old text of
        // three lines. The error archive still has its one record of each kind, its two lines, its
        // count of 1 and its flag.
        QCOMPARE(snapshot(a), (Snapshot{0, 0, 0, 1, 1, 1, 3, 2, 0, 1, false, true}));
        QCOMPARE(a.Archive(), text);
        // The stamp is the time of the call, so it must lie between the two readings; the other
        // archive's stamp is still unset.
        QVERIFY(a.Stamp() >= before && a.Stamp() <= after);
        QCOMPARE(a.ErrStamp(), DateTime());

        // Now the error side is cleared in the same way, again with both texts left in place.
        a.ReadErrArchive();
        QCOMPARE(snapshot(a), (Snapshot{0, 0, 0, 0, 0, 0, 3, 2, 0, 0, false, false}));
        QVERIFY(a.ErrStamp() >= before);
    }

    void recordsWithoutDownloadStartAreKept()
    {
        ProtoTypeArchiveDevice a(nullptr);
        fill(a, 1, 1, 1);
        a.SetData(bytes({0x23}), Identificator());
        // A completion closes nothing: later records join those already there, so the next text
        // has a header and two positions.
        fill(a, 1, 1, 1); // after the completion, before any new start
        QCOMPARE(a.MeasurementsVoltage().size(), 2);
        a.SetData(bytes({0x23}), Identificator());
        QCOMPARE(a.Archive().size(), 3);
    }

    void progress_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("voltage");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("form");
        QTest::addColumn<int>("percent");
        // Without a count there is nothing to divide by, and the progress is 0 however many
        // records have come in.
        QTest::newRow("no count") << 0 << 5 << 5 << 5 << 0;
        QTest::newRow("3, one each") << 3 << 1 << 1 << 1 << 33;
        QTest::newRow("3, two each") << 3 << 2 << 2 << 2 << 67;
        // Halves round up: 1 of 8 is 12.5 and gives 13, 1 of 200 is 0.5 and gives 1. Rounding
        // halves to even would give 12 and 0.
        QTest::newRow("8, one") << 8 << 1 << 1 << 1 << 13;
        QTest::newRow("200, one") << 200 << 1 << 1 << 1 << 1;
        QTest::newRow("1000, four") << 1000 << 4 << 4 << 4 << 0;
        QTest::newRow("1000, five") << 1000 << 5 << 5 << 5 << 1;
        // 199 of 200 is 99.5 and already shows 100, so a progress of 100 does not prove that the
        // archive is complete; the flag does that.
        QTest::newRow("200, 199") << 200 << 199 << 199 << 199 << 100;
        // More records than announced would be 125 percent; the result is capped at 100.
        QTest::newRow("4, five") << 4 << 5 << 5 << 5 << 100;
        // A position needs all three kinds, so 3 form records of 10 give 30 although the other
        // lists are full.
        QTest::newRow("10, shortest list counts") << 10 << 10 << 10 << 3 << 30;
        QTest::newRow("65535, all") << 65535 << 20 << 20 << 20 << 0;
        QTest::newRow("none yet") << 10 << 0 << 0 << 0 << 0;
    }
    void progress()
    {
        QFETCH(int, size);
        QFETCH(int, voltage);
        QFETCH(int, current);
        QFETCH(int, form);
        QFETCH(int, percent);
        for (bool err : {false, true}) {
            ProtoTypeArchiveDevice a(nullptr);
            // The records come before the count here, so the progress must be worked out from the
            // lists when asked for and not kept up as messages arrive.
            fill(a, voltage, current, form, err);
            a.SetData(bytes({err ? 0x34 : 0x24}) + le16(size), Identificator());
            QCOMPARE(err ? a.GetErrProgress() : a.GetProgress(), percent);
            QCOMPARE(err ? a.GetProgress() : a.GetErrProgress(), 0);
        }
    }

    void valueSeries()
    {
        ProtoTypeArchiveDevice a(nullptr);
        QVERIFY(a.GetRMSA().isEmpty());
        QVERIFY(a.GetRmsIC().isEmpty());
        QVERIFY(a.GetTimestamps().isEmpty());
        // The second value falls by one and the seconds rise by one with each record, so the
        // series also show that the order of arrival is kept.
        for (int i = 0; i < 5; ++i)
            a.SetData(bytes({0x20, 0, 0, 230, 0, 231 - i, 0, 0xFF, 0xFF, 24, 5, 31, 12, 34, i}), Identificator());
        // Four records against five voltages: each series takes its length from its own list.
        // These messages stop after the values and carry no date.
        for (int i = 0; i < 4; ++i)
            a.SetData(bytes({0x21, 0, 0, 57, 0, 0, 0, 0xFF, 0xFF}), Identificator());
        a.SetData(bytes({0x30, 0, 0, 1, 0, 2, 0, 3, 0}), Identificator());
        a.SetData(bytes({0x31, 0, 0, 10, 0, 20, 0, 30, 0}), Identificator());

        QCOMPARE(a.GetRMSA(), QList<double>(5, 230.0));
        QCOMPARE(a.GetRMSB(), (QList<double>{231, 230, 229, 228, 227}));
        QCOMPARE(a.GetRMSC(), QList<double>(5, 65535.0));
        // Currents arrive in tenths, so 57 becomes 5.7 and 65535 becomes 6553.5, while voltages
        // are passed on undivided.
        QCOMPARE(a.GetRmsIA(), QList<double>(4, 5.7));
        QCOMPARE(a.GetRmsIB(), QList<double>(4, 0.0));
        QCOMPARE(a.GetRmsIC(), QList<double>(4, 6553.5));
        QCOMPARE(a.GetErrRMSA(), QList<double>{1.0});
        QCOMPARE(a.GetErrRMSB(), QList<double>{2.0});
        QCOMPARE(a.GetErrRMSC(), QList<double>{3.0});
        QCOMPARE(a.GetErrRmsIA(), QList<double>{1.0});
        QCOMPARE(a.GetErrRmsIB(), QList<double>{2.0});
        QCOMPARE(a.GetErrRmsIC(), QList<double>{3.0});
        const QList<DateTime> stamps = a.GetTimestamps();
        // Five timestamps match the voltage list; the current list has only four entries.
        QCOMPARE(stamps.size(), 5);
        QCOMPARE(stamps[4], at(2024, 5, 31, 12, 34, 4));
        // The error record was sent without a date, so its place in the series is held by the zero
        // date and not left out.
        QCOMPARE(a.GetErrTimestamps(), QList<DateTime>{DateTime()});
        QCOMPARE(a.MeasurementsVoltage().size(), 5); // sources unchanged
    }
};

// No widgets are involved, and each message takes effect within the SetData call, so no test has
// to wait on the event loop.
QTEST_GUILESS_MAIN(TestArchive)
#include "tst_archive.moc"
