#include "LiveFields.h"
#include "fakes/FakeGatt.h"
#include "sensor_link/SensorLink.h"

#include "support/Bytes.h"

#include <QtTest>

using namespace Quenvale;
using namespace Quenvale::Code;

using Quenvale::Testing::FieldMap;
using Quenvale::Testing::bytes;
using Quenvale::Testing::fields;

namespace {

// A message of the given type whose byte i (after the type) is 0x10 + i.
QByteArray counting(int type, int length)
{
    // The length includes the type byte: counting(9, 5) gives 09 11 12 13 14, and a length of 1
    // gives the type byte alone. Since no two body bytes are equal, a field read from the wrong
    // offset gets a wrong value.
    QByteArray out(1, char(type));
    for (int i = 1; i < length; ++i)
        out.append(char(0x10 + i));
    return out;
}

// The value of a little-endian 2-byte field that starts at this offset of a counting() message.
// The type byte is offset 0, so the first field is le(1) = 0x11 | 0x12 << 8 = 0x1211.
int le(int offset)
{
    return (0x10 + offset) | ((0x10 + offset + 1) << 8);
}

// Taken from a real device and not written out, so the defaults that are not zero, such as the
// version record and the clock, appear only in initialState().
FieldMap initialFields()
{
    ProtoTypeDevice d(nullptr);
    return fields(d);
}

// Works on its own copy of base. A name that base lacks is added by operator[], so a misspelt
// field in a table makes the comparison fail and cannot pass unnoticed.
FieldMap with(FieldMap base, const FieldMap &changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it)
        base[it.key()] = it.value();
    return base;
}

} // namespace

