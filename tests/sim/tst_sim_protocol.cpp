// The byte layouts the simulated relay sends, checked against known messages.
#include "Protocol.h"
#include "Scene.h"

#include <QtTest>

using namespace Quenvale::Sim;

// Layouts are compared with literal bytes rather than run back through a decoder, so a mistake
// shared by both directions still shows.
class TestSimProtocol : public QObject
{
    Q_OBJECT

private slots:
    void archiveRecordLayouts()
    {
        // The values all differ and some need both bytes, so swapped fields or swapped bytes show
        // up: 0x0102 must come out as 02 01 and 0x8000 as 00 80.
        ArchiveEntry e;
        e.status = 0x8000;
        e.rms[0] = 230;
        e.rms[1] = 231;
        e.rms[2] = 229;
        e.current[0] = 57;
        e.current[1] = 0x0102;
        e.current[2] = 0xFFFF;
        e.freq = 50;
        e.shiftAB = 120;
        e.shiftAC = 240;
        e.shiftUI[0] = 1;
        e.shiftUI[1] = 2;
        e.shiftUI[2] = 3;
        e.time = QDateTime(QDate(2024, 5, 31), QTime(12, 34, 56));
        const QList<QByteArray> motor = archiveRecords(e, 0x20, true, false);
        // Type, status word, three voltages, then the time as year less 2000, month, day, hour,
        // minute, second: 230 is e6 00 and 2024 is 18, 15 bytes in all.
        QCOMPARE(motor.at(0), QByteArray::fromHex("200080e600e700e50018051f0c2238"));
        QCOMPARE(motor.at(1), QByteArray::fromHex("21008039000201ffff18051f0c2238"));
        // The third record has no status word and holds its values as single bytes: 50, 120 and
        // 240 are 32 78 f0. The shiftUI bytes and the time bring it to 13 bytes.
        QCOMPARE(motor.at(2), QByteArray::fromHex("223278f001020318051f0c2238"));
        const QList<QByteArray> plain = archiveRecords(e, 0x30, false, true);
        // Without the motor flag the three shiftUI bytes are left out: 13 - 3 = 10.
        QCOMPARE(plain.at(2).size(), 10);
        QCOMPARE(quint8(plain.at(2).at(0)), quint8(0x32));
        QCOMPARE(quint8(plain.at(0).at(10)), quint8(13)); // month 13: not a date
        // The count has type base + 4 and the completion base + 3; 10000 is 0x2710, sent low byte
        // first as 10 27.
        QCOMPARE(archiveCount(0x20, 10000), QByteArray::fromHex("241027"));
        QCOMPARE(archiveCompletion(0x30), QByteArray::fromHex("33"));
    }

    void liveMessageLayouts()
    {
        LiveSample s;
        s.status = 0x8001;
        s.freq = 50;
        s.rms[0] = 230;
        s.amp[0] = 325;
        s.current[0] = 0x7B;
        const QByteArray t1 = liveType1(s);
        QCOMPARE(t1.size(), 17);
        // 0x8001 is 01 80, 50 is 32 00, 230 is e6 00 and 325 is 45 01. The type byte and eight
        // words make the 17 bytes.
        QCOMPARE(t1.left(9), QByteArray::fromHex("0101803200e6004501"));
        const QByteArray t8 = liveType8(s, QDateTime(QDate(2031, 12, 31), QTime(23, 59, 58)));
        QCOMPARE(t8.size(), 17);
        // The first current follows the type byte and two words; the clock fills the last six
        // bytes, from 11 on.
        QCOMPARE(t8.mid(5, 2), QByteArray::fromHex("7b00"));
        QCOMPARE(t8.mid(11), QByteArray::fromHex("1f0c1f173b3a"));
        QCOMPARE(liveType12(s).size(), 15);
    }

    void liveValuesStayPlausible()
    {
        for (quint64 n = 0; n < 500; ++n) {
            const LiveSample s = liveSample(n, 17);
            for (int p = 0; p < 3; ++p) {
                QVERIFY(s.rms[p] >= 220 && s.rms[p] <= 240);
                QVERIFY(s.current[p] >= 30 && s.current[p] <= 80);
            }
            QVERIFY(s.freq >= 49 && s.freq <= 51);
            QVERIFY(s.shiftAB >= 118 && s.shiftAB <= 122);
        }
    }

    void deviceTimeRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ordinary") << QByteArray::fromHex("18051f0c2238") << true;
        QTest::newRow("leap day") << QByteArray::fromHex("18021d000000") << true;
        // 2025 has no 29 February, so bytes that are each in range on their own must still be
        // refused as a date.
        QTest::newRow("not a leap year") << QByteArray::fromHex("19021d000000") << false;
        QTest::newRow("month 13") << QByteArray::fromHex("180d01000000") << false;
        // The adjacent literals join to six bytes, so this row is refused for its value, 0x3c =
        // 60, and not for its length.
        QTest::newRow("second 60") << QByteArray::fromHex("1801010000" "3c") << false;
        QTest::newRow("too short") << QByteArray::fromHex("180101") << false;
    }

    void deviceTimeRoundTrip()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const QDateTime t = decodeDeviceTime(bytes, 0);
        QCOMPARE(t.isValid(), valid);
        if (valid)
            QCOMPARE(encodeDeviceTime(t), bytes);
    }

    void capabilitiesFollowTheIdentification_data()
    {
        QTest::addColumn<QByteArray>("ident");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("motor");
        QTest::addColumn<bool>("errorArchive");
        QTest::newRow("default motor relay") << QByteArray::fromHex("0201040101") << QByteArray::fromHex("03020205") << true << true;
        QTest::newRow("default plain relay") << QByteArray::fromHex("0101010201") << QByteArray::fromHex("02040107") << false << false;
        QTest::newRow("BT board 0, new enough") << QByteArray::fromHex("0000000000") << QByteArray::fromHex("03000200") << false << true;
        QTest::newRow("BT board 3, too old") << QByteArray::fromHex("0100030000") << QByteArray::fromHex("03000100") << false << false;
        // The version is far above the one that was enough for board 0, yet there is no error
        // archive: the answer depends on the identification as well.
        QTest::newRow("measurement board 3") << QByteArray::fromHex("0300040000") << QByteArray::fromHex("09000900") << false << false;
    }

    void capabilitiesFollowTheIdentification()
    {
        QFETCH(QByteArray, ident);
        QFETCH(QByteArray, version);
        QFETCH(bool, motor);
        QFETCH(bool, errorArchive);
        DeviceConfig d;
        d.identification = ident;
        d.version = version;
        QCOMPARE(d.isMotorController(), motor);
        QCOMPARE(d.hasErrorArchive(), errorArchive);
    }

    void defaultSceneHasTheDevicesTestsNeed()
    {
        const SimSettings s = defaultScene();
        QCOMPARE(s.devices.size(), 3);
        QVERIFY(s.devices.at(0).isMotorController() && s.devices.at(0).hasErrorArchive());
        QVERIFY(!s.devices.at(1).isMotorController() && !s.devices.at(1).hasErrorArchive());
        QCOMPARE(s.devices.at(2).kind, DeviceConfig::Kind::Other);
        // The limit counts UTF-8 bytes, not characters: a Cyrillic letter takes two, so eight of
        // them already use 16.
        for (const DeviceConfig &d : s.devices)
            QVERIFY(d.location.toUtf8().size() <= 17);
    }
};

QTEST_GUILESS_MAIN(TestSimProtocol)
#include "tst_sim_protocol.moc"
