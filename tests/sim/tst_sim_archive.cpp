// Archive bursts through the simulated bluetoothd: nothing lost, merged or reordered, over the
// PropertiesChanged path and over an acquired notification socket, with the relay's fault switches.
#include "SimClient.h"
#include "SimFixture.h"

#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QtTest>

#include <sys/socket.h>
#include <unistd.h>

using namespace Quenvale::SimTest;

namespace {
const QString kMotor = QStringLiteral("C4:7F:51:00:04:17");
const QString kPlain = QStringLiteral("C4:7F:51:00:09:32");
const QString kAdapter = QStringLiteral("/org/bluez/hci0");
const QString kDev = QStringLiteral("org.bluez.Device1");
const QString kChar = QStringLiteral("org.bluez.GattCharacteristic1");
const QString kArchRead = QStringLiteral("f97b0005-4d90-f191-5841-31a1c844f24f");
const QString kArchWrite = QStringLiteral("f97b0004-4d90-f191-5841-31a1c844f24f");

// Unlike SimClient::devicePath(), this does not change the case, so addresses have to be given in
// capitals as the constants are.
QString devPath(const QString &address)
{
    return kAdapter + QStringLiteral("/dev_") + QString(address).replace(u':', u'_');
}

// Fetches the whole object tree on each call, so the tests look a path up once and keep it where
// they need it again. No match gives an empty path.
QString charPath(const SimClient &c, const QString &device, const QString &uuid)
{
    const ManagedObjects all = c.managedObjects();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it.key().path().startsWith(devPath(device) + u'/') && it.value().contains(kChar)
            && it.value().value(kChar).value(QStringLiteral("UUID")).toString() == uuid)
            return it.key().path();
    }
    return {};
}

// Reads six bytes as year since 2000, month, day, hour, minute and second: 24, 5, 17, 13, 4, 59 is
// 2024-05-17 13:04:59. Too few bytes or an impossible date or time give an invalid QDateTime,
// which verifyArchive() rejects.
QDateTime recordTime(const QByteArray &m, int offset)
{
    if (m.size() < offset + 6)
        return {};
    // The cast to quint8 comes first because char may be signed, and a byte above 127 would turn
    // negative.
    const auto b = [&](int i) { return int(quint8(m.at(offset + i))); };
    const QDate d(2000 + b(0), b(1), b(2));
    const QTime t(b(3), b(4), b(5));
    return d.isValid() && t.isValid() ? QDateTime(d, t) : QDateTime();
}

// Low byte first: F4 01 is 244 + 256 = 500. The caller makes sure that two bytes exist at the
// offset.
quint16 le16(const QByteArray &m, int offset)
{
    return quint16(quint8(m.at(offset)) | (quint8(m.at(offset + 1)) << 8));
}
} // namespace

// Collects the values of one characteristic, straight from the signals.
class ValueSink : public QObject
{
    Q_OBJECT
public:
    QList<QByteArray> values;
    bool done = false;
    // The first byte that marks the end of an archive; the test for error archives sets 0x33
    // instead.
    quint8 completion = 0x23;
    int completionsWanted = 1;

    // Both the signal path and the socket path feed values in here. Values are still appended
    // after done is set, so anything that follows the completion shows up as a wrong count in
    // verifyArchive().
    void take(const QByteArray &v)
    {
        values.append(v);
        if (!v.isEmpty() && quint8(v.at(0)) == completion && --completionsWanted == 0)
            done = true;
    }

public slots:
    void onPropertiesChanged(const QDBusMessage &m)
    {
        // PropertiesChanged is one signal for all interfaces of an object, so changes of other
        // interfaces are dropped here, as are changes without a Value.
        if (m.arguments().value(0).toString() != u"org.bluez.GattCharacteristic1")
            return;
        const QVariantMap changed = toMap(m.arguments().value(1));
        const auto it = changed.find(QStringLiteral("Value"));
        if (it != changed.end())
            take(it->toByteArray());
    }
};

class TestSimArchive : public QObject
{
    Q_OBJECT

private:
    SimBus m_bus;