class TestLiveData : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A failing comparison must not leave its locale to the tests after it.
    void cleanup() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void initialState()
    {
        ProtoTypeDevice d(nullptr);
        const FieldMap f = fields(d);
        for (auto it = f.begin(); it != f.end(); ++it) {
            // The clock and board fields are left out of the zero check because some of them start
            // at other values; the comparisons after the loop cover them.
            if (it.key().startsWith("rtc") || it.key().endsWith("Board") || it.key() == "HiBTBoard")
                continue;
            QCOMPARE(it.value(), 0);
        }
        // The extra parentheses keep the preprocessor from splitting the braced list at its commas
        // into further macro arguments.
        QCOMPARE(d.RTC(), (std::array<quint8, 6>{1, 1, 18, 0, 0, 0}));
        QCOMPARE(d.Version().HiMeasurementBoard(), 1);
        QCOMPARE(d.Version().LoMeasurementBoard(), 0);
        QCOMPARE(d.Version().HiBTBoard(), 1);
        QCOMPARE(d.Version().LoBTBoard(), 2);
        QCOMPARE(d.Identificator(), Identificator());
    }

    // Each message sets exactly the fields of its layout and nothing else.
    void layouts_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<FieldMap>("changed");

        // Eight 2-byte fields fill offsets 1 to 16. The message also adds one point to each of the
        // three RMS lists, which is why the points entries go from 0 to 1.
        QTest::newRow("type 1 live values") << counting(1, 17)
            << FieldMap{{"Status", le(1)}, {"Freq", le(3)}, {"RmsA", le(5)}, {"AmpA", le(7)}, {"RmsB", le(9)},
                        {"AmpB", le(11)}, {"RmsC", le(13)}, {"AmpC", le(15)},
                        {"points RMSA", 1}, {"points RMSB", 1}, {"points RMSC", 1}};
        // Six 2-byte fields and two single bytes are followed by two currents packed into bytes 15
        // and 16. The low 12 bits of that word are the primary current and the top 4 bits the
        // secondary: 0x1F 0x20 reads as 0x201F, which gives 0x01F and 2.
        QTest::newRow("type 2 parameters") << counting(2, 17)
            << FieldMap{{"ParamRMS", le(1)}, {"ParamThresholdLow", le(3)}, {"ParamThresholdHigh", le(5)},
                        {"ParamHysteresis", le(7)}, {"ParamPhasesSequence", le(9)}, {"ParamPhasesImbalance", le(11)},
                        {"ParamDeviation", 0x1D}, {"ParamReleType", 0x1E}, {"ParamIprimary", le(15) & 0x0FFF},
                        {"ParamIsecondary", 0x20 >> 4}};
        QTest::newRow("type 6 time parameters") << counting(6, 15)
            << FieldMap{{"ParamTThresholdLow", le(1)}, {"ParamTThresholdHigh", le(3)}, {"ParamTPhasesSequence", le(5)},
                        {"ParamTPhasesImbalance", le(7)}, {"ParamTNoPhase", le(9)}, {"ParamTDeviation", le(11)},
                        {"ParamTArchive", le(13)}};
        // Five 2-byte fields end at offset 10 and the six clock bytes start at 11, hence 0x1B for
        // rtc0. This type adds points to the current lists, while type 1 adds them to the voltage
        // lists.
        QTest::newRow("type 8 shifts, currents, clock") << counting(8, 17)
            << FieldMap{{"ShiftAB", le(1)}, {"ShiftAC", le(3)}, {"RmsIA", le(5)}, {"RmsIB", le(7)}, {"RmsIC", le(9)},
                        {"rtc0", 0x1B}, {"rtc1", 0x1C}, {"rtc2", 0x1D}, {"rtc3", 0x1E}, {"rtc4", 0x1F}, {"rtc5", 0x20},
                        {"points A", 1}, {"points B", 1}, {"points C", 1}};
        QTest::newRow("type 9 versions") << counting(9, 5)
            << FieldMap{{"HiMeasurementBoard", 0x11}, {"LoMeasurementBoard", 0x12}, {"HiBTBoard", 0x13}, {"LoBTBoard", 0x14}};
        // A message longer than its layout is still decoded: the first 5 bytes count and the other
        // 15 leave no trace.
        QTest::newRow("type 9 of 20 bytes") << counting(9, 20)
            << FieldMap{{"HiMeasurementBoard", 0x11}, {"LoMeasurementBoard", 0x12}, {"HiBTBoard", 0x13}, {"LoBTBoard", 0x14}};
        QTest::newRow("type 12 second block") << counting(12, 15)
            << FieldMap{{"ShiftUIA", le(1)}, {"ShiftUIB", le(3)}, {"ShiftUIC", le(5)}, {"Status2", le(7)},
                        {"LoadCoeff", le(9)}, {"UI_imbalance", le(11)}, {"EvenDistributionCoeff", le(13)}};
        QTest::newRow("type 15 identification") << counting(15, 6)
            << FieldMap{{"IdentMeasurementBoard", 0x11}, {"PcbMeasurementBoard", 0x12}, {"IdentBTBoard", 0x13},
                        {"PcbBTBoard", 0x14}, {"ProtocolVersion", 0x15}};
        QTest::newRow("type 16 motor parameters") << counting(16, 7)
            << FieldMap{{"ParamLoadCoeff", le(1)}, {"ParamUI_imbalance", le(3)}, {"ParamEvenDistributionCoeff", le(5)}};
        QTest::newRow("type 18 motor time parameters") << counting(18, 7)
            << FieldMap{{"ParamTLoadCoeff", le(1)}, {"ParamTUI_imbalance", le(3)}, {"ParamTEvenDistributionCoeff", le(5)}};
        // The two bytes form the word 0xABFF, so the low 12 bits are 0xBFF and the top 4 bits 0xA.
        QTest::newRow("packed currents 0xFF 0xAB") << bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xAB})
            << FieldMap{{"ParamIprimary", 0x0BFF}, {"ParamIsecondary", 0x0A}};
        // The word is 0xF000. The primary current is 0, the same as in a fresh device, so it is
        // not listed; the secondary must be 15 and not a negative number.
        QTest::newRow("packed currents top bits only") << bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xF0})
            << FieldMap{{"ParamIsecondary", 15}};
        QTest::newRow("0xFFFF is 65535") << QByteArray(1, char(1)) + QByteArray(16, char(0xFF))
            << FieldMap{{"Status", 65535}, {"Freq", 65535}, {"RmsA", 65535}, {"AmpA", 65535}, {"RmsB", 65535},
                        {"AmpB", 65535}, {"RmsC", 65535}, {"AmpC", 65535},
                        {"points RMSA", 1}, {"points RMSB", 1}, {"points RMSC", 1}};
        // Every byte 0xFF: 2-byte fields read 65535, never a negative value.
        const auto ff = [](int type, int length) { return QByteArray(1, char(type)) + QByteArray(length - 1, char(0xFF)); };
        QTest::newRow("type 2 all 0xFF") << ff(2, 17)
            << FieldMap{{"ParamRMS", 65535}, {"ParamThresholdLow", 65535}, {"ParamThresholdHigh", 65535},
                        {"ParamHysteresis", 65535}, {"ParamPhasesSequence", 65535}, {"ParamPhasesImbalance", 65535},
                        {"ParamDeviation", 255}, {"ParamReleType", 255}, {"ParamIprimary", 0x0FFF}, {"ParamIsecondary", 15}};
        QTest::newRow("type 6 all 0xFF") << ff(6, 15)
            << FieldMap{{"ParamTThresholdLow", 65535}, {"ParamTThresholdHigh", 65535}, {"ParamTPhasesSequence", 65535},
                        {"ParamTPhasesImbalance", 65535}, {"ParamTNoPhase", 65535}, {"ParamTDeviation", 65535},
                        {"ParamTArchive", 65535}};
        QTest::newRow("type 8 all 0xFF") << ff(8, 17)
            << FieldMap{{"ShiftAB", 65535}, {"ShiftAC", 65535}, {"RmsIA", 65535}, {"RmsIB", 65535}, {"RmsIC", 65535},
                        {"rtc0", 255}, {"rtc1", 255}, {"rtc2", 255}, {"rtc3", 255}, {"rtc4", 255}, {"rtc5", 255},
                        {"points A", 1}, {"points B", 1}, {"points C", 1}};
        QTest::newRow("type 9 all 0xFF") << ff(9, 5)
            << FieldMap{{"HiMeasurementBoard", 255}, {"LoMeasurementBoard", 255}, {"HiBTBoard", 255}, {"LoBTBoard", 255}};
        QTest::newRow("type 12 all 0xFF") << ff(12, 15)
            << FieldMap{{"ShiftUIA", 65535}, {"ShiftUIB", 65535}, {"ShiftUIC", 65535}, {"Status2", 65535},
                        {"LoadCoeff", 65535}, {"UI_imbalance", 65535}, {"EvenDistributionCoeff", 65535}};
        QTest::newRow("type 15 all 0xFF") << ff(15, 6)
            << FieldMap{{"IdentMeasurementBoard", 255}, {"PcbMeasurementBoard", 255}, {"IdentBTBoard", 255},
                        {"PcbBTBoard", 255}, {"ProtocolVersion", 255}};
        QTest::newRow("type 16 all 0xFF") << ff(16, 7)
            << FieldMap{{"ParamLoadCoeff", 65535}, {"ParamUI_imbalance", 65535}, {"ParamEvenDistributionCoeff", 65535}};
        QTest::newRow("type 18 all 0xFF") << ff(18, 7)
            << FieldMap{{"ParamTLoadCoeff", 65535}, {"ParamTUI_imbalance", 65535}, {"ParamTEvenDistributionCoeff", 65535}};
        // Zeros surround the two single-byte fields, so reading either of them as a 2-byte field
        // or from a neighbouring offset would change some other value or miss the 255.
        QTest::newRow("one-byte fields 0xFF") << bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0})
            << FieldMap{{"ParamDeviation", 255}, {"ParamReleType", 255}};
    }
    void layouts()
    {
        QFETCH(QByteArray, message);
        QFETCH(FieldMap, changed);
        ProtoTypeDevice d(nullptr);
        d.SetData(message);
        QCOMPARE(fields(d), with(initialFields(), changed));
    }

    void unknownTypesChangeNothing_data()
    {
        QTest::addColumn<int>("type");
        // The values lie between and around the known types, for example 17 and 19 on either side
        // of 18. 255 is included because it turns negative when stored in a signed char.
        for (int type : {0, 3, 4, 5, 7, 10, 11, 13, 14, 17, 19, 0x20, 0x23, 255})
            QTest::newRow(qPrintable(QString::number(type))) << type;
    }
    void unknownTypesChangeNothing()
    {
        QFETCH(int, type);
        ProtoTypeDevice d(nullptr);
        // At 20 bytes the message is longer than the longest layout of 17, so only its type can be
        // the reason for ignoring it.
        d.SetData(QByteArray(1, char(type)) + QByteArray(19, char(0x55)));
        QCOMPARE(fields(d), initialFields());
    }

    // A message cut short changes nothing, so no half-filled record or list step appears.
    void shortMessagesChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("empty") << QByteArray();
        // Each length is the shortest message that its type accepts, type byte included. One byte
        // less must be refused as a whole, even though most fields would still be there.
        for (auto [type, length] : {std::pair{1, 17}, {2, 17}, {6, 15}, {8, 17}, {9, 5}, {12, 15}, {15, 6}, {16, 7}, {18, 7}}) {
            QTest::newRow(qPrintable(QStringLiteral("type %1, one byte short").arg(type))) << counting(type, length - 1);
            QTest::newRow(qPrintable(QStringLiteral("type %1, type byte only").arg(type))) << counting(type, 1);
        }
    }
    void shortMessagesChangeNothing()
    {
        QFETCH(QByteArray, message);
        ProtoTypeDevice d(nullptr);
        d.SetData(message);
        QCOMPARE(fields(d), initialFields());
    }

    void listsSlideAt64_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("scale"); // what one unit on the wire is in a point
        QTest::newRow("voltages, type 1") << 1 << 1.0;
        QTest::newRow("currents, type 8") << 8 << 0.1;
    }
    void listsSlideAt64()
    {
        QFETCH(int, type);
        QFETCH(double, scale);
        ProtoTypeDevice d(nullptr);
        const bool voltage = type == 1;
        // The references are bound before the first message and read after each one, which works
        // because the accessors give access to the device's own lists and the lists are changed in
        // place.
        const auto &a = voltage ? d.MeasurementsRMSA() : d.MeasurementsA();
        const auto &b = voltage ? d.MeasurementsRMSB() : d.MeasurementsB();
        const auto &c = voltage ? d.MeasurementsRMSC() : d.MeasurementsC();
        const auto &other = voltage ? d.MeasurementsA() : d.MeasurementsRMSA();
        // Offsets of the three phases' readings in the message.
        const int offA = 5, offB = voltage ? 9 : 7, offC = voltage ? 13 : 9;
        // One message more than a list can hold. Only the low byte of each reading is set, and the
        // largest value, 65 + 150 = 215, still fits in it.
        for (int i = 1; i <= 65; ++i) {
            QByteArray m(17, 0);
            m[0] = char(type);
            m[offA] = char(i);
            m[offB] = char(i + 100);
            m[offC] = char(i + 150);
            d.SetData(m);
            QCOMPARE(a.size(), qMin(i, 64));
        }
        QCOMPARE(a.size(), 64);
        QCOMPARE(b.size(), 64);
        QCOMPARE(c.size(), 64);
        // The 65th message pushed out the first point, so phase A runs from 2 to 65, B from 102 to
        // 165 and C up to 215. In type 8 the same numbers are tenths, so A runs from 0.2 to 6.5.
        // QCOMPARE allows for rounding in doubles, so the products need not match to the last bit.
        QCOMPARE(a.first().Value(), 2 * scale);
        QCOMPARE(a.last().Value(), 65 * scale);
        QCOMPARE(b.first().Value(), 102 * scale);
        QCOMPARE(b.last().Value(), 165 * scale);
        QCOMPARE(c.last().Value(), 215 * scale);
        // A message fills only the lists of its own kind: voltages leave the current list empty,
        // and the other way round.
        QVERIFY(other.isEmpty());
    }

    void currentPointsAreAmperes_data()
    {
        QTest::addColumn<int>("lo");
        QTest::addColumn<int>("hi");
        QTest::addColumn<int>("field");
        QTest::addColumn<double>("amperes");
        // One unit on the wire is a tenth of an ampere, so 0x7B, which is 123, becomes a point of
        // 12.3.
        QTest::newRow("0x7B 0x00") << 0x7B << 0x00 << 123 << 12.3;
        QTest::newRow("zero") << 0 << 0 << 0 << 0.0;
        QTest::newRow("0xFF 0xFF") << 0xFF << 0xFF << 65535 << 6553.5;
    }
    void currentPointsAreAmperes()
    {
        QFETCH(int, lo);
        QFETCH(int, hi);
        QFETCH(int, field);
        QFETCH(double, amperes);
        ProtoTypeDevice d(nullptr);
        QByteArray m(17, 0);
        m[0] = 8;
        m[5] = char(lo);
        m[6] = char(hi);
        m[7] = char(lo); // rmsIB the same
        m[8] = char(hi);
        d.SetData(m);
        // The field keeps the number as sent; only the point in the list is scaled.
        QCOMPARE(int(d.RmsIA()), field);
        QCOMPARE(d.MeasurementsA().last().Value(), amperes);
        QCOMPARE(d.MeasurementsB().last().Value(), amperes);
        // The bytes of phase C are zero, and it still gets a point, so the three lists stay
        // equally long.
        QCOMPARE(d.MeasurementsC().last().Value(), 0.0);
    }

    void pointsOfOneMessageShareTheLocalDecodingTime()
    {
        ProtoTypeDevice d(nullptr);
        QByteArray m(17, 0);
        m[0] = 8;
        m[11] = 1; // a relay clock far from now, which must not be used
        m[12] = 1;
        m[13] = 1;
        // The exact decoding time cannot be known in advance, so it is enclosed between two
        // readings of the local clock. Within one message the three timestamps must be equal,
        // which requires the time to be taken once per message and not once per phase.
        const DateTime before = DateTime::Now();
        d.SetData(m);
        // The same buffer is sent again as a voltage message. Its clock bytes now fall into
        // voltage fields, which does no harm because only timestamps are compared.
        m[0] = 1;
        d.SetData(m);
        const DateTime after = DateTime::Now();
        const DateTime t = d.MeasurementsA().last().Timestamp();
        QVERIFY(t >= before && t <= after);
        QCOMPARE(d.MeasurementsB().last().Timestamp(), t);
        QCOMPARE(d.MeasurementsC().last().Timestamp(), t);
        const DateTime v = d.MeasurementsRMSA().last().Timestamp();
        QVERIFY(v >= before && v <= after);
        QCOMPARE(d.MeasurementsRMSB().last().Timestamp(), v);
        QCOMPARE(d.MeasurementsRMSC().last().Timestamp(), v);
    }

    void heldRecordsAndClock()
    {
        ProtoTypeDevice d(nullptr);
        // These two are copies and must keep the initial values when later messages arrive. The
        // clock and the list are held by reference and must show the new contents.
        const Version before = d.Version();
        const Identificator idBefore = d.Identificator();
        const std::array<quint8, 6> &clock = d.RTC();
        const auto &list = d.MeasurementsA();
        d.SetData(bytes({9, 4, 5, 6, 7}));
        d.SetData(bytes({15, 2, 1, 4, 1, 1}));
        // Bytes 5 and 6 are the phase A current of 10 units, and the last six bytes, from offset
        // 11, are the clock.
        d.SetData(bytes({8, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 24, 5, 31, 12, 34, 56}));
        QCOMPARE(before.HiMeasurementBoard(), 1);
        QCOMPARE(before.LoBTBoard(), 2);
        QCOMPARE(idBefore.IdentMeasurementBoard(), 0);
        QCOMPARE(d.Version().HiMeasurementBoard(), 4);
        QCOMPARE(d.Identificator().IdentMeasurementBoard(), 2);
        QCOMPARE(clock, (std::array<quint8, 6>{24, 5, 31, 12, 34, 56}));
        // The clock array is overwritten in place, so a reference taken earlier stays current.
        QCOMPARE(&clock, &d.RTC());
        QCOMPARE(list.size(), 1);
    }

    void cntrStaysZero()
    {
        ProtoTypeDevice d(nullptr);
        // Goes through all 256 type bytes with a body longer than any known layout, so the known
        // types are really decoded here and not refused for their length.
        for (int type = 0; type < 256; ++type)
            d.SetData(QByteArray(1, char(type)) + QByteArray(20, char(0xFF)));
        QCOMPARE(d.Cntr(), 0);
    }

    void measurementText_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("en_US voltage") << "en_US" << 230.0 << "230 @ 5/31/24 2:34:56 PM";
        QTest::newRow("en_US current") << "en_US" << 12.3 << "12.3 @ 5/31/24 2:34:56 PM";
        QTest::newRow("ru_RU current") << "ru_RU" << 12.3 << "12,3 @ 31.05.2024 14:34:56";
        // The locale decides the decimal sign, the date order and the 12 or 24 hour clock, but
        // digits are not grouped: 6553,5 and not 6.553,5.
        QTest::newRow("de_DE thousands") << "de_DE" << 6553.5 << "6553,5 @ 31.05.24 14:34:56";
    }
    void measurementText()
    {
        QFETCH(QString, locale);
        QFETCH(double, value);
        QFETCH(QString, text);
        // ToString() takes no locale, so the default one is the only way to choose the format.
        QLocale::setDefault(QLocale(locale));
        // Day 31 cannot be mistaken for a month, and hour 14 tells a 12 hour clock from a 24 hour
        // one.
        const Measurement m(value, DateTime::FromParts(2024, 5, 31, 14, 34, 56).value());
        QCOMPARE(m.ToString(), text);
    }

    void measurementConstructors()
    {
        const Measurement zero;
        QCOMPARE(zero.Value(), 0.0);
        QCOMPARE(zero.Timestamp(), DateTime());
        // A 16-bit reading is taken over unscaled and unsigned, and 7 ticks show that the
        // timestamp is not rounded.
        const Measurement fromWord(quint16(65535), DateTime::FromTicks(7));
        QCOMPARE(fromWord.Value(), 65535.0);
        QCOMPARE(fromWord.Timestamp().Ticks(), 7);
    }
};

QTEST_GUILESS_MAIN(TestLiveData)
#include "tst_live_data.moc"
