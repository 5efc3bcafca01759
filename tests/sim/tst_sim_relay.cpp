// The relay behind the simulated bluetoothd: stored parameters, clock, location, archive control
// and the fault switches.
#include "SimClient.h"
#include "SimFixture.h"

#include "support/Bytes.h"

#include <QDBusMessage>
#include <QtTest>

using namespace Quenvale::SimTest;

using Quenvale::Testing::bytes;

namespace {
// The motor relay answers motor commands and has an error archive; the plain one leaves motor
// requests unanswered. Tests choose the device by which of the two behaviours they need.
const QString kMotor = QStringLiteral("C4:7F:51:00:04:17");
const QString kPlain = QStringLiteral("C4:7F:51:00:09:32");
const QString kChar = QStringLiteral("org.bluez.GattCharacteristic1");
// Characteristics come in pairs: commands are written to one and the answers arrive as
// notifications on the other. For the live data these are 0002 for writing and 0003 for reading.
const QString kDataRead = QStringLiteral("f97b0003-4d90-f191-5841-31a1c844f24f");
const QString kDataWrite = QStringLiteral("f97b0002-4d90-f191-5841-31a1c844f24f");
const QString kArchRead = QStringLiteral("f97b0005-4d90-f191-5841-31a1c844f24f");
const QString kArchWrite = QStringLiteral("f97b0004-4d90-f191-5841-31a1c844f24f");
const QString kLocRead = QStringLiteral("f97b0007-4d90-f191-5841-31a1c844f24f");
const QString kLocWrite = QStringLiteral("f97b0006-4d90-f191-5841-31a1c844f24f");

// The cast to quint8 keeps codes from 0x80 up positive where char is signed. An empty message
// gives -1, which equals no message type.
int typeOf(const QByteArray &m)
{
    return m.isEmpty() ? -1 : int(quint8(m.at(0)));
}
} // namespace

// Each test runs against a freshly started simulated bus, with a D-Bus client that records the
// notifications it receives. Options set on the bus shape the relay's behaviour, commands go
// through the client, and the checks compare the recorded values or the relay's own state. Most
// waits poll with long timeouts so that a slow machine does not fail a test.
class TestSimRelay : public QObject
{
    Q_OBJECT

private:
    // Declared before the client, so the client is destroyed first, the same order cleanup()
    // keeps.
    SimBus m_bus;
    std::unique_ptr<SimClient> m_client;

    // Connected to `device` with notifications on `readUuid`; live data off unless asked for.
    QString open(const QString &device, const QString &readUuid, int livePeriodMs = 0)
    {
        // Set before connecting, so that live messages do not slip into the counts a test makes on
        // the same link.
        if (!m_bus.setDeviceOption(device, QStringLiteral("livePeriodMs"), livePeriodMs))
            return {};
        // A new client replaces the previous one, so a test starts with no recorded values.
        m_client = std::make_unique<SimClient>(m_bus.address());
        if (!m_client->connectDevice(device))
            return {};
        const QString read = m_client->charPath(device, readUuid);
        // A refused StartNotify also ends in an empty path; callers test the path before using it.
        if (!errorName(m_client->call(read, kChar, QStringLiteral("StartNotify"))).isEmpty())
            return {};
        return read;
    }

    // Downloads a whole archive and returns its messages in order of arrival: a header with the
    // count, three records per entry and a completion, so 10 entries give 32. The start byte picks
    // the archive, 0x71 for the ordinary one and 0x81 for the error archive. An empty list can
    // mean a failed open as well as a relay that sent nothing.
    QList<QByteArray> archive(const QString &device, int entries, quint8 start = 0x71, int timeoutMs = 30000)
    {
        m_bus.setDeviceOption(device, QStringLiteral("archiveSize"), entries);
        const QString read = open(device, kArchRead);
        if (read.isEmpty())
            return {};
        m_client->writeValue(m_client->charPath(device, kArchWrite), QByteArray(1, char(start)));
        // Done when the relay says its burst is over (some faults never send a completion), and
        // everything it sent before has arrived; a quiet spell proves nothing on a busy machine.
        QDeadlineTimer dl(timeoutMs);
        // Either flag may be the one in use, depending on the start byte, so both are watched.
        const auto sending = [&] {
            const QVariantMap s = m_bus.deviceState(device);
            return s.value(QStringLiteral("archiveActive")).toBool() || s.value(QStringLiteral("errArchiveActive")).toBool();
        };
        // Running out of time is not reported here: the messages received so far are returned and
        // the caller's counts show the shortfall. qWait keeps the event loop turning, so
        // notifications are taken in meanwhile.
        while (sending() && !dl.hasExpired())
            QTest::qWait(20);
        m_client->sync();
        return m_client->values(read);
    }

private slots:
    void init()
    {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
    }

