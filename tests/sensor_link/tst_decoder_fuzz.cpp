// Random messages of random lengths, as a faulty relay or a noisy link might send them, fed to the
// three decoders. Whatever arrives, the decoders must not crash, must keep their lists within
// bounds and in step, must append only whole records and must leave everything untouched by a
// message they cannot decode. The seed is fixed, so a failure reproduces; the row name says which
// message broke an invariant.

#include "LiveFields.h"
#include "sensor_link/SensorLink.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace Quenvale;
using namespace Quenvale::Code;
using Quenvale::Testing::fieldValues;

namespace {

// Messages per seed row, so each seeded loop sends 20000 of them; fileNames() takes a quarter of
// that.
constexpr int Messages = 20000;

// One type byte with the length randomMessage() treats as nominal. A type may be listed more than
// once when it has several layouts, as 0x22 is in archive().
struct Kind
{
    int type;
    int length; // what the type's layout needs
};

QByteArray randomBytes(QRandomGenerator &rng, int length)
{
    // The buffer starts with undefined contents, which is sound only because the loop below writes
    // each byte before the array is returned.
    QByteArray out(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        out[i] = char(rng.bounded(256));
    return out;
}

// Mostly the types the decoder knows, at, around, below or far from their length; sometimes any
// type byte at all; now and then an empty message.
QByteArray randomMessage(QRandomGenerator &rng, const QList<Kind> &kinds)
{
    int type = 0;
    int nominal = 0;
    // Seven times in ten the type comes from `kinds`; otherwise it is any byte, with an invented
    // length of 1 to 20. Both ways leave `nominal` at 1 or more, which the cut-short case below
    // relies on.
    if (rng.bounded(10) < 7) {
        const Kind k = kinds.at(rng.bounded(int(kinds.size())));
        type = k.type;
        nominal = k.length;
    } else {
        type = rng.bounded(256);
        nominal = 1 + rng.bounded(20);
    }
    int length = 0;
    // Cases 0 and default both keep the nominal length, so it comes up two times in five or more.
    // For a nominal 15, case 1 gives 16 to 19 bytes and case 2 gives 0 to 14; for a nominal 1,
    // case 2 can only give an empty message.
    switch (rng.bounded(5)) {
    case 0: length = nominal; break;
    case 1: length = nominal + 1 + rng.bounded(4); break;
    case 2: length = rng.bounded(nominal); break; // cut short, maybe to nothing
    case 3: length = rng.bounded(41); break;
    default: length = nominal; break;
    }
    QByteArray m = randomBytes(rng, length);
    if (length > 0)
        m[0] = char(type);
    // Dates that often form valid ones, so both branches of the date guard are taken.
    if (rng.bounded(2) == 0)
        for (int i = 1; i + 5 < length; i += 6) {
            // The groups start at byte 1, so the type byte stays as set. The loop condition keeps
            // the last write, i + 5, inside the message: 13 bytes take two groups, at 1 and 7,
            // while 6 bytes take none.
            m[i] = char(rng.bounded(100));
            m[i + 1] = char(1 + rng.bounded(12));
            m[i + 2] = char(1 + rng.bounded(31));
            m[i + 3] = char(rng.bounded(24));
            m[i + 4] = char(rng.bounded(60));
            m[i + 5] = char(rng.bounded(60));
        }
    return m;
}

QString describe(int index, const QByteArray &m)
{
    return QStringLiteral("message %1: %2").arg(index).arg(QString::fromLatin1(m.toHex(' ')));
}

// Reads a little-endian pair: bytes 34 12 (hex) give 0x1234, or 4660. The quint8 casts stop a byte
// above 127 from being sign-extended where char is signed. The caller must know that offset + 1
// lies within the message.
quint16 u16(const QByteArray &m, int offset)
{
    return quint16(quint8(m[offset]) | (quint8(m[offset + 1]) << 8));
}

// A timestamp is the zero date or exactly the six date bytes at `offset`.
bool dateFromBytesOrZero(const DateTime &t, const QByteArray &m, int offset)
{
    if (t.IsZero())
        return true;
    // This test must precede the byte reads below. It also means that a message too short for a
    // date passes only with the zero date, which has already returned above.
    if (m.size() < offset + 6)
        return false;
    return t.Year() == 2000 + quint8(m[offset]) && t.Month() == quint8(m[offset + 1]) && t.Day() == quint8(m[offset + 2])
        && t.Hour() == quint8(m[offset + 3]) && t.Minute() == quint8(m[offset + 4])
        && t.Second() == quint8(m[offset + 5]);
}

// Snapshot taken before and after a message. It holds the sizes of the lists and not their
// contents, so equality proves that nothing was added or dropped; archive() checks the values of a
// newly appended record separately.
struct ArchiveState
{
    qsizetype voltage, current, form, errVoltage, errCurrent, errForm, lines, errLines;
    quint16 size, errSize;
    bool complete, errComplete;
    DateTime stamp, errStamp;
    bool operator==(const ArchiveState &) const = default;
};

ArchiveState stateOf(const ProtoTypeArchiveDevice &a)
{
    // The values are matched to the members by position. Two sizes swapped here would still
    // compile and would put the blame on the wrong list, so keep this order in step with the
    // struct.
    return {a.MeasurementsVoltage().size(), a.MeasurementsCurrent().size(), a.MeasurementsForm().size(),
            a.ErrMeasurementsVoltage().size(), a.ErrMeasurementsCurrent().size(), a.ErrMeasurementsForm().size(),
            a.Archive().size(), a.ErrArchive().size(), a.Size(), a.ErrSize(), a.IsComplete(), a.IsErrComplete(),
            a.Stamp(), a.ErrStamp()};
}

// The text of a completion: one header and one line per complete position, every line with the
// columns of its form.
bool textIsWhole(const QStringList &text, qsizetype positions, bool longForm)
{
    if (text.size() != positions + 1)
        return false;
    // Each column ends in a semicolon, the last one included, so the number of semicolons equals
    // the number of columns. The header must pass the same count as the data lines.
    const int columns = longForm ? 30 : 27;
    for (const QString &line : text)
        if (line.count(u';') != columns || !line.endsWith(u';'))
            return false;
    return text.first().startsWith(QStringLiteral("Date;Time;"));
}

} // namespace

// Each test keeps one device for a whole run instead of a fresh one per message, so later messages
// meet the state left by earlier ones. The expected result is worked out from the state just
// before each message.
class TestDecoderFuzz : public QObject
{
    Q_OBJECT