    // One deadline of 20 seconds is shared by the wait for the device and the wait for its
    // services, unlike SimClient::connectDevice(), which gives each a new one. The result of
    // StartDiscovery is not looked at; what counts is whether the device appears.
    bool connectDevice(SimClient &c, const QString &device)
    {
        c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StartDiscovery"));
        QDeadlineTimer dl(20000);
        while (!dl.hasExpired() && !c.managedObjects().contains(QDBusObjectPath(devPath(device))))
            QTest::qWait(20);
        if (!errorName(c.call(devPath(device), kDev, QStringLiteral("Connect"))).isEmpty())
            return false;
        while (!dl.hasExpired() && !c.property(devPath(device), kDev, QStringLiteral("ServicesResolved")).toBool())
            QTest::qWait(10);
        c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StopDiscovery"));
        // Read again after the loop, which may also have ended because the time ran out.
        return c.property(devPath(device), kDev, QStringLiteral("ServicesResolved")).toBool();
    }

    // Sends a single byte with the write type "command". True says only that the call gave no
    // error; what the relay does in response is seen in the values that follow.
    static bool writeCommand(SimClient &c, const QString &path, quint8 code)
    {
        return errorName(c.call(path, kChar, QStringLiteral("WriteValue"),
                                {QByteArray(1, char(code)), QVariantMap{{QStringLiteral("type"), QStringLiteral("command")}}}))
            .isEmpty();
    }

    // Checks one complete archive: count, entries in order with rising timestamps, completion.
    static void verifyArchive(const QList<QByteArray> &v, int entries, quint8 base, int formLength)
    {
        // The count comes first: with it checked, the first(), last() and at() calls below stay
        // within the list.
        QCOMPARE(v.size(), 3 * entries + 2);
        QCOMPARE(v.first().size(), 3);
        QCOMPARE(quint8(v.first().at(0)), quint8(base + 4));
        // The header is the code followed by the entry count in two bytes, so 65535 is the largest
        // count it can hold.
        QCOMPARE(int(le16(v.first(), 1)), entries);
        QDateTime previous;
        for (int i = 0; i < entries; ++i) {
            // The header sits at index 0, so entry i starts at 1 + 3 * i; for i = 2 its values are
            // at 7, 8 and 9.
            const QByteArray &volt = v.at(1 + 3 * i);
            const QByteArray &curr = v.at(2 + 3 * i);
            const QByteArray &form = v.at(3 + 3 * i);
            if (quint8(volt.at(0)) != base || quint8(curr.at(0)) != base + 1 || quint8(form.at(0)) != base + 2
                || volt.size() != 15 || curr.size() != 15 || form.size() != formLength)
                QFAIL(qPrintable(QStringLiteral("entry %1 out of order or cut: %2 %3 %4")
                                     .arg(i).arg(QString::fromLatin1(volt.toHex()), QString::fromLatin1(curr.toHex()),
                                             QString::fromLatin1(form.toHex()))));
            // The time is the last six bytes of each value: offset 9 of 15 bytes, and for the
            // third value offset 7 of 13 or 4 of 10. All three must agree, and each entry must be
            // later than the one before, which exposes repeated and swapped entries.
            const QDateTime t = recordTime(volt, 9);
            if (!t.isValid() || (previous.isValid() && t <= previous) || recordTime(curr, 9) != t
                || recordTime(form, formLength - 6) != t)
                QFAIL(qPrintable(QStringLiteral("entry %1 has a bad or non-rising time").arg(i)));
            previous = t;
        }
        QCOMPARE(v.last(), QByteArray(1, char(base + 3)));
    }

private slots:
    // Qt Test runs init() and cleanup() around each data row, so each row gets a new bus and sim,
    // and options set by one row cannot reach the next.
    void init()
    {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
    }

    void cleanup()
    {
        m_bus.stop();
    }