    void cleanup()
    {
        // The client goes first because its connection leads to the bus that is stopped next.
        m_client.reset();
        m_bus.stop();
    }

    // Each row pairs a block to write with the request that reads it back; the request code is one
    // below the block's type, as 0x02 is for 0x03.
    void writtenBlocksAreReadBackExactly_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<int>("request");
        // The last three-byte group holds two 12-bit currents in its final two bytes, 0xBC 0x5A:
        // the low half of 0x5A goes above 0xBC to make 0xABC, and its high half is the 5.
        QTest::newRow("parameters, packed currents 0xABC and 5")
            << kMotor << bytes({0x03, 0xE6, 0x00, 0xBE, 0x00, 0xFA, 0x00, 0x07, 0x00, 0x01, 0x00, 0x14, 0x00, 0x0C, 0x01, 0xBC, 0x5A})
            << 0x02;
        // With every bit set, a field that was masked or clamped on its way through would come
        // back different.
        QTest::newRow("parameters, all 0xFF") << kPlain << (QByteArray(1, 0x03) + QByteArray(16, char(0xFF))) << 0x02;
        QTest::newRow("time parameters")
            << kMotor << bytes({0x07, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0x10, 0x27}) << 0x06;
        QTest::newRow("motor parameters") << kMotor << bytes({0x11, 0x64, 0x00, 0x0A, 0x00, 0x5A, 0x00}) << 0x10;
        // The words are the extremes 0xFFFF and 0, then 0x8001, sent low byte first as 0x01 0x80,
        // which has the top bit set.
        QTest::newRow("motor time parameters") << kMotor << bytes({0x13, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x80}) << 0x12;
    }

    void writtenBlocksAreReadBackExactly()
    {
        QFETCH(QString, device);
        QFETCH(QByteArray, block);
        QFETCH(int, request);
        const QString read = open(device, kDataRead);
        QVERIFY(!read.isEmpty());
        const QString write = m_client->charPath(device, kDataWrite);
        QVERIFY(errorName(m_client->writeValue(write, block)).isEmpty());
        QVERIFY(errorName(m_client->writeValue(write, QByteArray(1, char(request)))).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_client->values(read).size(), 1, 20000);
        const QByteArray answer = m_client->values(read).first();
        // The answer bears the request's type, not the written block's, so the types are compared
        // with a difference of one and the payloads separately.
        QCOMPARE(typeOf(answer), typeOf(block) - 1);
        QCOMPARE(answer.mid(1), block.mid(1));
    }

    void shortBlockLeavesParametersAlone()
    {
        const QString read = open(kMotor, kDataRead);
        QVERIFY(!read.isEmpty());
        const QString write = m_client->charPath(kMotor, kDataWrite);
        m_client->writeValue(write, bytes({0x02}));
        // The first answer is the baseline, so it has to be in before the short block is written.
        QTRY_COMPARE_WITH_TIMEOUT(m_client->values(read).size(), 1, 20000);
        // Six bytes where a full block has 17. Whether the write itself returns an error is left
        // open; what counts is that the next answer equals the baseline, with no partial update.
        m_client->writeValue(write, bytes({0x03, 1, 2, 3, 4, 5}));
        m_client->writeValue(write, bytes({0x02}));
        QTRY_COMPARE_WITH_TIMEOUT(m_client->values(read).size(), 2, 20000);
        QCOMPARE(m_client->values(read).at(1), m_client->values(read).at(0));
    }

    void plainRelayAnswersNoMotorCommands()
    {
        const QString read = open(kPlain, kDataRead);
        QVERIFY(!read.isEmpty());
        const QString write = m_client->charPath(kPlain, kDataWrite);
        // The writes must succeed even for codes that bring no answer. 0x09 goes last, so its
        // answer standing first in the list shows that nothing was sent for the codes before it.
        for (int code : {0x10, 0x12, 0x04, 0x00, 0x09})
            QVERIFY(errorName(m_client->writeValue(write, QByteArray(1, char(code)))).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_client->values(read).size(), 1, 20000);
        // Gives a late answer to one of the other codes time to show up before the count is
        // checked again.
        QTest::qWait(200);
        QCOMPARE(m_client->values(read).size(), 1);
        QCOMPARE(m_client->values(read).first(), bytes({0x09, 0x02, 0x04, 0x01, 0x07}));
    }

    void clockIsSetAndKeepsRunning()
    {
        const QString read = open(kMotor, kDataRead);
        QVERIFY(!read.isEmpty());
        // After the type byte come year, month, day, hour, minute and second. The live messages
        // are switched on only after this, so the first clock seen is already the new one.
        m_client->writeValue(m_client->charPath(kMotor, kDataWrite), bytes({0x05, 30, 1, 2, 3, 4, 5}));
        QVERIFY(m_bus.setDeviceOption(kMotor, QStringLiteral("livePeriodMs"), 100));
        QByteArray clock;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     for (const QByteArray &v : m_client->values(read)) {
                                         // A full type 8 message is one type byte, five 16-bit
                                         // words and six date bytes, 17 in all, so the clock
                                         // starts at offset 11. With several such messages, the
                                         // latest one wins.
                                         if (typeOf(v) == 8 && v.size() == 17)
                                             clock = v.mid(11, 6);
                                     }
                                     return !clock.isEmpty();
                                 }()),
                                 3000);
        QCOMPARE(clock.left(5), bytes({30, 1, 2, 3, 4}));
        // The seconds were set to 5 and have moved on by now. The range up to 20 leaves room for a
        // slow machine and stays far from the turn of the minute, which would change the fixed
        // part above.
        QVERIFY(quint8(clock.at(5)) >= 5 && quint8(clock.at(5)) <= 20);
    }

    void locationIsToldWhenSwitchedOnAndReplacedByAWrite()
    {
        const QString read = open(kMotor, kLocRead);
        QVERIFY(!read.isEmpty());
        // No request is written: switching notifications on is enough to make the relay send its
        // location.
        QTRY_COMPARE_WITH_TIMEOUT(m_client->values(read).size(), 1, 20000);
        QCOMPARE(QString::fromUtf8(m_client->values(read).first()), QStringLiteral("Насосная"));
        const QByteArray text = QStringLiteral("Цех 7").toUtf8();
        QVERIFY(errorName(m_client->writeValue(m_client->charPath(kMotor, kLocWrite), text)).isEmpty());
        // Notifications are switched off and on to have the location told again. The total of two
        // below also means the write itself caused no message.
        QVERIFY(errorName(m_client->call(read, kChar, QStringLiteral("StopNotify"))).isEmpty());
        QVERIFY(errorName(m_client->call(read, kChar, QStringLiteral("StartNotify"))).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_client->values(read).size(), 2, 20000);
        QCOMPARE(m_client->values(read).at(1), text);
        // An empty write is a location too.
        QVERIFY(errorName(m_client->writeValue(m_client->charPath(kMotor, kLocWrite), QByteArray())).isEmpty());
        QCOMPARE(m_bus.deviceState(kMotor).value(QStringLiteral("location")).toByteArray(), QByteArray());
    }

    void stopCommandEndsARunningBurst()
    {
        QVERIFY(m_bus.setDeviceOption(kMotor, QStringLiteral("burstRate"), 2000));
        // 20000 entries make 60002 messages, about 30 seconds at 2000 per second, so the stop
        // command arrives well inside the burst.
        QVERIFY(m_bus.setDeviceOption(kMotor, QStringLiteral("archiveSize"), 20000));
        const QString read = open(kMotor, kArchRead);
        QVERIFY(!read.isEmpty());
        const QString write = m_client->charPath(kMotor, kArchWrite);
        m_client->writeValue(write, bytes({0x73}));
        m_client->writeValue(write, bytes({0x71}));
        QTRY_VERIFY_WITH_TIMEOUT(m_client->values(read).size() > 100, 20000);
        QVERIFY(errorName(m_client->writeValue(write, bytes({0x72}))).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!m_bus.deviceState(kMotor).value(QStringLiteral("archiveActive")).toBool(), 20000);
        m_client->sync(); // what was sent before the stop, then nothing more
        const int n = int(m_client->values(read).size());
        // At this rate a burst still running would add about 600 messages in 300 ms.
        QTest::qWait(300);
        QCOMPARE(int(m_client->values(read).size()), n);
        QVERIFY(n < 20000);
        // A stopped burst ends without the completion message 0x23.
        for (const QByteArray &v : m_client->values(read))
            QVERIFY(typeOf(v) != 0x23);
    }

    void burstRateIsKept()
    {
        QVERIFY(m_bus.setDeviceOption(kPlain, QStringLiteral("burstRate"), 1000));
        QElapsedTimer t;
        t.start();
        // One header, 3 x 200 records and one completion. Connecting is timed too, which can only
        // lengthen the measurement, so there is a lower limit and no upper one.
        const QList<QByteArray> v = archive(kPlain, 200); // 602 notifications at 1000 per second
        const qint64 ms = t.elapsed();
        QCOMPARE(v.size(), 602);
        QVERIFY2(ms >= 550, qPrintable(QString::number(ms)));
    }

    void errorArchiveOnlyWhereTheRelayHasOne()
    {
        QCOMPARE(archive(kPlain, 10, 0x81).size(), 0);
        // Restarts the simulator in mid-test, in the order of cleanup() and init(), so the second
        // half begins with a fresh one.
        m_client.reset();
        m_bus.stop();
        QVERIFY(m_bus.start());
        QVERIFY(m_bus.setDeviceOption(kMotor, QStringLiteral("errArchiveSize"), 7));
        const QList<QByteArray> v = archive(kMotor, 10, 0x81);
        // 7 entries give 23 messages. The ordinary archive holds 10 and would give 32, so the
        // count also tells the two archives apart.
        QCOMPARE(v.size(), 3 * 7 + 2);
        QCOMPARE(v.first(), bytes({0x34, 7, 0}));
        QCOMPARE(v.last(), bytes({0x33}));
        // The first record of entry i is at 1 + 3 * i, after the header; its status word is in
        // bytes 1 and 2, and a bit in either is enough.
        for (int i = 0; i < 7; ++i) // each entry records a fault in its status word
            QVERIFY(v.at(1 + 3 * i).at(1) != 0 || v.at(1 + 3 * i).at(2) != 0);
    }

    // The values are QVariant because some switches take a number and others a flag.
    void faultSwitches_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("count below the records sent") << "faults.countDeficit" << QVariant(5);
        QTest::newRow("repeated completion") << "faults.repeatCompletion" << QVariant(true);
        QTest::newRow("invalid dates") << "faults.invalidDateEvery" << QVariant(4);
        QTest::newRow("messages cut short") << "faults.shortArchiveEvery" << QVariant(7);
        QTest::newRow("unknown message types") << "faults.unknownTypeEvery" << QVariant(5);
        QTest::newRow("disconnect mid-archive") << "faults.disconnectAfterEntries" << QVariant(10);
    }

    // Downloads 20 entries with one fault switched on, sorts the messages by type, then checks
    // that this fault shows and that the unknown and completion counts are otherwise normal.
    void faultSwitches()
    {
        QFETCH(QString, option);
        QFETCH(QVariant, value);
        const int entries = 20;
        QVERIFY(m_bus.setDeviceOption(kMotor, option, value));
        const QList<QByteArray> v = archive(kMotor, entries);
        QVERIFY(!v.isEmpty());
        QCOMPARE(typeOf(v.first()), 0x24);
        // The count is 16 bits, low byte first; without the quint8 casts a byte from 0x80 up could
        // turn negative and spoil the sum.
        const int announced = quint8(v.first().at(1)) | (quint8(v.first().at(2)) << 8);
        QList<QByteArray> records;
        int completions = 0;
        int unknown = 0;
        for (const QByteArray &m : v.mid(1)) {
            if (typeOf(m) >= 0x20 && typeOf(m) <= 0x22)
                records.append(m);
            else if (typeOf(m) == 0x23)
                ++completions;
            else
                ++unknown;
        }
        if (option == u"faults.countDeficit") {
            // The header says 15 while all 60 records still arrive.
            QCOMPARE(announced, entries - 5);
            QCOMPARE(records.size(), 3 * entries);
        } else if (option == u"faults.repeatCompletion") {
            QCOMPARE(completions, 2);
            QCOMPARE(v.at(v.size() - 2), v.last());
        } else if (option == u"faults.invalidDateEvery") {
            for (int i = 0; i < entries; ++i) {
                // Entries 4, 8, 12, 16 and 20 are the bad ones. Comparing against the flag also
                // proves that the entries between them keep a valid month.
                const bool bad = (i + 1) % 4 == 0;
                // Type, status and three words fill bytes 0 to 8, so the date starts at 9 and its
                // month is at 10. In the 13-byte record the date starts at 7, which puts the month
                // at 8.
                QCOMPARE(quint8(records.at(3 * i).at(10)) == 13, bad);     // voltage record month
                QCOMPARE(quint8(records.at(3 * i + 2).at(8)) == 13, bad);  // 13-byte form record month
            }
        } else if (option == u"faults.shortArchiveEvery") {
            for (int i = 0; i < records.size(); ++i) {
                // The fault counts records, not entries, so it hits different kinds: index 6 is a
                // 15-byte record cut to 7, and index 20 a 13-byte one cut to 6.
                const int full = (i % 3 == 2) ? 13 : 15;
                QCOMPARE(records.at(i).size(), (i + 1) % 7 == 0 ? full / 2 : full);
            }
        } else if (option == u"faults.unknownTypeEvery") {
            QCOMPARE(unknown, entries / 5);
            // One unknown message follows every fifth entry. The first comes after the header and
            // 15 records, at index 16.
            QCOMPARE(typeOf(v.at(1 + 3 * 5)), 0x25);
        } else if (option == u"faults.disconnectAfterEntries") {
            QCOMPARE(records.size(), 3 * 10);
            QCOMPARE(completions, 0);
            // The burst can be over before the property changes, so the disconnect is waited for.
            QTRY_VERIFY_WITH_TIMEOUT(!m_client->property(SimClient::devicePath(kMotor), QStringLiteral("org.bluez.Device1"),
                                                         QStringLiteral("Connected")).toBool(), 20000);
        }
        // The two faults that change the number of completions have checked it above, and are left
        // out of the general check.
        if (option != u"faults.unknownTypeEvery")
            QCOMPARE(unknown, 0);
        if (option != u"faults.repeatCompletion" && option != u"faults.disconnectAfterEntries")
            QCOMPARE(completions, 1);
    }

    void archiveAfterALinkDroppedMidBurst_data()
    {
        QTest::addColumn<bool>("byTheRelay");
        QTest::newRow("relay drops the link") << true;
        QTest::newRow("client disconnects") << false;
    }

    void archiveAfterALinkDroppedMidBurst()
    {
        // A full-rate burst cut short, then a fresh link and a fresh download that arrives whole.
        QFETCH(bool, byTheRelay);
        // The largest count the header's 16-bit field can hold, so the burst is still running when
        // the link drops.
        QVERIFY(m_bus.setDeviceOption(kPlain, QStringLiteral("archiveSize"), 65535));
        if (byTheRelay)
            QVERIFY(m_bus.setDeviceOption(kPlain, QStringLiteral("faults.disconnectAfterEntries"), 20000));
        const QString read = open(kPlain, kArchRead);
        QVERIFY(!read.isEmpty());
        const QString dev = SimClient::devicePath(kPlain);
        const QString dev1 = QStringLiteral("org.bluez.Device1");
        m_client->writeValue(m_client->charPath(kPlain, kArchWrite), bytes({0x71}));
        if (byTheRelay) {
            QTRY_VERIFY_WITH_TIMEOUT(!m_client->property(dev, dev1, QStringLiteral("Connected")).toBool(), 30000);
            // The header and the records of all 20000 entries arrive, 60001 messages, and no
            // completion.
            QCOMPARE(m_client->values(read).size(), 1 + 3 * 20000);
            // Switches the fault off again for the second download.
            QVERIFY(m_bus.setDeviceOption(kPlain, QStringLiteral("faults.disconnectAfterEntries"), -1));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(m_client->values(read).size() > 3000, 30000);
            QVERIFY(errorName(m_client->call(dev, dev1, QStringLiteral("Disconnect"))).isEmpty());
        }
        QVERIFY(m_bus.setDeviceOption(kPlain, QStringLiteral("archiveSize"), 10));
        // Leaves time for messages of the old burst still on their way, so that clearing the
        // record removes them too and the later count of 32 covers the new download alone.
        QTest::qWait(200);
        m_client->signalsSeen.clear();
        QVERIFY(errorName(m_client->call(dev, dev1, QStringLiteral("Connect"))).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(m_client->property(dev, dev1, QStringLiteral("ServicesResolved")).toBool(), 20000);
        // StartNotify is not called again: the client's earlier subscription still delivers after
        // the reconnect.
        m_client->writeValue(m_client->charPath(kPlain, kArchWrite), bytes({0x71}));
        QTRY_COMPARE_WITH_TIMEOUT(m_client->values(read).size(), 32, 20000);
        QCOMPARE(m_client->values(read).first(), bytes({0x24, 10, 0}));
        QCOMPARE(m_client->values(read).last(), bytes({0x23}));
    }

    void archiveAfterAnAcquiredSocketFilledUp()
    {
        // The reader never reads: the relay does not wait for it, the values that do not fit are
        // dropped and counted, and the burst runs to its end.
        QVERIFY(m_bus.setDeviceOption(kPlain, QStringLiteral("archiveSize"), 5000));
        QVERIFY(m_bus.setDeviceOption(kPlain, QStringLiteral("livePeriodMs"), 0));
        // These are the steps of open() without StartNotify, because here the notifications are to
        // be acquired as a socket instead.
        m_client = std::make_unique<SimClient>(m_bus.address());
        QVERIFY(m_client->connectDevice(kPlain));
        const QString read = m_client->charPath(kPlain, kArchRead);
        // The reply carries the socket's file descriptor. Keeping it in r holds the reading end
        // open, so the socket fills up instead of being closed.
        const QDBusMessage r = m_client->call(read, kChar, QStringLiteral("AcquireNotify"), {QVariantMap()});
        QVERIFY(errorName(r).isEmpty());
        m_client->writeValue(m_client->charPath(kPlain, kArchWrite), bytes({0x71}));
        QTRY_VERIFY_WITH_TIMEOUT(!m_bus.deviceState(kPlain).value(QStringLiteral("archiveActive")).toBool(), 20000);
        // Entries count as sent even when their values were dropped, so the full 5000 shows that
        // the burst did not stall.
        QCOMPARE(m_bus.deviceState(kPlain).value(QStringLiteral("archiveEntriesSent")).toInt(), 5000);
        QVERIFY(m_bus.deviceState(kPlain).value(QStringLiteral("dropped")).toULongLong() > 0);
        const QString dev = SimClient::devicePath(kPlain);
        const QString dev1 = QStringLiteral("org.bluez.Device1");
        // Dropping the link ends the acquisition, so that ordinary notifications can be started on
        // the same characteristic afterwards.
        QVERIFY(errorName(m_client->call(dev, dev1, QStringLiteral("Disconnect"))).isEmpty());
        QVERIFY(m_bus.setDeviceOption(kPlain, QStringLiteral("archiveSize"), 10));
        QVERIFY(errorName(m_client->call(dev, dev1, QStringLiteral("Connect"))).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(m_client->property(dev, dev1, QStringLiteral("ServicesResolved")).toBool(), 20000);
        QVERIFY(errorName(m_client->call(read, kChar, QStringLiteral("StartNotify"))).isEmpty());
        m_client->writeValue(m_client->charPath(kPlain, kArchWrite), bytes({0x71}));
        QTRY_COMPARE_WITH_TIMEOUT(m_client->values(read).size(), 32, 20000);
        QCOMPARE(m_client->values(read).last(), bytes({0x23}));
    }

    void liveMessagesCutShort()
    {
        QVERIFY(m_bus.setDeviceOption(kPlain, QStringLiteral("faults.shortLiveEvery"), 2));
        const QString read = open(kPlain, kDataRead, 50);
        QVERIFY(!read.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(m_client->values(read).size() >= 4, 20000);
        // A copy is taken because messages keep arriving every 50 ms while the checks run.
        const QList<QByteArray> v = m_client->values(read);
        QCOMPARE(v.at(0).size(), 17); // type 1
        // Live messages cycle through types 1, 8 and 12, and every second one is cut to half,
        // rounded down: 17 bytes become 8. The fourth message is type 1 again, this time cut.
        QCOMPARE(v.at(1).size(), 8);  // type 8, cut to half
        QCOMPARE(v.at(2).size(), 15); // type 12
        QCOMPARE(v.at(3).size(), 8);  // type 1, cut
        // A plain relay's second block carries no motor-controller values.
        QCOMPARE(typeOf(v.at(2)), 12);
        // The last six of the 15 bytes, which must all be zero on this relay.
        QCOMPARE(v.at(2).mid(9), QByteArray(6, 0));
    }
};

// Provides a main() with an event loop, which the D-Bus traffic needs, but without requiring a
// display.
QTEST_GUILESS_MAIN(TestSimRelay)
#include "tst_sim_relay.moc"