    static void seeds_data()
    {
        // This helper stands outside the slots section, so Qt Test does not run it by itself; the
        // _data slots call it. The column name must match the name used in QFETCH.
        QTest::addColumn<quint32>("seed");
        QTest::newRow("seed 1") << quint32(1);
        QTest::newRow("seed 20261225") << quint32(20261225);
    }

private Q_SLOTS:
    // Qt Test calls this before each data row, so text that depends on the default locale does not
    // vary with the machine's settings.
    void init() { QLocale::setDefault(QLocale(QStringLiteral("ru_RU"))); }

    void liveData_data() { seeds_data(); }
    void liveData()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        // The table has two uses: it steers the generator, and the loop below looks up in it the
        // length a type needs. A wrong length here therefore shifts the expectation too.
        const QList<Kind> kinds{{1, 17}, {2, 17}, {6, 15}, {8, 17}, {9, 5}, {12, 15}, {15, 6}, {16, 7}, {18, 7}};
        ProtoTypeDevice d(nullptr);
        for (int i = 0; i < Messages; ++i) {
            const QByteArray m = randomMessage(rng, kinds);
            const QList<int> before = fieldValues(d);
            const qsizetype voltagePoints = d.MeasurementsRMSA().size(), currentPoints = d.MeasurementsA().size();
            d.SetData(m);
            const QList<int> after = fieldValues(d);
            const QString what = describe(i, m);

            QVERIFY2(d.MeasurementsRMSA().size() <= 64 && d.MeasurementsA().size() <= 64, qPrintable(what));
            QVERIFY2(d.MeasurementsRMSA().size() == d.MeasurementsRMSB().size()
                         && d.MeasurementsRMSB().size() == d.MeasurementsRMSC().size(),
                     qPrintable(what));
            QVERIFY2(d.MeasurementsA().size() == d.MeasurementsB().size()
                         && d.MeasurementsB().size() == d.MeasurementsC().size(),
                     qPrintable(what));
            QVERIFY2(d.Cntr() == 0, qPrintable(what));

            // An empty message gets -1, which matches no entry in the table. The quint8 cast keeps
            // type bytes above 127 from turning negative.
            const int type = m.isEmpty() ? -1 : quint8(m[0]);
            int needed = -1;
            for (const Kind &k : kinds)
                if (k.type == type)
                    needed = k.length;
            // Only a shortage counts as undecodable. A message longer than its layout goes on to
            // the checks below, and its surplus bytes must not matter.
            if (needed < 0 || m.size() < needed) {
                // Unknown, empty or cut short: nothing at all changes.
                QVERIFY2(after == before, qPrintable(what));
                continue;
            }
            const bool voltages = type == 1, currents = type == 8;
            // Lists grow by one point up to 64 and then stay there: 63 becomes 64, and 64 stays
            // 64. As last() must still be the new point, a full list has to give up an older one.
            const auto grown = [](qsizetype was) { return qMin(was + 1, qsizetype(64)); };
            // Both sizes are compared for each decoded type, so a voltage message that also
            // touched the current lists would fail here.
            QCOMPARE(d.MeasurementsRMSA().size(), voltages ? grown(voltagePoints) : voltagePoints);
            QCOMPARE(d.MeasurementsA().size(), currents ? grown(currentPoints) : currentPoints);
            if (voltages) {
                QCOMPARE(d.MeasurementsRMSA().last().Value(), double(u16(m, 5)));
                QCOMPARE(d.MeasurementsRMSC().last().Value(), double(u16(m, 13)));
                QCOMPARE(d.MeasurementsRMSB().last().Timestamp(), d.MeasurementsRMSA().last().Timestamp());
            }
            if (currents) {
                // Currents arrive in tenths, so a raw 123 must read 12.3, while the voltages above
                // are taken unscaled. The two layouts differ as well: the third phase sits at byte
                // 9 here and at byte 13 there.
                QCOMPARE(d.MeasurementsA().last().Value(), u16(m, 5) / 10.0);
                QCOMPARE(d.MeasurementsC().last().Value(), u16(m, 9) / 10.0);
                QCOMPARE(d.MeasurementsC().last().Timestamp(), d.MeasurementsA().last().Timestamp());
            }
            // The records are replaced whole, with every byte of the message.
            if (type == 9) {
                const Version v = d.Version();
                QVERIFY2(v.HiMeasurementBoard() == quint8(m[1]) && v.LoMeasurementBoard() == quint8(m[2])
                             && v.HiBTBoard() == quint8(m[3]) && v.LoBTBoard() == quint8(m[4]),
                         qPrintable(what));
            }
            if (type == 15) {
                const Identificator id = d.Identificator();
                QVERIFY2(id.IdentMeasurementBoard() == quint8(m[1]) && id.PcbMeasurementBoard() == quint8(m[2])
                             && id.IdentBTBoard() == quint8(m[3]) && id.PcbBTBoard() == quint8(m[4])
                             && id.ProtocolVersion() == quint8(m[5]),
                         qPrintable(what));
            }
        }
    }

