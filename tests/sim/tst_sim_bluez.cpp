// The simulated bluetoothd over D-Bus: object tree, discovery, connection, GATT, relay commands.
#include "SimClient.h"
#include "SimFixture.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QtTest>

using namespace Quenvale::SimTest;

namespace {
const QString kMotor = QStringLiteral("C4:7F:51:00:04:17");
const QString kPlain = QStringLiteral("C4:7F:51:00:09:32");
const QString kOther = QStringLiteral("E2:10:9A:33:5B:01");
const QString kAdapter = QStringLiteral("/org/bluez/hci0");
const QString kDev = QStringLiteral("org.bluez.Device1");
const QString kChar = QStringLiteral("org.bluez.GattCharacteristic1");
const QString kDataRead = QStringLiteral("f97b0003-4d90-f191-5841-31a1c844f24f");
const QString kDataWrite = QStringLiteral("f97b0002-4d90-f191-5841-31a1c844f24f");

QString devPath(const QString &address)
{
    return kAdapter + QStringLiteral("/dev_") + QString(address).replace(u':', u'_');
}

QVariantMap command()
{
    return {{QStringLiteral("type"), QStringLiteral("command")}};
}

// The characteristic of a device with this UUID, found the way clients find it.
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
} // namespace

class TestSimBluez : public QObject
{
    Q_OBJECT

private:
    SimBus m_bus;