    void fullArchiveArrivesWhole_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("errorArchive");
        QTest::addColumn<int>("formLength");
        // 65535 is the largest count the header can carry, and the empty archive checks that
        // header and completion come without entries between them.
        QTest::newRow("motor controller, 65535 entries") << kMotor << 65535 << false << 13;
        QTest::newRow("plain relay, 65535 entries") << kPlain << 65535 << false << 10;
        QTest::newRow("error archive") << kMotor << 500 << true << 13;
        QTest::newRow("empty archive") << kPlain << 0 << false << 10;
    }

    void fullArchiveArrivesWhole()
    {
        QFETCH(QString, device);
        QFETCH(int, entries);
        QFETCH(bool, errorArchive);
        QFETCH(int, formLength);
        // The options are set before the client connects, so the device has them from the start of
        // the link.
        QVERIFY(m_bus.setDeviceOption(device, errorArchive ? QStringLiteral("errArchiveSize") : QStringLiteral("archiveSize"), entries));
        QVERIFY(m_bus.setDeviceOption(device, QStringLiteral("livePeriodMs"), 0));
        SimClient c(m_bus.address());
        QVERIFY(connectDevice(c, device));
        const QString read = charPath(c, device, kArchRead);
        const QString write = charPath(c, device, kArchWrite);
        ValueSink sink;
        // The codes of an archive count up from the base: for 0x20 the entry values are 0x20 to
        // 0x22, the completion 0x23 and the header 0x24.
        const quint8 base = errorArchive ? 0x30 : 0x20;
        sink.completion = base + 3;
        // The sink is hooked up before StartNotify, so that no early value is missed. It shares
        // the client's connection, so the same signals are also logged in signalsSeen.
        QVERIFY(c.bus().connect(QStringLiteral("org.bluez"), read, QStringLiteral("org.freedesktop.DBus.Properties"),
                                QStringLiteral("PropertiesChanged"), &sink, SLOT(onPropertiesChanged(QDBusMessage))));
        QVERIFY(errorName(c.call(read, kChar, QStringLiteral("StartNotify"))).isEmpty());
        QVERIFY(writeCommand(c, write, errorArchive ? 0x83 : 0x73));
        // Runs the event loop between the two commands. A value that the first one caused on this
        // characteristic would land in the sink ahead of the header and fail the check.
        QTest::qWait(50);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(writeCommand(c, write, errorArchive ? 0x81 : 0x71));
        QTRY_VERIFY_WITH_TIMEOUT(sink.done, 90000);
        const qint64 ms = clock.elapsed();
        QTest::qWait(100); // nothing may follow the completion
        verifyArchive(sink.values, entries, base, formLength);
        // Short archives give no useful rate. The qMax() keeps the division from using zero
        // milliseconds.
        if (entries > 1000)
            qInfo("%d notifications in %lld ms: %.0f per second", int(sink.values.size()), ms,
                  sink.values.size() * 1000.0 / qMax<qint64>(1, ms));
    }

    void acquiredSocketCarriesTheArchive()
    {
        // A reader that keeps up gets everything. A full socket (about 280 small values) loses
        // values, so the relay sends at a rate a prompt reader takes: five links' worth, which
        // leaves the reader some 25 ms of slack.
        const int entries = 65535;
        QVERIFY(m_bus.setDeviceOption(kMotor, QStringLiteral("archiveSize"), entries));
        // At 10000 values a second the 196607 values take about 20 seconds, well within the 90
        // seconds allowed below.
        QVERIFY(m_bus.setDeviceOption(kMotor, QStringLiteral("burstRate"), 10000));
        SimClient c(m_bus.address());
        QVERIFY(connectDevice(c, kMotor));
        const QString read = charPath(c, kMotor, kArchRead);
        const QDBusMessage r = c.call(read, kChar, QStringLiteral("AcquireNotify"), {QVariantMap()});
        QVERIFY2(errorName(r).isEmpty(), qPrintable(r.errorMessage()));
        QVERIFY(c.property(read, kChar, QStringLiteral("NotifyAcquired")).toBool());
        // Once the characteristic is acquired, its values go to the socket, and StartNotify has to
        // be refused.
        QCOMPARE(errorName(c.call(read, kChar, QStringLiteral("StartNotify"))), QStringLiteral("org.bluez.Error.NotPermitted"));
        // The descriptor in the reply belongs to the QtDBus object, which closes it when its last
        // copy goes. The duplicate belongs to the test, which has to close it.
        const int fd = ::dup(r.arguments().value(0).value<QDBusUnixFileDescriptor>().fileDescriptor());
        const int mtu = r.arguments().value(1).toInt();
        QCOMPARE(mtu, 23);
        ValueSink sink;
        QSocketNotifier n(fd, QSocketNotifier::Read);
        connect(&n, &QSocketNotifier::activated, &sink, [&] {
            char buf[512];
            for (;;) {
                // Each recv() is taken as one value, which relies on the socket keeping message
                // boundaries. The loop empties the socket on each wakeup without blocking; zero or
                // an error, such as nothing left to read, returns to the event loop.
                const ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (got <= 0)
                    return;
                sink.take(QByteArray(buf, int(got)));
            }
        });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(writeCommand(c, charPath(c, kMotor, kArchWrite), 0x71));
        QTRY_VERIFY_WITH_TIMEOUT(sink.done, 90000);
        const qint64 ms = clock.elapsed();
        verifyArchive(sink.values, entries, 0x20, 13);
        // The sim's own count has to agree that no value was lost.
        QCOMPARE(m_bus.deviceState(kMotor).value(QStringLiteral("dropped")).toULongLong(), 0ull);
        qInfo("acquired socket: %d values in %lld ms", int(sink.values.size()), ms);
        // Disconnect hangs the socket up and ends the acquisition.
        QVERIFY(errorName(c.call(devPath(kMotor), kDev, QStringLiteral("Disconnect"))).isEmpty());
        char b;
        // recv() returns 0 once the other end is closed and everything has been read, but -1 while
        // the socket is open and empty, so this waits for the hang-up.
        QTRY_COMPARE_WITH_TIMEOUT(::recv(fd, &b, 1, MSG_DONTWAIT), ssize_t(0), 20000);
        QVERIFY(!c.property(read, kChar, QStringLiteral("NotifyAcquired")).toBool());
        // The notifier has to stop watching before the descriptor is closed, since the number may
        // be reused at once.
        n.setEnabled(false);
        ::close(fd);
    }

    // bluetoothd cannot make the relay wait for a client: a value that does not fit into a full
    // acquired socket is dropped, at a radio rate and at full rate alike, and counted.
    void aStalledReaderOfAnAcquiredSocketLosesValues_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("entries");
        // A rate of 0 means no limit. Each row sends far more than the roughly 280 values a socket
        // holds: 60002 for 20000 entries and 1202 for 400.
        QTest::newRow("full rate") << 0 << 20000;
        QTest::newRow("50000 a second") << 50000 << 20000;
        QTest::newRow("2000 a second, a 2M link") << 2000 << 400;
    }

    void aStalledReaderOfAnAcquiredSocketLosesValues()
    {
        QFETCH(int, rate);
        QFETCH(int, entries);
        QVERIFY(m_bus.setDeviceOption(kPlain, QStringLiteral("archiveSize"), entries));
        QVERIFY(m_bus.setDeviceOption(kPlain, QStringLiteral("burstRate"), rate));
        QVERIFY(m_bus.setDeviceOption(kPlain, QStringLiteral("livePeriodMs"), 0));
        SimClient c(m_bus.address());
        QVERIFY(connectDevice(c, kPlain));
        const QString read = charPath(c, kPlain, kArchRead);
        const QDBusMessage r = c.call(read, kChar, QStringLiteral("AcquireNotify"), {QVariantMap()});
        QVERIFY(errorName(r).isEmpty());
        const int fd = ::dup(r.arguments().value(0).value<QDBusUnixFileDescriptor>().fileDescriptor());
        // The duplicate descriptor has no notifier here, so the values pile up in the socket even
        // though the wait below runs the event loop.
        QVERIFY(writeCommand(c, charPath(c, kPlain, kArchWrite), 0x71));
        // Nobody reads until the burst is over.
        QTRY_VERIFY_WITH_TIMEOUT(!m_bus.deviceState(kPlain).value(QStringLiteral("archiveActive")).toBool(), 30000);
        int got = 0;
        char buf[64];
        // Counts the values still held in the socket; MSG_DONTWAIT ends the loop when it is empty
        // instead of blocking.
        while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0)
            ++got;
        ::close(fd);
        const qulonglong dropped = m_bus.deviceState(kPlain).value(QStringLiteral("dropped")).toULongLong();
        QVERIFY(dropped > 0);
        // Each value was either kept or counted as dropped, so the two must add up to the whole
        // archive, such as 60002 for 20000 entries.
        QCOMPARE(qulonglong(got) + dropped, qulonglong(3 * entries + 2));
        qInfo("a full socket held %d values; %llu dropped", got, dropped);
        // The statistics are maps inside maps, and an inner one may still be packed, so each level
        // goes through toMap(). The count per device must match the one from deviceState().
        const QVariantMap stats = toMap(m_bus.control(QStringLiteral("GetStatistics")).arguments().value(0));
        QCOMPARE(toMap(toMap(stats.value(QStringLiteral("devices"))).value(kPlain)).value(QStringLiteral("dropped")).toULongLong(),
                 dropped);
    }
};

// Creates a QCoreApplication without a GUI, which is enough for the event loop that signals,
// timers and the socket notifier need.
QTEST_GUILESS_MAIN(TestSimArchive)
#include "tst_sim_archive.moc"