    void archive_data() { seeds_data(); }
    void archive()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        // The high half of the type byte selects the ordinary (0x2_) or the error (0x3_) lists,
        // the low half the kind of record. Types 0x22 and 0x32 appear twice because their layout
        // exists with and without three extra shift bytes.
        const QList<Kind> kinds{{0x20, 15}, {0x21, 15}, {0x22, 10}, {0x22, 13}, {0x23, 1}, {0x24, 3},
                                {0x30, 15}, {0x31, 15}, {0x32, 10}, {0x32, 13}, {0x33, 1}, {0x34, 3}};
        ProtoTypeArchiveDevice a(nullptr);
        for (int i = 0; i < Messages; ++i) {
            // Downloads start now and then, so the lists stay short and restart often.
            if (rng.bounded(50) == 0)
                a.ReadArchive();
            if (rng.bounded(50) == 0)
                a.ReadErrArchive();
            Identificator id;
            // Half the draws force the value 2, which selects the long text form in case 3 below;
            // a plain random byte would hit it only once in 256.
            id.SetIdentMeasurementBoard(quint8(rng.bounded(2) ? 2 : rng.bounded(256)));
            const QByteArray m = randomMessage(rng, kinds);
            // Taken after the possible ReadArchive() and ReadErrArchive() calls, so that what a
            // restart changes is not charged to the message.
            const ArchiveState before = stateOf(a);
            a.SetData(m, id);
            const ArchiveState after = stateOf(a);
            const QString what = describe(i, m);

            // The announced size is a random 16-bit number that may be zero or smaller than the
            // lists already are, yet the percentage must stay in range.
            QVERIFY2(a.GetProgress() >= 0 && a.GetProgress() <= 100, qPrintable(what));
            QVERIFY2(a.GetErrProgress() >= 0 && a.GetErrProgress() <= 100, qPrintable(what));

            const int type = m.isEmpty() ? -1 : quint8(m[0]);
            const bool err = (type & 0xF0) == 0x30;
            const int kind = type & 0x0F;
            // These minimums are shorter than the nominal lengths because the date may be absent:
            // a type byte and four 16-bit values make 9, a type byte and three single bytes make
            // 4. Completion needs the type byte alone, and a size message needs 3.
            const int minimum = kind <= 1 ? 9 : kind == 2 ? 4 : kind == 3 ? 1 : 3;
            const bool known = (type >= 0x20 && type <= 0x24) || (type >= 0x30 && type <= 0x34);
            if (!known || m.size() < minimum) {
                QVERIFY2(after == before, qPrintable(what));
                continue;
            }
            // Start from the old state and change only what this message should change. No case
            // below edits the stamps, so the final comparison also fails if a message moves one.
            ArchiveState expected = before;
            switch (kind) {
            case 0: {
                (err ? expected.errVoltage : expected.voltage) += 1;
                const ArchiveMeasurementVoltage &v = err ? a.ErrMeasurementsVoltage().last() : a.MeasurementsVoltage().last();
                QVERIFY2(v.Status() == u16(m, 1) && v.RmsA() == u16(m, 3) && v.RmsB() == u16(m, 5) && v.RmsC() == u16(m, 7),
                         qPrintable(what));
                // The date follows the four values, at byte 9. With 9 to 14 bytes the record is
                // still appended, but its timestamp must be the zero date.
                QVERIFY2(dateFromBytesOrZero(v.Timestamp(), m, 9), qPrintable(what));
                QCOMPARE(v.TimestampTick(), v.Timestamp().Ticks());
                break;
            }
            case 1: {
                (err ? expected.errCurrent : expected.current) += 1;
                const ArchiveMeasurementCurrent &c = err ? a.ErrMeasurementsCurrent().last() : a.MeasurementsCurrent().last();
                // The archive keeps currents as the raw 16-bit numbers, unlike the live lists,
                // where they are divided by ten.
                QVERIFY2(c.Status() == u16(m, 1) && c.RmsIA() == u16(m, 3) && c.RmsIB() == u16(m, 5) && c.RmsIC() == u16(m, 7),
                         qPrintable(what));
                QVERIFY2(dateFromBytesOrZero(c.Timestamp(), m, 9), qPrintable(what));
                break;
            }
            case 2: {
                (err ? expected.errForm : expected.form) += 1;
                const ArchiveForm &f = err ? a.ErrMeasurementsForm().last() : a.MeasurementsForm().last();
                QVERIFY2(f.Freq() == quint8(m[1]) && f.ShiftAB() == quint8(m[2]) && f.ShiftAC() == quint8(m[3]),
                         qPrintable(what));
                // Exactly 13 bytes, not 13 or more. A message of 14 bytes still appends a form,
                // but with zero shifts and the zero date.
                const bool withShifts = m.size() == 13;
                QVERIFY2(withShifts ? (f.ShiftUIA() == quint8(m[4]) && f.ShiftUIB() == quint8(m[5]) && f.ShiftUIC() == quint8(m[6]))
                                    : (f.ShiftUIA() == 0 && f.ShiftUIB() == 0 && f.ShiftUIC() == 0),
                         qPrintable(what));
                // The shift bytes push the date back by three, from byte 4 to byte 7. Any other
                // length carries no recognised date.
                if (m.size() == 10 || m.size() == 13)
                    QVERIFY2(dateFromBytesOrZero(f.Timestamp(), m, m.size() == 10 ? 4 : 7), qPrintable(what));
                else
                    QVERIFY2(f.Timestamp().IsZero(), qPrintable(what));
                break;
            }
            case 3: {
                const bool longForm = id.IdentMeasurementBoard() == 2;
                if (err) {
                    expected.errComplete = true;
                    expected.errLines = 1 + std::min({after.errVoltage, after.errCurrent, after.errForm});
                    QVERIFY2(textIsWhole(a.ErrArchive(), expected.errLines - 1, longForm), qPrintable(what));
                } else {
                    expected.complete = true;
                    // A position is complete only when all three lists reach it: 5 voltages, 4
                    // currents and 6 forms give 4 positions and, with the header, 5 lines. The
                    // count is set rather than added to, so a repeated completion must rebuild the
                    // text and not extend it.
                    expected.lines = 1 + std::min({after.voltage, after.current, after.form});
                    QVERIFY2(textIsWhole(a.Archive(), expected.lines - 1, longForm), qPrintable(what));
                }
                break;
            }
            case 4:
                (err ? expected.errSize : expected.size) = u16(m, 1);
                break;
            }
            // Exactly the one list, count or text that the message concerns has changed.
            QVERIFY2(after == expected, qPrintable(what));
            // A sample of at most 207 of the 20000 messages, as undecodable ones have already left
            // through `continue`. The derived series must be as long as the lists they come from.
            if (i % 97 == 0) {
                QCOMPARE(a.GetRMSA().size(), a.MeasurementsVoltage().size());
                QCOMPARE(a.GetErrRmsIC().size(), a.ErrMeasurementsCurrent().size());
                QCOMPARE(a.GetTimestamps().size(), a.MeasurementsVoltage().size());
            }
        }
    }

    void location_data() { seeds_data(); }
    void location()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        ProtoTypeLocationDevice loc(nullptr);
        for (int i = 0; i < Messages; ++i) {
            const QString before = loc.Location;
            // One round in twenty passes no value at all, which must leave the text as it was; an
            // empty message, by contrast, is a value and is checked below.
            if (rng.bounded(20) == 0) {
                loc.SetData(std::nullopt);
                QCOMPARE(loc.Location, before);
                continue;
            }
            QByteArray m;
            bool valid = false;
            if (rng.bounded(3) == 0) {
                // Well-formed text: ASCII, Cyrillic, a byte-order mark, letters beyond the basic plane.
                QString text;
                const int letters = rng.bounded(20);
                for (int k = 0; k < letters; ++k) {
                    // The ranges are 0x20 to 0x7E, 0x410 to 0x44F and 0x1F300 to 0x1F3FF. The zero
                    // shows whether text is cut at a null character, and a leading 0xFEFF whether
                    // a byte-order mark is swallowed.
                    const char32_t choices[] = {char32_t(0x20 + rng.bounded(0x5F)), char32_t(0x410 + rng.bounded(0x40)),
                                                0xFEFF, char32_t(0x1F300 + rng.bounded(0x100)), 0};
                    const char32_t c = choices[rng.bounded(5)];
                    // The explicit length of 1 makes a zero code point count as a character
                    // instead of as the end of the string.
                    text += QString::fromUcs4(&c, 1);
                }
                m = text.toUtf8();
                valid = true;
            } else {
                // Random bytes may happen to be valid text, the empty array for one, so the check
                // for this branch accepts an exact round trip as well as a replacement character.
                m = randomBytes(rng, rng.bounded(65));
            }
            loc.SetData(m);
            const QString what = describe(i, m);
            // The whole message is the text: valid text comes back byte for byte, and anything
            // else shows where it was not text.
            if (valid)
                QVERIFY2(loc.Location.toUtf8() == m, qPrintable(what));
            else
                QVERIFY2(loc.Location.toUtf8() == m || loc.Location.contains(QChar(0xFFFD)), qPrintable(what));
        }
    }

    // Device names are outside input too: whatever the name, the file name holds no character that
    // may not stand in one, and no name ends in a full stop.
    void fileNames_data() { seeds_data(); }
    void fileNames()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        const QString invalid = QStringLiteral("\"<>|:*?\\/");
        // Besides the forbidden characters this holds the full stop twice, control characters, and
        // the two halves of a surrogate pair, which form one letter only when drawn side by side
        // in the right order.
        const QString alphabet = invalid + QStringLiteral("..aZ_ -Ж\t\n") + QChar(0) + QChar(0x1F) + QChar(0xD83D)
                               + QChar(0xDD0C) + QChar(0xFFFD);
        ProtoTypeArchiveDevice a(nullptr);
        for (int i = 0; i < Messages / 4; ++i) {
            QString name;
            const int length = rng.bounded(12);
            for (int k = 0; k < length; ++k)
                name += alphabet.at(rng.bounded(int(alphabet.size())));
            // Both functions are checked: the bare cleaned name, where a trailing full stop could
            // survive, and the whole file name built for the same input.
            for (const QString &result : {ProtoTypeArchiveDevice::FileSafeName(name), a.ArchiveName(name)}) {
                QStringList units; // UTF-16, so that a lone surrogate shows
                for (QChar c : name)
                    units << QString::number(c.unicode(), 16);
                const QString what = QStringLiteral("name %1 gave %2").arg(units.join(u' '), result);
                for (QChar c : result)
                    QVERIFY2(c.unicode() >= 0x20 && !invalid.contains(c), qPrintable(what));
                QVERIFY2(!result.endsWith(u'.'), qPrintable(what));
            }
            // This device has received no data and started no download, so its stamp is still the
            // zero date, 1 January of year 1 at midnight.
            QVERIFY(a.ArchiveName(name).endsWith(QStringLiteral("_00010101_000000.csv")));
        }
    }
};

// Runs the tests without a GUI application. The .moc include below is needed because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDecoderFuzz)
#include "tst_decoder_fuzz.moc"