    bool discover(SimClient &c, const QString &device)
    {
        if (!errorName(c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StartDiscovery"))).isEmpty())
            return false;
        QDeadlineTimer dl(5000);
        while (!dl.hasExpired() && !c.managedObjects().contains(QDBusObjectPath(devPath(device))))
            QTest::qWait(20);
        return c.managedObjects().contains(QDBusObjectPath(devPath(device)));
    }

    bool connectDevice(SimClient &c, const QString &device)
    {
        if (!discover(c, device))
            return false;
        if (!errorName(c.call(devPath(device), kDev, QStringLiteral("Connect"))).isEmpty())
            return false;
        QDeadlineTimer dl(5000);
        while (!dl.hasExpired() && !c.property(devPath(device), kDev, QStringLiteral("ServicesResolved")).toBool())
            QTest::qWait(10);
        return c.property(devPath(device), kDev, QStringLiteral("ServicesResolved")).toBool();
    }

private slots:
    void init()
    {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
    }

    void cleanup()
    {
        m_bus.stop();
    }

    void objectTreeBeforeDiscovery()
    {
        SimClient c(m_bus.address());
        const ManagedObjects all = c.managedObjects();
        QVERIFY(all.value(QDBusObjectPath(QStringLiteral("/org/bluez"))).contains(QStringLiteral("org.bluez.AgentManager1")));
        const QVariantMap adapter = all.value(QDBusObjectPath(kAdapter)).value(QStringLiteral("org.bluez.Adapter1"));
        QCOMPARE(adapter.value(QStringLiteral("Powered")).toBool(), true);
        QCOMPARE(adapter.value(QStringLiteral("Discovering")).toBool(), false);
        QVERIFY(!adapter.value(QStringLiteral("Address")).toString().isEmpty());
        for (auto it = all.begin(); it != all.end(); ++it)
            QVERIFY2(!it.value().contains(kDev), qPrintable(it.key().path()));
        QVERIFY(c.call(QStringLiteral("/org/bluez"), QStringLiteral("org.freedesktop.DBus.Introspectable"),
                       QStringLiteral("Introspect")).arguments().value(0).toString().contains(u"<node name=\"hci0\"/>"));
    }

    void discoveryAddsDevicesAndAnnouncesSignalStrength()
    {
        SimClient c(m_bus.address());
        QVERIFY(discover(c, kMotor));
        QTRY_VERIFY_WITH_TIMEOUT(c.managedObjects().contains(QDBusObjectPath(devPath(kOther))), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(c.managedObjects().contains(QDBusObjectPath(devPath(kPlain))), 5000);
        const QVariantMap motor = c.managedObjects().value(QDBusObjectPath(devPath(kMotor))).value(kDev);
        QCOMPARE(motor.value(QStringLiteral("Address")).toString(), kMotor);
        QCOMPARE(motor.value(QStringLiteral("Adapter")).value<QDBusObjectPath>().path(), kAdapter);
        QVERIFY(motor.contains(QStringLiteral("RSSI")));
        QTRY_VERIFY_WITH_TIMEOUT(c.count(QStringLiteral("PropertiesChanged"), devPath(kMotor)) >= 2, 5000);
        QCOMPARE(c.property(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("Discovering")).toBool(), true);

        QVERIFY(errorName(c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StopDiscovery"))).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(c.property(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("Discovering")).toBool(), false, 2000);
        QVERIFY(!c.managedObjects().value(QDBusObjectPath(devPath(kMotor))).value(kDev).contains(QStringLiteral("RSSI")));
        QCOMPARE(errorName(c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StopDiscovery"))),
                 QStringLiteral("org.bluez.Error.Failed"));
    }

    void connectExportsGattObjectsThenResolves()
    {
        SimClient c(m_bus.address());
        QVERIFY(connectDevice(c, kMotor));
        const ManagedObjects all = c.managedObjects();
        int services = 0, chars = 0, descs = 0;
        for (auto it = all.begin(); it != all.end(); ++it) {
            if (!it.key().path().startsWith(devPath(kMotor) + u'/'))
                continue;
            services += it.value().contains(QStringLiteral("org.bluez.GattService1"));
            chars += it.value().contains(kChar);
            descs += it.value().contains(QStringLiteral("org.bluez.GattDescriptor1"));
        }
        QCOMPARE(services, 4);
        QCOMPARE(chars, 6);
        QCOMPARE(descs, 3);
        const QString read = charPath(c, kMotor, kDataRead);
        QCOMPARE(all.value(QDBusObjectPath(read)).value(kChar).value(QStringLiteral("Flags")).toStringList(),
                 QStringList{QStringLiteral("notify")});
        // Connected before ServicesResolved, GATT objects in between.
        int connectedAt = -1, resolvedAt = -1, firstGattAt = -1;
        for (int i = 0; i < c.signalsSeen.size(); ++i) {
            const Signal &s = c.signalsSeen.at(i);
            if (s.member == u"PropertiesChanged" && s.path == devPath(kMotor) && s.changed.value(QStringLiteral("Connected")).toBool())
                connectedAt = i;
            if (s.member == u"PropertiesChanged" && s.path == devPath(kMotor) && s.changed.value(QStringLiteral("ServicesResolved")).toBool())
                resolvedAt = i;
            if (s.member == u"InterfacesAdded" && s.object.startsWith(devPath(kMotor) + u'/') && firstGattAt < 0)
                firstGattAt = i;
        }
        QVERIFY(connectedAt >= 0 && connectedAt < firstGattAt && firstGattAt < resolvedAt);
    }

    void commandsAreAnswered_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QByteArray>("write");
        QTest::addColumn<int>("answerType");
        QTest::addColumn<int>("answerLength");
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
        QVERIFY(m_bus.setDeviceOption(device, QStringLiteral("livePeriodMs"), 0));
        SimClient c(m_bus.address());
        QVERIFY(connectDevice(c, device));
        const QString read = charPath(c, device, kDataRead);
        QVERIFY(errorName(c.call(read, kChar, QStringLiteral("StartNotify"))).isEmpty());
        QVERIFY(errorName(c.call(charPath(c, device, kDataWrite), kChar, QStringLiteral("WriteValue"),
                                 {write, command()})).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(c.values(read).size(), 1, 3000);
        QCOMPARE(int(quint8(c.values(read).first().at(0))), answerType);
        QCOMPARE(c.values(read).first().size(), answerLength);
        QCOMPARE(c.property(read, kChar, QStringLiteral("Value")).toByteArray(), c.values(read).first());
    }

    void liveDataFlowsWhileNotifying()
    {
        SimClient c(m_bus.address());
        QVERIFY(m_bus.setDeviceOption(kMotor, QStringLiteral("livePeriodMs"), 50));
        QVERIFY(connectDevice(c, kMotor));
        const QString read = charPath(c, kMotor, kDataRead);
        QVERIFY(errorName(c.call(read, kChar, QStringLiteral("StartNotify"))).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(c.values(read).size() >= 9, 3000);
        const QList<QByteArray> v = c.values(read);
        QCOMPARE(int(v.at(0).at(0)), 1);
        QCOMPARE(v.at(0).size(), 17);
        QCOMPARE(int(v.at(1).at(0)), 8);
        QCOMPARE(v.at(1).size(), 17);
        QCOMPARE(int(v.at(2).at(0)), 12);
        QCOMPARE(v.at(2).size(), 15);
        const int rmsA = quint8(v.at(0).at(5)) | (quint8(v.at(0).at(6)) << 8);
        QVERIFY2(rmsA > 200 && rmsA < 260, qPrintable(QString::number(rmsA)));
        QVERIFY(errorName(c.call(read, kChar, QStringLiteral("StopNotify"))).isEmpty());
        QTest::qWait(100);
        const int after = c.values(read).size();
        QTest::qWait(200);
        QCOMPARE(c.values(read).size(), after);
    }
};

QTEST_GUILESS_MAIN(TestSimBluez)
#include "tst_sim_bluez.moc"
