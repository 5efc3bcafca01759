// The simulated bluetoothd over D-Bus: object tree, discovery, connection, GATT, relay commands.
#include "SimClient.h"
#include "SimFixture.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDBusUnixFileDescriptor>
#include <QtTest>

#include <sys/socket.h>

using namespace Quenvale::SimTest;

namespace {
// The tests rely on how these three devices differ: kMotor and kPlain match the relay service
// filter, kOther the battery one, and of the three kMotor alone passes an RSSI threshold of -60
// (see discoveryFilter_data).
const QString kMotor = QStringLiteral("C4:7F:51:00:04:17");
const QString kPlain = QStringLiteral("C4:7F:51:00:09:32");
const QString kOther = QStringLiteral("E2:10:9A:33:5B:01");
const QString kAdapter = QStringLiteral("/org/bluez/hci0");
const QString kDev = QStringLiteral("org.bluez.Device1");
const QString kChar = QStringLiteral("org.bluez.GattCharacteristic1");
// The two halves of the relay's data path: a command byte goes out through kDataWrite and its
// answer comes back as a notification on kDataRead, so a test has to call StartNotify there before
// it writes.
const QString kDataRead = QStringLiteral("f97b0003-4d90-f191-5841-31a1c844f24f");
const QString kDataWrite = QStringLiteral("f97b0002-4d90-f191-5841-31a1c844f24f");

// Builds the object path from the address, so C4:7F:51:00:04:17 gives
// /org/bluez/hci0/dev_C4_7F_51_00_04_17. The address is copied first because replace() changes the
// string it is called on.
QString devPath(const QString &address)
{
    return kAdapter + QStringLiteral("/dev_") + QString(address).replace(u':', u'_');
}

// Options for WriteValue that ask for a write without response. writeAndReadErrors_data shows that
// the type "request" is refused with NotSupported on the same characteristic.
QVariantMap command()
{
    return {{QStringLiteral("type"), QStringLiteral("command")}};
}

// The characteristic of a device with this UUID, found the way clients find it.
QString charPath(const SimClient &c, const QString &device, const QString &uuid)
{
    // Kept in a local so that begin() and end() belong to the same container; two calls in the
    // loop header would give iterators into two different replies.
    const ManagedObjects all = c.managedObjects();
    for (auto it = all.begin(); it != all.end(); ++it) {
        // The added slash leaves out the device object itself and admits only what lies below it.
        // The UUID comparison is exact, so the constants must be spelled in the same letter case
        // as the published property.
        if (it.key().path().startsWith(devPath(device) + u'/') && it.value().contains(kChar)
            && it.value().value(kChar).value(QStringLiteral("UUID")).toString() == uuid)
            return it.key().path();
    }
    // A null string stands for no match, which is also the result for a device whose GATT objects
    // are not exported yet. Callers therefore connect first.
    return {};
}
} // namespace

// Each test slot talks to a simulated daemon on a bus of its own: init starts m_bus and cleanup
// stops it around every slot and every data row. A test changes the scene through m_bus and
// watches the result through one or more SimClient objects, which stand for separate programs on
// the bus. QtTest calls a _data slot before init, so those slots may only fill their table and
// must not use m_bus.
class TestSimBluez : public QObject
{
    Q_OBJECT

private:
    // Shared by all slots but started afresh for each run, so a test sets the options it depends
    // on itself, in its own body.
    SimBus m_bus;

    // Static because they work on nothing but the client passed in. They return a bool so that the
    // caller can wrap them in QVERIFY, which ends the test slot itself at the line that failed.
    static bool discover(SimClient &c, const QString &device) { return c.discover(device); }
    static bool connectDevice(SimClient &c, const QString &device) { return c.connectDevice(device); }

private slots:
    void init()
    {
        // If this check fails, QtTest skips the test body for the current row, so no test runs
        // against a bus that did not start.
        QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
    }

    void cleanup()
    {
        // Runs after a failed test as well, since a failing check only returns from the test slot.
        m_bus.stop();
    }

    // No client has asked for discovery here, so the tree may hold the daemon's own objects and
    // the adapter, but no device.
    void objectTreeBeforeDiscovery()
    {
        SimClient c(m_bus.address());
        const ManagedObjects all = c.managedObjects();
        // value() on a missing path gives an empty map, so a missing object makes the check fail
        // instead of ending the program.
        QVERIFY(all.value(QDBusObjectPath(QStringLiteral("/org/bluez"))).contains(QStringLiteral("org.bluez.AgentManager1")));
        const QVariantMap adapter = all.value(QDBusObjectPath(kAdapter)).value(QStringLiteral("org.bluez.Adapter1"));
        QCOMPARE(adapter.value(QStringLiteral("Powered")).toBool(), true);
        QCOMPARE(adapter.value(QStringLiteral("Discovering")).toBool(), false);
        // Only the presence of an address is checked, so the simulated adapter may carry whatever
        // address it likes.
        QVERIFY(!adapter.value(QStringLiteral("Address")).toString().isEmpty());
        for (auto it = all.begin(); it != all.end(); ++it)
            QVERIFY2(!it.value().contains(kDev), qPrintable(it.key().path()));
        // The introspection data names a child relative to its parent, so under /org/bluez the
        // adapter appears as hci0 and not with its full path.
        QVERIFY(c.call(QStringLiteral("/org/bluez"), QStringLiteral("org.freedesktop.DBus.Introspectable"),
                       QStringLiteral("Introspect")).arguments().value(0).toString().contains(u"<node name=\"hci0\"/>"));
    }

    void discoveryAddsDevicesAndAnnouncesSignalStrength()
    {
        SimClient c(m_bus.address());
        QVERIFY(discover(c, kMotor));
        // discover was asked for kMotor alone, so the other two devices may turn up later and are
        // waited for separately.
        QTRY_VERIFY_WITH_TIMEOUT(c.managedObjects().contains(QDBusObjectPath(devPath(kOther))), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(c.managedObjects().contains(QDBusObjectPath(devPath(kPlain))), 20000);
        // Taken as a snapshot while discovery is still running. The RSSI check below depends on
        // that, because the property is gone once discovery has stopped.
        const QVariantMap motor = c.managedObjects().value(QDBusObjectPath(devPath(kMotor))).value(kDev);
        QCOMPARE(motor.value(QStringLiteral("Address")).toString(), kMotor);
        QCOMPARE(motor.value(QStringLiteral("Adapter")).value<QDBusObjectPath>().path(), kAdapter);
        QVERIFY(motor.contains(QStringLiteral("RSSI")));
        // Two or more announcements show that the device keeps being reported after it was added.
        // The count does not look at which property changed.
        QTRY_VERIFY_WITH_TIMEOUT(c.count(QStringLiteral("PropertiesChanged"), devPath(kMotor)) >= 2, 20000);
        QCOMPARE(c.property(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("Discovering")).toBool(), true);

        // This ends the session that discover left open, as the Discovering check just above
        // confirms.
        QVERIFY(errorName(c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StopDiscovery"))).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(c.property(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("Discovering")).toBool(), false, 20000);
        QVERIFY(!c.managedObjects().value(QDBusObjectPath(devPath(kMotor))).value(kDev).contains(QStringLiteral("RSSI")));
        // The client has no discovery session any more, so a second stop is an error and not a
        // silent success.
        QCOMPARE(errorName(c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StopDiscovery"))),
                 QStringLiteral("org.bluez.Error.Failed"));
    }

    void connectExportsGattObjectsThenResolves()
    {
        SimClient c(m_bus.address());
        QVERIFY(connectDevice(c, kMotor));
        // connectDevice has returned true by now, so one snapshot is enough for all the counts
        // below.
        const ManagedObjects all = c.managedObjects();
        int services = 0, chars = 0, descs = 0;
        for (auto it = all.begin(); it != all.end(); ++it) {
            // Objects of the other devices and of the adapter are skipped; the totals below hold
            // for kMotor alone.
            if (!it.key().path().startsWith(devPath(kMotor) + u'/'))
                continue;
            // contains() gives a bool that adds 0 or 1, so each object raises just the counters of
            // the interfaces it carries.
            services += it.value().contains(QStringLiteral("org.bluez.GattService1"));
            chars += it.value().contains(kChar);
            descs += it.value().contains(QStringLiteral("org.bluez.GattDescriptor1"));
        }
        QCOMPARE(services, 4);
        QCOMPARE(chars, 6);
        QCOMPARE(descs, 3);
        const QString read = charPath(c, kMotor, kDataRead);
        // Notify is the only flag, which is why writeAndReadErrors expects NotPermitted for both
        // ReadValue and WriteValue on the characteristic with this UUID.
        QCOMPARE(all.value(QDBusObjectPath(read)).value(kChar).value(QStringLiteral("Flags")).toStringList(),
                 QStringList{QStringLiteral("notify")});
        // Connected before ServicesResolved, GATT objects in between. The property read that saw
        // ServicesResolved may return before the signal announcing it has been delivered here.
        int connectedAt = -1, resolvedAt = -1, firstGattAt = -1;
        // Runs over the whole signal log on each try and resets its results first, because the log
        // can grow between two tries. It keeps the last match for Connected and ServicesResolved,
        // but the first one for the GATT objects.
        const auto scan = [&] {
            connectedAt = resolvedAt = firstGattAt = -1;
            for (int i = 0; i < c.signalsSeen.size(); ++i) {
                const Signal &s = c.signalsSeen.at(i);
                // A signal that does not mention Connected gives an invalid variant, which
                // toBool() turns into false, so changes to other properties are passed over.
                if (s.member == u"PropertiesChanged" && s.path == devPath(kMotor) && s.changed.value(QStringLiteral("Connected")).toBool())
                    connectedAt = i;
                if (s.member == u"PropertiesChanged" && s.path == devPath(kMotor) && s.changed.value(QStringLiteral("ServicesResolved")).toBool())
                    resolvedAt = i;
                if (s.member == u"InterfacesAdded" && s.object.startsWith(devPath(kMotor) + u'/') && firstGattAt < 0)
                    firstGattAt = i;
            }
            // Waiting for the last of the three events is enough: if the order holds, the other
            // two are in the log by then.
            return resolvedAt >= 0;
        };
        // The macro runs the event loop between tries, and that is what lets the outstanding
        // signals arrive. A plain QVERIFY would look only once.
        QTRY_VERIFY_WITH_TIMEOUT(scan(), 20000);
        // With Connected at index 2, the first GATT object at 3 and ServicesResolved at 16 this
        // holds. If no GATT object was seen, firstGattAt stays -1 and the second comparison fails,
        // so all three events are required.
        QVERIFY2(connectedAt >= 0 && connectedAt < firstGattAt && firstGattAt < resolvedAt,
                 qPrintable(QStringLiteral("connected %1, first GATT object %2, resolved %3")
                                .arg(connectedAt).arg(firstGattAt).arg(resolvedAt)));
    }

    void commandsAreAnswered_data()
    {
        // One row is one command: the bytes written, the first byte expected back and the full
        // length of the answer in bytes.
        QTest::addColumn<QString>("device");
        QTest::addColumn<QByteArray>("write");
        QTest::addColumn<int>("answerType");
        QTest::addColumn<int>("answerLength");
        // In every row the answer starts with the command byte itself, given once in hex and once
        // in decimal: 0x02 gives 2, 0x0f gives 15, 0x10 gives 16 and 0x12 gives 18.
        QTest::newRow("parameters") << kMotor << QByteArray("\x02", 1) << 2 << 17;
        QTest::newRow("time parameters") << kMotor << QByteArray("\x06", 1) << 6 << 15;
        QTest::newRow("versions") << kMotor << QByteArray("\x09", 1) << 9 << 5;
        QTest::newRow("identification") << kPlain << QByteArray("\x0f", 1) << 15 << 6;
        QTest::newRow("motor parameters") << kMotor << QByteArray("\x10", 1) << 16 << 7;
        QTest::newRow("motor time parameters") << kMotor << QByteArray("\x12", 1) << 18 << 7;
    }

    void commandsAreAnswered()
    {
        QFETCH(QString, device);
        QFETCH(QByteArray, write);
        QFETCH(int, answerType);
        QFETCH(int, answerLength);
        // With a live period in force, unrequested frames would also arrive on this characteristic
        // and the test for exactly one value could not hold.
        QVERIFY(m_bus.setDeviceOption(device, QStringLiteral("livePeriodMs"), 0));
        SimClient c(m_bus.address());
        QVERIFY(connectDevice(c, device));
        const QString read = charPath(c, device, kDataRead);
        // Notifications are switched on before the command is written, so the answer cannot be
        // sent while nobody is subscribed.
        QVERIFY(errorName(c.call(read, kChar, QStringLiteral("StartNotify"))).isEmpty());
        QVERIFY(errorName(c.call(charPath(c, device, kDataWrite), kChar, QStringLiteral("WriteValue"),
                                 {write, command()})).isEmpty());
        // The answer is a signal of its own and not part of the WriteValue reply, so it has to be
        // waited for.
        QTRY_COMPARE_WITH_TIMEOUT(c.values(read).size(), 1, 20000);
        // The byte goes through quint8 first because char may be signed: 0x80 or more would
        // otherwise turn into a negative number.
        QCOMPARE(int(quint8(c.values(read).first().at(0))), answerType);
        QCOMPARE(c.values(read).first().size(), answerLength);
        // The Value property holds the bytes last notified, so a client that reads it sees the
        // same as one that listens for signals.
        QCOMPARE(c.property(read, kChar, QStringLiteral("Value")).toByteArray(), c.values(read).first());
    }

    void liveDataFlowsWhileNotifying()
    {
        SimClient c(m_bus.address());
        // A short period lets the nine values below arrive quickly, and the silence check at the
        // end uses it as its measure.
        QVERIFY(m_bus.setDeviceOption(kMotor, QStringLiteral("livePeriodMs"), 50));
        QVERIFY(connectDevice(c, kMotor));
        const QString read = charPath(c, kMotor, kDataRead);
        QVERIFY(errorName(c.call(read, kChar, QStringLiteral("StartNotify"))).isEmpty());
        // Only the first three values are examined; the others show that the stream goes on after
        // them.
        QTRY_VERIFY_WITH_TIMEOUT(c.values(read).size() >= 9, 20000);
        // A copy, because more values can arrive while the checks run and the indexes should refer
        // to one fixed list.
        const QList<QByteArray> v = c.values(read);
        // The stream opens with types 1, 8 and 12, in that order and with lengths of 17, 17 and 15
        // bytes. A change to the order or the layout of the frames shows up here.
        QCOMPARE(int(v.at(0).at(0)), 1);
        QCOMPARE(v.at(0).size(), 17);
        QCOMPARE(int(v.at(1).at(0)), 8);
        QCOMPARE(v.at(1).size(), 17);
        QCOMPARE(int(v.at(2).at(0)), 12);
        QCOMPARE(v.at(2).size(), 15);
        // Bytes 5 and 6 form a 16-bit number with the low byte first: e6 00 gives 230, and 04 01
        // gives 4 + 256 = 260. The quint8 casts stop a high byte from being extended with sign
        // bits.
        const int rmsA = quint8(v.at(0).at(5)) | (quint8(v.at(0).at(6)) << 8);
        // Both bounds are exclusive, so 201 to 259 passes. The value is checked as a range, so it
        // may vary from run to run.
        QVERIFY2(rmsA > 200 && rmsA < 260, qPrintable(QString::number(rmsA)));
        QVERIFY(errorName(c.call(read, kChar, QStringLiteral("StopNotify"))).isEmpty());
        // The count is taken after this and not right after the reply, so that a value already on
        // its way is not mistaken for one sent after the stop.
        c.sync();
        const int after = c.values(read).size();
        // 200 ms is four live periods of 50 ms, so a stream that was still running would add to
        // the count.
        QTest::qWait(200);
        QCOMPARE(c.values(read).size(), after);
    }

    void writeAndReadErrors_data()
    {
        // A row names a characteristic, a method, its value and options, and the expected error
        // name. An empty error means that the call must succeed.
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QVariantMap>("options");
        QTest::addColumn<QString>("error");
        const QString cmd = QStringLiteral("command");
        // QByteArray(1, 2) is one byte with the value 2, not the bytes 1 and 2: the first argument
        // is the size and the second the fill.
        QTest::newRow("write request") << kDataWrite << "WriteValue" << QByteArray(1, 2)
                                       << QVariantMap{{"type", QStringLiteral("request")}} << "org.bluez.Error.NotSupported";
        // The offset is built as quint16 on purpose. A plain 1 would travel as an int32 and be
        // refused for its type, as in the rows further down, before its value counted.
        QTest::newRow("write with offset") << kDataWrite << "WriteValue" << QByteArray(1, 2)
                                           << QVariantMap{{"offset", QVariant::fromValue<quint16>(1)}} << "org.bluez.Error.NotSupported";
        // 21 bytes is one more than the longest write accepted, which the 20-byte row below
        // covers. An attribute write spends 3 bytes of the MTU on its header, so 20 bytes fit an
        // MTU of 23.
        QTest::newRow("write longer than MTU - 3") << kDataWrite << "WriteValue" << QByteArray(21, 3)
                                                   << QVariantMap{{"type", cmd}} << "org.bluez.Error.Failed";
        QTest::newRow("write without type") << kDataWrite << "WriteValue" << QByteArray(1, 2) << QVariantMap() << QString();
        QTest::newRow("write of 20 bytes") << kDataWrite << "WriteValue" << QByteArray(20, 3) << QVariantMap{{"type", cmd}} << QString();
        // The options and the length are valid here, so the characteristic's flags are the only
        // ground for refusal.
        QTest::newRow("write to the notifying one") << kDataRead << "WriteValue" << QByteArray(1, 2)
                                                    << QVariantMap{{"type", cmd}} << "org.bluez.Error.NotPermitted";
        QTest::newRow("read a notify-only one") << kDataRead << "ReadValue" << QByteArray() << QVariantMap() << "org.bluez.Error.NotPermitted";
        // bluetoothd's option parser: "offset" a uint16, "type" a string, keys in any case.
        const QString invalid = QStringLiteral("org.bluez.Error.InvalidArguments");
        QTest::newRow("offset as int32") << kDataWrite << "WriteValue" << QByteArray(1, 2)
                                         << QVariantMap{{"offset", 0}} << invalid;
        QTest::newRow("offset as string") << kDataWrite << "WriteValue" << QByteArray(1, 2)
                                          << QVariantMap{{"offset", QStringLiteral("0")}} << invalid;
        QTest::newRow("type as bool") << kDataWrite << "WriteValue" << QByteArray(1, 2)
                                      << QVariantMap{{"type", true}} << invalid;
        QTest::newRow("type as bytes") << kDataWrite << "WriteValue" << QByteArray(1, 2)
                                       << QVariantMap{{"type", QByteArray("command")}} << invalid;
        // Were keys matched by exact case, "Type" would count as unknown and be ignored like
        // "colour" below. The error shows that it was recognised and its value checked.
        QTest::newRow("Type in other case, wrong type") << kDataWrite << "WriteValue" << QByteArray(1, 2)
                                                        << QVariantMap{{"Type", 1}} << invalid;
        // An offset of zero is the same as none and is accepted, while the offset of 1 above gives
        // NotSupported.
        QTest::newRow("offset 0 as uint16 with a command") << kDataWrite << "WriteValue" << QByteArray(1, 2)
                                                           << QVariantMap{{"offset", QVariant::fromValue<quint16>(0)}, {"type", cmd}}
                                                           << QString();
        QTest::newRow("unknown option is ignored") << kDataWrite << "WriteValue" << QByteArray(1, 2)
                                                   << QVariantMap{{"colour", 5}, {"type", cmd}} << QString();
        // The same read without options gives NotPermitted, so this row also fixes the order of
        // the checks: options are parsed before permissions are looked at.
        QTest::newRow("read with offset as int32") << kDataRead << "ReadValue" << QByteArray()
                                                   << QVariantMap{{"offset", 0}} << invalid;
    }

    void writeAndReadErrors()
    {
        QFETCH(QString, uuid);
        QFETCH(QString, method);
        QFETCH(QByteArray, value);
        QFETCH(QVariantMap, options);
        QFETCH(QString, error);
        SimClient c(m_bus.address());
        QVERIFY(connectDevice(c, kPlain));
        const QString path = charPath(c, kPlain, uuid);
        // ReadValue takes the options alone and WriteValue the bytes first, so the value column is
        // left out for reads. An argument list of the wrong shape would test the method's
        // signature and not its options.
        const QVariantList args = method == u"ReadValue" ? QVariantList{options} : QVariantList{value, options};
        // One comparison serves both kinds of row, because a successful call has an empty error
        // name.
        QCOMPARE(errorName(c.call(path, kChar, method, args)), error);
    }

    void disconnectedDeviceKeepsItsGattObjects()
    {
        SimClient c(m_bus.address());
        QVERIFY(connectDevice(c, kMotor));
        const QString read = charPath(c, kMotor, kDataRead);
        const QString write = charPath(c, kMotor, kDataWrite);
        QVERIFY(errorName(c.call(read, kChar, QStringLiteral("StartNotify"))).isEmpty());
        QVERIFY(errorName(c.call(read, kChar, QStringLiteral("StartNotify"))).isEmpty()); // a repeat is accepted
        QVERIFY(errorName(c.call(devPath(kMotor), kDev, QStringLiteral("Disconnect"))).isEmpty());
        // Read once, without waiting: the properties must already have changed when the reply to
        // Disconnect arrives.
        QCOMPARE(c.property(devPath(kMotor), kDev, QStringLiteral("Connected")).toBool(), false);
        QCOMPARE(c.property(devPath(kMotor), kDev, QStringLiteral("ServicesResolved")).toBool(), false);
        // The cached characteristic is still found and under its old path, so a client may keep
        // the path across a reconnection.
        QCOMPARE(charPath(c, kMotor, kDataRead), read);
        // The object still exists and answers with BlueZ's own error. For a removed device the bus
        // error UnknownMethod is expected instead, see aRemovedDeviceAnswersUnknownMethod.
        QCOMPARE(errorName(c.writeValue(write, QByteArray(1, 2))), QStringLiteral("org.bluez.Error.Failed"));
        for (const Signal &s : std::as_const(c.signalsSeen))
            QVERIFY(!(s.member == u"InterfacesRemoved" && s.object.startsWith(devPath(kMotor))));
        // ServicesResolved=false came before Connected=false.
        int resolvedOff = -1, connectedOff = -1;
        // contains() is needed in this scan because a property missing from the signal also reads
        // as false. Without it any change of another property would count as a disconnection.
        for (int i = 0; i < c.signalsSeen.size(); ++i) {
            const Signal &s = c.signalsSeen.at(i);
            if (s.path == devPath(kMotor) && s.changed.contains(QStringLiteral("ServicesResolved"))
                && !s.changed.value(QStringLiteral("ServicesResolved")).toBool())
                resolvedOff = i;
            if (s.path == devPath(kMotor) && s.changed.contains(QStringLiteral("Connected"))
                && !s.changed.value(QStringLiteral("Connected")).toBool())
                connectedOff = i;
        }
        // The second comparison also requires Connected=false to have been seen, since
        // connectedOff would otherwise still be -1.
        QVERIFY(resolvedOff >= 0 && resolvedOff < connectedOff);
        // The session is armed again on reconnection, without a new StartNotify.
        c.signalsSeen.clear();
        // The signal log was emptied first, so the InterfacesAdded signals of the first connection
        // cannot disturb the check below.
        QVERIFY(errorName(c.call(devPath(kMotor), kDev, QStringLiteral("Connect"))).isEmpty());
        // Connect may return before the services are resolved, so the test waits for the property
        // before it writes.
        QTRY_VERIFY_WITH_TIMEOUT(c.property(devPath(kMotor), kDev, QStringLiteral("ServicesResolved")).toBool(), 20000);
        for (const Signal &s : std::as_const(c.signalsSeen)) // the cached objects were not added again
            QVERIFY(!(s.member == u"InterfacesAdded" && s.object.startsWith(devPath(kMotor))));
        QVERIFY(errorName(c.writeValue(write, QByteArray(1, 9))).isEmpty());
        // Command 9 is answered by a value that starts with 9. The emptiness test comes first
        // because last() must not be called on an empty list.
        QTRY_VERIFY_WITH_TIMEOUT(!c.values(read).isEmpty() && c.values(read).last().startsWith(char(9)), 20000);
        // A single StopNotify ends the session although StartNotify was called twice, so starts
        // are not counted; the second stop below finds nothing to end.
        QVERIFY(errorName(c.call(read, kChar, QStringLiteral("StopNotify"))).isEmpty());
        QCOMPARE(errorName(c.call(read, kChar, QStringLiteral("StopNotify"))), QStringLiteral("org.bluez.Error.Failed"));
    }

    // Client a connects the device and client b subscribes, which lets the test tell the state of
    // the characteristic from the ownership of the session.
    void sessionsBelongToTheirClients()
    {
        SimClient a(m_bus.address());
        QVERIFY(connectDevice(a, kMotor));
        const QString read = charPath(a, kMotor, kDataRead);
        {
            // The inner block sets b's lifetime: its destructor at the closing brace is the event
            // the rest of the test waits for.
            SimClient b(m_bus.address());
            QVERIFY(errorName(b.call(read, kChar, QStringLiteral("StartNotify"))).isEmpty());
            // Notifying describes the characteristic and not the caller, so a sees true although
            // the session belongs to b.
            QVERIFY(a.property(read, kChar, QStringLiteral("Notifying")).toBool());
            // Having no session of its own, a cannot end b's, and it gets the same error as a
            // client stopping twice.
            QCOMPARE(errorName(a.call(read, kChar, QStringLiteral("StopNotify"))), QStringLiteral("org.bluez.Error.Failed"));
            QCOMPARE(errorName(a.call(read, kChar, QStringLiteral("AcquireNotify"), {QVariantMap()})),
                     QStringLiteral("org.bluez.Error.InProgress"));
        } // b leaves the bus: its session ends
        // The daemon learns that b has gone from the bus and not from a call by a, so the change
        // is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(!a.property(read, kChar, QStringLiteral("Notifying")).toBool(), 20000);
        // The length is passed explicitly because the literal starts with a zero byte; without it
        // the array would be empty and the comparison meaningless.
        QCOMPARE(a.property(read + QStringLiteral("/desc000f"), QStringLiteral("org.bluez.GattDescriptor1"),
                            QStringLiteral("Value")).toByteArray(), QByteArray("\x00\x00", 2));
        // Clients cannot switch notifications on by writing 01 00 to the descriptor; StartNotify
        // is the way to do it.
        QCOMPARE(errorName(a.call(read + QStringLiteral("/desc000f"), QStringLiteral("org.bluez.GattDescriptor1"),
                                  QStringLiteral("WriteValue"), {QByteArray("\x01\x00", 2), QVariantMap()})),
                 QStringLiteral("org.bluez.Error.NotPermitted"));
    }

    void discoveryFilter_data()
    {
        // Each row pairs a filter with the addresses that may appear under it; the test sorts
        // them, so their order in the row does not matter.
        QTest::addColumn<QVariantMap>("filter");
        QTest::addColumn<QStringList>("expected");
        const QString relay = QStringLiteral("f97b0001-4d90-f191-5841-31a1c844f24f");
        QTest::newRow("relay service") << QVariantMap{{"UUIDs", QStringList{relay}}} << QStringList{kMotor, kPlain};
        // The short form 180f has to match the battery service, which means it is widened to the
        // full 128-bit UUID or compared as an equal of it.
        QTest::newRow("battery, 16-bit form") << QVariantMap{{"UUIDs", QStringList{"180f"}}} << QStringList{kOther};
        // RSSI must be a qint16, hence the explicit type; badDiscoveryFilters_data shows that a
        // string is refused.
        QTest::newRow("RSSI threshold") << QVariantMap{{"RSSI", QVariant::fromValue<qint16>(-60)}} << QStringList{kMotor};
        QTest::newRow("name pattern") << QVariantMap{{"Pattern", QStringLiteral("QV-Relay 0")}} << QStringList{kPlain};
        QTest::newRow("bleak's filter") << QVariantMap{{"Transport", QStringLiteral("le")}, {"DuplicateData", false}}
                                        << QStringList{kMotor, kPlain, kOther};
        // None of the simulated devices is found over the classic transport, so the expected list
        // is empty.
        QTest::newRow("classic only") << QVariantMap{{"Transport", QStringLiteral("bredr")}} << QStringList();
    }

    void discoveryFilter()
    {
        QFETCH(QVariantMap, filter);
        QFETCH(QStringList, expected);
        SimClient c(m_bus.address());
        // The filter is set before discovery starts, so no device can be added under the default
        // filter and spoil the result.
        QVERIFY(errorName(c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("SetDiscoveryFilter"), {filter})).isEmpty());
        QVERIFY(errorName(c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StartDiscovery"))).isEmpty());
        expected.sort();
        // Fetches the tree anew on each call, because the QTRY macro calls it until the addresses
        // match. Sorting makes the result independent of the order of the objects.
        const auto found = [&c] {
            QStringList out;
            const ManagedObjects all = c.managedObjects();
            for (auto it = all.begin(); it != all.end(); ++it) {
                if (it.value().contains(kDev))
                    out.append(it.value().value(kDev).value(QStringLiteral("Address")).toString());
            }
            out.sort();
            return out;
        };
        // For the row that expects nothing this passes at once, so there the wait that follows is
        // the real test.
        QTRY_COMPARE_WITH_TIMEOUT(found(), expected, 20000);
        QTest::qWait(400); // and nothing else turns up
        QCOMPARE(found(), expected);
    }

    void badDiscoveryFilters_data()
    {
        // These filters are refused by SetDiscoveryFilter itself, so the test never needs to start
        // discovery.
        QTest::addColumn<QVariantMap>("filter");
        QTest::newRow("unknown key") << QVariantMap{{"Colour", QStringLiteral("blue")}};
        QTest::newRow("RSSI of the wrong type") << QVariantMap{{"RSSI", QStringLiteral("-60")}};
        QTest::newRow("unknown transport") << QVariantMap{{"Transport", QStringLiteral("usb")}};
        // Both keys have the right type here and an RSSI on its own is accepted in
        // discoveryFilter_data, so it is the combination that is refused.
        QTest::newRow("RSSI with pathloss") << QVariantMap{{"RSSI", QVariant::fromValue<qint16>(-60)},
                                                           {"Pathloss", QVariant::fromValue<quint16>(10)}};
    }

    void badDiscoveryFilters()
    {
        QFETCH(QVariantMap, filter);
        SimClient c(m_bus.address());
        QCOMPARE(errorName(c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("SetDiscoveryFilter"), {filter})),
                 QStringLiteral("org.bluez.Error.InvalidArguments"));
    }

    void discoveryEndsWhenItsClientLeaves()
    {
        // A second client is needed to read the adapter after the first has gone, and it must not
        // start discovery itself or the flag would stay on.
        SimClient watcher(m_bus.address());
        {
            SimClient scanner(m_bus.address());
            QVERIFY(errorName(scanner.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StartDiscovery"))).isEmpty());
            // A client holds one discovery session at most; asking again while it runs is an
            // error.
            QCOMPARE(errorName(scanner.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StartDiscovery"))),
                     QStringLiteral("org.bluez.Error.InProgress"));
            QVERIFY(watcher.property(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("Discovering")).toBool());
        }
        // The scanner left without StopDiscovery, so the flag can only fall because its session
        // was closed along with its connection.
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.property(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("Discovering")).toBool(), 20000);
    }

    void outOfRange()
    {
        QVERIFY(m_bus.setOption(QStringLiteral("connectTimeoutMs"), 200));
        SimClient c(m_bus.address());
        QVERIFY(discover(c, kPlain));
        QVERIFY(discover(c, kMotor));
        // Only kMotor is connected, which lets the test compare how an idle device and a linked
        // one disappear.
        QVERIFY(connectDevice(c, kMotor));
        // An unpaired device going out of range disappears; a connected one loses its link first.
        QVERIFY(m_bus.setInRange(kPlain, false));
        QTRY_VERIFY_WITH_TIMEOUT(!c.managedObjects().contains(QDBusObjectPath(devPath(kPlain))), 20000);
        // Exactly one signal: the removal must be announced, and not repeated.
        QVERIFY(c.count(QStringLiteral("InterfacesRemoved"), devPath(kPlain)) == 1);
        QVERIFY(m_bus.setInRange(kMotor, false));
        QTRY_VERIFY_WITH_TIMEOUT(!c.managedObjects().contains(QDBusObjectPath(devPath(kMotor))), 20000);
        // The GATT objects went before their device.
        int lastChild = -1, device = -1;
        // Only removals are considered. lastChild ends up at the last GATT object and device at
        // the device itself, so with children at 40 to 52 and the device at 53 the check below
        // passes, and a child removed at 54 would fail it.
        for (int i = 0; i < c.signalsSeen.size(); ++i) {
            const Signal &s = c.signalsSeen.at(i);
            if (s.member != u"InterfacesRemoved")
                continue;
            if (s.object == devPath(kMotor))
                device = i;
            else if (s.object.startsWith(devPath(kMotor) + u'/'))
                lastChild = i;
        }
        QVERIFY(lastChild >= 0 && lastChild < device);
        // Back in range, it is found again.
        QVERIFY(m_bus.setInRange(kPlain, true));
        // No new StartDiscovery is sent; the session opened by discover is still running and has
        // to pick the device up again.
        QTRY_VERIFY_WITH_TIMEOUT(c.managedObjects().contains(QDBusObjectPath(devPath(kPlain))), 20000);
    }

    void connectionAttemptsThatFail()
    {
        // One failure is ordered, so the first Connect fails and the second one, with the same
        // arguments, succeeds.
        QVERIFY(m_bus.setDeviceOption(kPlain, QStringLiteral("connectFailures"), 1));
        SimClient c(m_bus.address());
        QVERIFY(discover(c, kPlain));
        const QDBusMessage first = c.call(devPath(kPlain), kDev, QStringLiteral("Connect"));
        QCOMPARE(errorName(first), QStringLiteral("org.bluez.Error.Failed"));
        // The error name is the general Failed; the reason is only in the message text, so the
        // exact wording matters to clients that tell causes apart.
        QCOMPARE(first.errorMessage(), QStringLiteral("le-connection-abort-by-local"));
        QVERIFY(errorName(c.call(devPath(kPlain), kDev, QStringLiteral("Connect"))).isEmpty());
        QVERIFY(errorName(c.call(devPath(kPlain), kDev, QStringLiteral("Connect"))).isEmpty()); // already connected
    }

    void unseenDevicesExpireAfterDiscovery()
    {
        // Shortens the time an unseen device is kept, so that the expiry below happens well within
        // the time allowed.
        QVERIFY(m_bus.setOption(QStringLiteral("temporaryTimeoutMs"), 300));
        SimClient c(m_bus.address());
        QVERIFY(discover(c, kOther));
        QVERIFY(connectDevice(c, kMotor));
        // The expiry is tested with discovery off; while it runs, kOther would keep being seen.
        QVERIFY(errorName(c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StopDiscovery"))).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!c.managedObjects().contains(QDBusObjectPath(devPath(kOther))), 20000);
        QVERIFY(c.managedObjects().contains(QDBusObjectPath(devPath(kMotor)))); // connected: kept
        // The adapter exists and knows the method, so the answer for an expired device is BlueZ's
        // DoesNotExist and not the bus's UnknownMethod.
        QCOMPARE(errorName(c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("RemoveDevice"),
                                  {QVariant::fromValue(QDBusObjectPath(devPath(kOther)))})),
                 QStringLiteral("org.bluez.Error.DoesNotExist"));
        // The argument must be an object path and not a string, hence QDBusObjectPath. The device
        // is still connected, and removal is accepted all the same.
        QVERIFY(errorName(c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("RemoveDevice"),
                                 {QVariant::fromValue(QDBusObjectPath(devPath(kMotor)))})).isEmpty());
        QVERIFY(!c.managedObjects().contains(QDBusObjectPath(devPath(kMotor))));
    }

    void propertiesInterfaceRules()
    {
        SimClient c(m_bus.address());
        QVERIFY(discover(c, kMotor));
        const QString props = QStringLiteral("org.freedesktop.DBus.Properties");
        // Set takes its value as a D-Bus variant. Without the QDBusVariant wrapper the bool would
        // be sent bare and the call would have another signature.
        QVERIFY(errorName(c.call(devPath(kMotor), props, QStringLiteral("Set"),
                                 {kDev, QStringLiteral("Trusted"), QVariant::fromValue(QDBusVariant(true))})).isEmpty());
        QVERIFY(c.property(devPath(kMotor), kDev, QStringLiteral("Trusted")).toBool());
        QCOMPARE(errorName(c.call(devPath(kMotor), props, QStringLiteral("Set"),
                                  {kDev, QStringLiteral("Paired"), QVariant::fromValue(QDBusVariant(true))})),
                 QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"));
        // Trusted is writable, as shown above, so this error comes from the type of the value
        // alone.
        QCOMPARE(errorName(c.call(devPath(kMotor), props, QStringLiteral("Set"),
                                  {kDev, QStringLiteral("Trusted"), QVariant::fromValue(QDBusVariant(QStringLiteral("yes")))})),
                 QStringLiteral("org.freedesktop.DBus.Error.InvalidSignature"));
        // Get and Set differ for an unknown property: reading gives InvalidArgs here, while the
        // last row of errorNamesAsBluetoothd_data expects UnknownProperty for setting one.
        QCOMPARE(errorName(c.call(devPath(kMotor), props, QStringLiteral("Get"), {kDev, QStringLiteral("Colour")})),
                 QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        QCOMPARE(errorName(c.call(devPath(kMotor), props, QStringLiteral("GetAll"), {QStringLiteral("org.bluez.Nothing1")})),
                 QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        QCOMPARE(errorName(c.call(devPath(kMotor), kDev, QStringLiteral("Fly"))), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
        QCOMPARE(errorName(c.call(kAdapter + QStringLiteral("/dev_00_00_00_00_00_00"), kDev, QStringLiteral("Connect"))),
                 QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
        // A set property changes the stored value and is announced.
        QVERIFY(c.count(QStringLiteral("PropertiesChanged"), devPath(kMotor)) >= 1);
    }

    // Where libdbus or bluetoothd answer with their own error names.
    void errorNamesAsBluetoothd_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("error");
        const QString props = QStringLiteral("org.freedesktop.DBus.Properties");
        const QString adapter1 = QStringLiteral("org.bluez.Adapter1");
        const QString unknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
        // An argument list that does not fit the signature counts as an unknown method and not as
        // invalid arguments; the three rows after this one follow the same rule.
        QTest::newRow("Connect with an argument") << devPath(kMotor) << kDev << "Connect" << QVariantList{true} << unknownMethod;
        QTest::newRow("StartDiscovery with an argument") << kAdapter << adapter1 << "StartDiscovery"
                                                         << QVariantList{QStringLiteral("le")} << unknownMethod;
        QTest::newRow("SetDiscoveryFilter with a string") << kAdapter << adapter1 << "SetDiscoveryFilter"
                                                          << QVariantList{QStringLiteral("le")} << unknownMethod;
        QTest::newRow("Get with one argument") << devPath(kMotor) << props << "Get" << QVariantList{kDev} << unknownMethod;
        QTest::newRow("a device never seen") << kAdapter + QStringLiteral("/dev_00_11_22_33_44_55") << kDev << "Connect"
                                             << QVariantList() << unknownMethod;
        // A missing object gives the same answer as a missing method, so a client cannot tell the
        // two apart by the error name.
        QTest::newRow("an object path nobody has") << QStringLiteral("/org/bluez/hci7") << adapter1 << "StartDiscovery"
                                                   << QVariantList() << unknownMethod;
        // The integer 1 is not converted to a bool: the type has to match exactly.
        QTest::newRow("Set of the wrong type") << devPath(kMotor) << props << "Set"
                                               << QVariantList{kDev, QStringLiteral("Blocked"), QVariant::fromValue(QDBusVariant(1))}
                                               << "org.freedesktop.DBus.Error.InvalidSignature";
        QTest::newRow("Set of the adapter's Powered as a string")
            << kAdapter << props << "Set"
            << QVariantList{adapter1, QStringLiteral("Powered"), QVariant::fromValue(QDBusVariant(QStringLiteral("on")))}
            << "org.freedesktop.DBus.Error.InvalidSignature";
        QTest::newRow("Set of an unknown property") << devPath(kMotor) << props << "Set"
                                                    << QVariantList{kDev, QStringLiteral("Colour"), QVariant::fromValue(QDBusVariant(true))}
                                                    << "org.freedesktop.DBus.Error.UnknownProperty";
    }

    void errorNamesAsBluetoothd()
    {
        QFETCH(QString, path);
        QFETCH(QString, interface);
        QFETCH(QString, method);
        QFETCH(QVariantList, args);
        QFETCH(QString, error);
        SimClient c(m_bus.address());
        // Several rows address kMotor's object. Without it they would get UnknownMethod merely
        // because the path is missing, and the argument checks would go untested.
        QVERIFY(discover(c, kMotor));
        QCOMPARE(errorName(c.call(path, interface, method, args)), error);
    }

    void aRemovedDeviceAnswersUnknownMethod()
    {
        SimClient c(m_bus.address());
        QVERIFY(connectDevice(c, kPlain));
        // Looked up before the removal, because charPath finds nothing once the objects are gone.
        const QString read = charPath(c, kPlain, kDataRead);
        QVERIFY(errorName(c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("RemoveDevice"),
                                 {QVariant::fromValue(QDBusObjectPath(devPath(kPlain)))})).isEmpty());
        const QString unknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
        // Checked right after the reply to RemoveDevice, so the device and its characteristics
        // must be gone by then.
        QCOMPARE(errorName(c.call(devPath(kPlain), kDev, QStringLiteral("Connect"))), unknownMethod);
        QCOMPARE(errorName(c.call(read, kChar, QStringLiteral("StartNotify"))), unknownMethod);
    }

    void statisticsSayWhoConnectedEachDevice()
    {
        // Two clients have two unique bus names, and these are what connectedBy records.
        SimClient first(m_bus.address());
        SimClient second(m_bus.address());
        QVERIFY(connectDevice(first, kMotor));
        QVERIFY(connectDevice(second, kPlain));
        // Connect on a link that stands changes nothing about who brought it up.
        QVERIFY(errorName(second.call(devPath(kMotor), kDev, QStringLiteral("Connect"))).isEmpty());
        // The reply is nested: the outer map has a "devices" entry, which maps each address to a
        // map of its own. Each level is unpacked with toMap.
        const QVariantMap devices = toMap(toMap(m_bus.control(QStringLiteral("GetStatistics")).arguments().value(0))
                                              .value(QStringLiteral("devices")));
        const auto entry = [&](const QString &address) { return toMap(devices.value(address)); };
        QCOMPARE(entry(kMotor).value(QStringLiteral("connected")).toBool(), true);
        // Still the first client, although the second one called Connect on this device
        // afterwards.
        QCOMPARE(entry(kMotor).value(QStringLiteral("connectedBy")).toString(), first.uniqueName());
        QCOMPARE(entry(kPlain).value(QStringLiteral("connectedBy")).toString(), second.uniqueName());
        QCOMPARE(entry(kOther).value(QStringLiteral("connected")).toBool(), false);
        QCOMPARE(entry(kOther).value(QStringLiteral("connectedBy")).toString(), QString());
        // The single-device query has to agree with the statistics, and it is used again below to
        // see the name cleared on disconnection.
        QCOMPARE(m_bus.deviceState(kMotor).value(QStringLiteral("connectedBy")).toString(), first.uniqueName());
        QVERIFY(errorName(first.call(devPath(kMotor), kDev, QStringLiteral("Disconnect"))).isEmpty());
        QCOMPARE(m_bus.deviceState(kMotor).value(QStringLiteral("connectedBy")).toString(), QString());
    }

    void acquiredWriteCarriesCommands()
    {
        // Live data is off so that the only value to arrive is the answer to the command sent
        // through the socket.
        QVERIFY(m_bus.setDeviceOption(kPlain, QStringLiteral("livePeriodMs"), 0));
        SimClient c(m_bus.address());
        QVERIFY(connectDevice(c, kPlain));
        const QString read = charPath(c, kPlain, kDataRead);
        const QString write = charPath(c, kPlain, kDataWrite);
        QVERIFY(errorName(c.call(read, kChar, QStringLiteral("StartNotify"))).isEmpty());
        const QDBusMessage r = c.call(write, kChar, QStringLiteral("AcquireWrite"), {QVariantMap()});
        QVERIFY2(errorName(r).isEmpty(), qPrintable(r.errorMessage()));
        QVERIFY(c.property(write, kChar, QStringLiteral("WriteAcquired")).toBool());
        // While the write side is acquired, WriteValue is refused, even for the client that holds
        // the descriptor.
        QCOMPARE(errorName(c.writeValue(write, QByteArray(1, 2))), QStringLiteral("org.bluez.Error.NotPermitted"));
        // fileDescriptor() returns the number without handing over ownership. The message r keeps
        // the descriptor open, so it has to outlive the send below.
        const int fd = r.arguments().value(0).value<QDBusUnixFileDescriptor>().fileDescriptor();
        // One send is one write to the characteristic. MSG_NOSIGNAL makes a closed peer show up as
        // a failed return value instead of a SIGPIPE that would end the test program.
        QCOMPARE(::send(fd, "\x0f", 1, MSG_NOSIGNAL), ssize_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(c.values(read).size(), 1, 20000);
        // The same command through WriteValue is the "identification" row of
        // commandsAreAnswered_data: type 0x0f, or 15, and six bytes.
        QCOMPARE(c.values(read).first(), QByteArray::fromHex("0f0101010201"));
    }

    void poweredOffAdapterRefuses()
    {
        SimClient c(m_bus.address());
        const QString props = QStringLiteral("org.freedesktop.DBus.Properties");
        QVERIFY(errorName(c.call(kAdapter, props, QStringLiteral("Set"), {QStringLiteral("org.bluez.Adapter1"), QStringLiteral("Powered"),
                                                                         QVariant::fromValue(QDBusVariant(false))})).isEmpty());
        // The adapter object is still there, so the refusal is BlueZ's NotReady. An adapter that
        // is absent gives UnknownMethod, see anAdapterThatGoesAndComesBack.
        QCOMPARE(errorName(c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StartDiscovery"))),
                 QStringLiteral("org.bluez.Error.NotReady"));
        QVERIFY(errorName(c.call(kAdapter, props, QStringLiteral("Set"), {QStringLiteral("org.bluez.Adapter1"), QStringLiteral("Powered"),
                                                                         QVariant::fromValue(QDBusVariant(true))})).isEmpty());
        QVERIFY(discover(c, kMotor));
    }

    void poweringOffEndsLinksAndDiscovery()
    {
        SimClient c(m_bus.address());
        QVERIFY(connectDevice(c, kMotor)); // discovers first, and leaves discovery on
        QVERIFY(c.property(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("Discovering")).toBool());
        // The power is cut from the simulation's side and not by a client's Set, so the client has
        // to learn of it from the bus.
        QVERIFY(m_bus.setOption(QStringLiteral("adapterPowered"), false));
        c.sync();
        const QString adapter1 = QStringLiteral("org.bluez.Adapter1");
        QCOMPARE(c.property(kAdapter, adapter1, QStringLiteral("Powered")).toBool(), false);
        QCOMPARE(c.property(kAdapter, adapter1, QStringLiteral("Discovering")).toBool(), false);
        // The device object outlives the power cut; only its link is gone. That is why the calls
        // below get NotReady and not UnknownMethod.
        QCOMPARE(c.property(devPath(kMotor), kDev, QStringLiteral("Connected")).toBool(), false);
        const QString notReady = QStringLiteral("org.bluez.Error.NotReady");
        QCOMPARE(errorName(c.call(devPath(kMotor), kDev, QStringLiteral("Connect"))), notReady);
        QCOMPARE(errorName(c.call(devPath(kMotor), kDev, QStringLiteral("Pair"))), notReady);
        QCOMPARE(errorName(c.call(kAdapter, adapter1, QStringLiteral("SetDiscoveryFilter"), {QVariantMap()})), notReady);
        // The session ended with the power: a new StartDiscovery is needed once it is back.
        QVERIFY(m_bus.setOption(QStringLiteral("adapterPowered"), true));
        QCOMPARE(c.property(kAdapter, adapter1, QStringLiteral("Powered")).toBool(), true);
        // Powering on restores the adapter but no session, so the flag stays false until a client
        // asks again.
        QCOMPARE(c.property(kAdapter, adapter1, QStringLiteral("Discovering")).toBool(), false);
        QVERIFY(errorName(c.call(kAdapter, adapter1, QStringLiteral("StartDiscovery"))).isEmpty());
        QVERIFY(connectDevice(c, kMotor));
    }

    void anAdapterThatGoesAndComesBack()
    {
        SimClient c(m_bus.address());
        QVERIFY(connectDevice(c, kMotor));
        QVERIFY(m_bus.setOption(QStringLiteral("adapterPresent"), false));
        c.sync();
        // Not const because the same variable takes a second snapshot once the adapter is back.
        ManagedObjects all = c.managedObjects();
        QVERIFY(!all.contains(QDBusObjectPath(kAdapter)));
        // The prefix covers the adapter itself and everything below it, so devices and GATT
        // objects must have gone as well.
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            QVERIFY2(!it.key().path().startsWith(kAdapter), qPrintable(it.key().path()));
        QVERIFY(all.contains(QDBusObjectPath(QStringLiteral("/org/bluez")))); // the agent manager stays
        // Children go before their parents, the adapter last.
        QStringList removed;
        // Collects the removed paths in the order they arrived, so that positions in the list
        // stand for the order in time.
        for (const Signal &s : std::as_const(c.signalsSeen))
            if (s.member == u"InterfacesRemoved")
                removed << s.object;
        QCOMPARE(removed.last(), kAdapter);
        QVERIFY(removed.indexOf(devPath(kMotor)) < removed.indexOf(kAdapter));
        QCOMPARE(errorName(c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StartDiscovery"))),
                 QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));

        QVERIFY(m_bus.setOption(QStringLiteral("adapterPresent"), true));
        c.sync();
        all = c.managedObjects();
        QVERIFY(all.contains(QDBusObjectPath(kAdapter)));
        // The adapter comes back powered, so a client can start discovery without setting Powered
        // first.
        QCOMPARE(c.property(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("Powered")).toBool(), true);
        QVERIFY(c.count(QStringLiteral("InterfacesAdded"), QString()) > 0);
        QVERIFY(discover(c, kMotor));
    }

    void aSceneCanStartWithoutAnAdapterOrPowerOff_data()
    {
        // A scene is a JSON text given to the bus at start, so the state is there before any
        // client connects and no change signal announces it.
        QTest::addColumn<QString>("scene");
        QTest::addColumn<bool>("adapter");
        QTest::newRow("powered off") << R"({"adapterPowered": false})" << true;
        QTest::newRow("no adapter") << R"({"adapterPresent": false})" << false;
    }

    void aSceneCanStartWithoutAnAdapterOrPowerOff()
    {
        QFETCH(QString, scene);
        QFETCH(bool, adapter);
        // A bus of its own, separate from the one init started, because the scene has to be given
        // to start(). It is declared before the client so that the client is destroyed first.
        SimBus bus;
        QVERIFY2(bus.start(scene), qPrintable(bus.errorString()));
        SimClient c(bus.address());
        const ManagedObjects all = c.managedObjects();
        QCOMPARE(all.contains(QDBusObjectPath(kAdapter)), adapter);
        const QDBusMessage r = c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StartDiscovery"));
        // The two starting states differ in the error: an adapter without power answers NotReady,
        // and a path with no object answers UnknownMethod.
        QCOMPARE(errorName(r), adapter ? QStringLiteral("org.bluez.Error.NotReady") : QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    }

    void introspectionDescribesEveryObject()
    {
        SimClient c(m_bus.address());
        // The service and descriptor nodes checked below exist only after a connection.
        QVERIFY(connectDevice(c, kMotor));
        const QString intro = QStringLiteral("org.freedesktop.DBus.Introspectable");
        const QString dev = c.call(devPath(kMotor), intro, QStringLiteral("Introspect")).arguments().value(0).toString();
        QVERIFY(dev.contains(u"<interface name=\"org.bluez.Device1\">"));
        // Child nodes carry relative names, so each client level has to be joined to the path of
        // its parent to reach the object.
        QVERIFY(dev.contains(u"<node name=\"service000a\"/>"));
        const QString chr = c.call(charPath(c, kMotor, kDataRead), intro, QStringLiteral("Introspect")).arguments().value(0).toString();
        QVERIFY(chr.contains(u"<method name=\"AcquireNotify\">"));
        QVERIFY(chr.contains(u"<node name=\"desc000f\"/>"));
        QVERIFY(chr.contains(u"org.freedesktop.DBus.Properties"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed while the event loop that D-Bus
// signals depend on is still there. The .moc include after it is needed because the Q_OBJECT class
// is defined in a source file.
QTEST_GUILESS_MAIN(TestSimBluez)
#include "tst_sim_bluez.moc"
