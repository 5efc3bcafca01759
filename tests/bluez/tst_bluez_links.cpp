// The BlueZ backend's links over the simulated relay: a link it opened closes once nothing it handed
// out uses it, a link of another program is left alone, quitting closes what it opened; and the
// LE watcher's word on Bluetooth missing, off or without an adapter, and its recovery.

#include "SimClient.h"
#include "DefaultScene.h"
#include "SimFixture.h"

#include "platform/BluetoothBackend.h"
#include "platform/bluez/BluezBackend.h"
#include "platform/bluez/BluezIds.h"
#include "sensor_link/ProtoTypeUUIDs.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

using namespace Quenvale::Platform;
using namespace Quenvale::Platform::Bluez;
using namespace Quenvale::BluezTest;
using Quenvale::Code::ProtoTypeUUIDs;
using Quenvale::SimTest::SimBus;
using Quenvale::SimTest::SimClient;
using Quenvale::SimTest::toMap;

// Judges links by what the simulated bluetoothd reports, not by what the backend believes. QtTest
// runs init and cleanup around every row, so a test starts with a running bus and a new backend.
// Tests that need another scene or a bus without bluetoothd start the bus again and then call
// useBackend.
class TestBluezLinks : public QObject
{
    Q_OBJECT
    SimBus bus;
    std::shared_ptr<BluezBackend> backend;

    // Who holds each device's link, as the simulated bluetoothd tells it.
    QVariantMap link(const QString &address) const
    {
        // The answer is a map whose "devices" entry leads from an address to that device's link
        // facts, hence the two nested lookups. It is fetched anew on each call, so polling with
        // QTRY_VERIFY sees changes.
        const QVariantMap stats = toMap(bus.control(QStringLiteral("GetStatistics")).arguments().value(0));
        return toMap(toMap(stats.value(QStringLiteral("devices"))).value(address));
    }
    bool connected(const QString &address) const { return link(address).value(QStringLiteral("connected")).toBool(); }
    QString connectedBy(const QString &address) const { return link(address).value(QStringLiteral("connectedBy")).toString(); }
    // The backend is built on this same connection, so its unique bus name is what connectedBy
    // must show for a link the backend opened.
    QString ours() const { return bus.connection().baseService(); }
    bool discovering() const
    {
        return toMap(bus.control(QStringLiteral("GetStatistics")).arguments().value(0)).value(QStringLiteral("discovering")).toBool();
    }

    // Replaces both the member and the installed backend. Call it after the bus was started anew,
    // since a backend keeps to the connection it was constructed with, and before creating
    // watchers or opening devices.
    void useBackend()
    {
        backend = std::make_shared<BluezBackend>(bus.connection(), testOptions());
        setBluetoothBackend(backend);
    }

    // Runs an event loop until the device is there. bluetoothd must know the device already, so
    // the tests run discovery first.
    static BluetoothLEDevicePtr open(const QString &address)
    {
        return QCoro::waitFor(BluetoothLEDevice::FromIdAsync(deviceId(kAdapterAddress, address)));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        useBackend();
    }
    void cleanup()
    {
        // The installed pointer and the member both hold the backend, so both must go before it
        // can be destroyed. The bus stops last, after the event loop has had a moment to run.
        setBluetoothBackend(nullptr);
        backend.reset();
        QTest::qWait(20); // replies to the dropped objects drain
        bus.stop();
    }

    void aServiceQueryClosesTheLinkItOpened_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("relay") << kMotor;
        QTest::newRow("fitness band") << kBand;
    }
    void aServiceQueryClosesTheLinkItOpened()
    {
        QFETCH(QString, address);
        // The inner block is the point of the test: device and services go out of scope at its
        // end, and nothing asks for the link to be closed.
        QVERIFY(discoverDefaultScene());
        {
            auto device = open(address);
            QVERIFY(device);
            const auto services = QCoro::waitFor(device->GetGattServicesAsync());
            QCOMPARE(services.Status, GattCommunicationStatus::Success);
            QVERIFY(!services.Services.isEmpty());
            QVERIFY(connected(address));
            QCOMPARE(connectedBy(address), ours());
        }
        // Closing takes further D-Bus traffic, so the state is polled with the event loop running.
        QTRY_VERIFY_WITH_TIMEOUT(!connected(address), 10000);
    }

    // A device, a service or a characteristic the backend handed out keeps the link it needs.
    void whatTheBackendHandsOutKeepsTheLink_data()
    {
        QTest::addColumn<QString>("held");
        QTest::newRow("the device") << "device";
        QTest::newRow("a service") << "service";
        QTest::newRow("a characteristic") << "characteristic";
    }
    // Takes a device, a service and a characteristic, lets go of all but one, and expects the link
    // to stay until that last one goes too.
    void whatTheBackendHandsOutKeepsTheLink()
    {
        QFETCH(QString, held);
        QVERIFY(discoverDefaultScene());
        auto device = open(kMotor);
        auto services = QCoro::waitFor(device->GetGattServicesAsync()).Services;
        GattDeviceServicePtr service;
        for (const auto &s : std::as_const(services))
            if (s->Uuid() == QUuid::fromString(ProtoTypeUUIDs::UUID_DATA_SERVICE))
                service = s;
        QVERIFY(service);
        auto characteristic = QCoro::waitFor(service->GetCharacteristicsForUuidAsync(
                                                 QUuid::fromString(ProtoTypeUUIDs::UUID_DATA_READ)))
                                  .Characteristics.value(0);
        QVERIFY(characteristic);
        // The list shares ownership of the services. Left filled, it would hold the link in all
        // three rows and hide what the single held object does.
        services.clear();
        if (held != u"device")
            device.reset();
        if (held != u"service")
            service.reset();
        if (held != u"characteristic")
            characteristic.reset();
        // Gives a mistaken close time to happen; an immediate check would pass even with a
        // disconnect under way.
        QTest::qWait(300);
        QVERIFY(connected(kMotor));
        // Two of the three are null already, and resetting a null pointer does nothing, so no row
        // needs a case of its own.
        device.reset();
        service.reset();
        characteristic.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!connected(kMotor), 10000);
    }

    void anotherProgramsLinkIsNeverClosed()
    {
        SimClient other(bus.address());
        QVERIFY(other.connectDevice(kMotor));
        // This backend is created after the other program has connected, so it meets a link that
        // is already up.
        useBackend();
        QVERIFY(discoverDefaultScene());
        {
            auto device = open(kMotor);
            QVERIFY(!QCoro::waitFor(device->GetGattServicesAsync()).Services.isEmpty());
        }
        QTest::qWait(300);
        // Neither dropping the device above nor this explicit request may touch a link that the
        // backend did not open.
        backend->closeLinks(std::chrono::milliseconds(3000));
        QVERIFY(connected(kMotor));
        QCOMPARE(connectedBy(kMotor), other.uniqueName());
    }

    void quittingClosesWhatIsStillHeldWithinItsBudget()
    {
        SimClient other(bus.address());
        QVERIFY(other.connectDevice(kPlain));
        QVERIFY(discoverDefaultScene());
        // Device and services stay in scope to the end, so it is closeLinks that has to bring the
        // link down, not their release.
        auto device = open(kMotor);
        auto services = QCoro::waitFor(device->GetGattServicesAsync()).Services;
        QVERIFY(!services.isEmpty());
        QVERIFY(connected(kMotor));
        QElapsedTimer clock;
        clock.start();
        backend->closeLinks(std::chrono::milliseconds(3000));
        QVERIFY(clock.elapsed() < 6000); // bounded, with room for a busy machine
        // Checked without polling: the link must be down by the time closeLinks returns, as a
        // program that quits runs no event loop afterwards.
        QVERIFY(!connected(kMotor));
        QVERIFY(connected(kPlain));
        QCOMPARE(connectedBy(kPlain), other.uniqueName());
    }

    void aLinkThatPairingBroughtUpClosesWhenNobodyTakesIt()
    {
        // With this method the simulated pairing asks for no confirmation, so no PairingRequested
        // handler is needed.
        QVERIFY(bus.setOption(QStringLiteral("pairingMethod"), QStringLiteral("none")));
        QVERIFY(discoverDefaultScene());
        QVERIFY(!connected(kPlain));
        auto watcher = DeviceInformation::CreateWatcher(kLeQuery, {}, DeviceInformationKind::AssociationEndpoint);
        const DeviceInformationPtr plain = awaitDevice(*watcher, deviceId(kAdapterAddress, kPlain));
        QVERIFY(plain);
        watcher->Stop();
        const auto result = QCoro::waitFor(plain->Pairing()->Custom()->PairAsync(DevicePairingKinds::ConfirmOnly));
        QCOMPARE(result.Status, DevicePairingResultStatus::Paired);
        // The record in plain is still held here; it does not count as a user of the link.
        QTRY_VERIFY_WITH_TIMEOUT(!connected(kPlain), 10000);
        // Closing the link must leave the bond in place.
        QVERIFY(bus.deviceState(kPlain).value(QStringLiteral("paired")).toBool());
    }

    // The watcher of LE endpoints says why it cannot discover, on the diagnostic output too, and
    // starts by itself once it can.
    void withoutBluetoothdTheWatcherSaysSoAndStartsWhenItComes()
    {
        // init has started a complete simulation already; this starts a bus without bluetoothd,
        // and the backend is then rebuilt for it.
        QVERIFY2(bus.startBusOnly(), qPrintable(bus.errorString()));
        useBackend();
        // Has to come before the message does. It also asserts: QtTest fails the test if the
        // announced warning never appears, and one call covers one message.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("bluetoothd is not running")));
        auto watcher = DeviceInformation::CreateWatcher(kLeQuery, {}, DeviceInformationKind::AssociationEndpoint);
        QList<BluetoothAvailability> seen;
        int added = 0;
        connect(watcher.get(), &DeviceWatcher::AvailabilityChanged, this,
                [&](DeviceWatcher *, BluetoothAvailability a) { seen << a; });
        connect(watcher.get(), &DeviceWatcher::Added, this, [&](DeviceWatcher *, DeviceInformationPtr) { ++added; });
        watcher->Start();
        QTRY_COMPARE_WITH_TIMEOUT(watcher->Availability(), BluetoothAvailability::ServiceMissing, 10000);

        QVERIFY2(bus.startSim(), qPrintable(bus.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(watcher->Availability(), BluetoothAvailability::Available, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(added, 3, 20000);
        QVERIFY(discovering());

        // bluetoothd going away and coming back (a restart) is the same again.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("bluetoothd is not running")));
        bus.stopSim();
        QTRY_COMPARE_WITH_TIMEOUT(watcher->Availability(), BluetoothAvailability::ServiceMissing, 20000);
        QVERIFY2(bus.startSim(), qPrintable(bus.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(watcher->Availability(), BluetoothAvailability::Available, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(discovering(), 20000);
        // The whole sequence is compared, so a repeated signal or a passing state such as
        // NoAdapter during startup would fail the test.
        QCOMPARE(seen, (QList<BluetoothAvailability>{BluetoothAvailability::ServiceMissing, BluetoothAvailability::Available,
                                                     BluetoothAvailability::ServiceMissing, BluetoothAvailability::Available}));
        watcher->Stop();
    }

    // The option named in a row is the one its scene starts with as false; the test later flips it
    // at run time. The last column is a pattern for the warning expected on the diagnostic output.
    void anAdapterSwitchedOffAndOn_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("option");
        QTest::addColumn<BluetoothAvailability>("unavailable");
        QTest::addColumn<QString>("said");
        QTest::newRow("powered off") << R"({"adapterPowered": false})" << "adapterPowered"
                                     << BluetoothAvailability::AdapterOff << "powered off";
        QTest::newRow("no adapter") << R"({"adapterPresent": false})" << "adapterPresent"
                                    << BluetoothAvailability::NoAdapter << "no adapter";
    }
    void anAdapterSwitchedOffAndOn()
    {
        QFETCH(QString, scene);
        QFETCH(QString, option);
        QFETCH(BluetoothAvailability, unavailable);
        QFETCH(QString, said);
        QVERIFY2(bus.start(scene), qPrintable(bus.errorString()));
        useBackend();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(said));
        auto watcher = DeviceInformation::CreateWatcher(kLeQuery, {}, DeviceInformationKind::AssociationEndpoint);
        int added = 0;
        connect(watcher.get(), &DeviceWatcher::Added, this, [&](DeviceWatcher *, DeviceInformationPtr) { ++added; });
        watcher->Start();
        QTRY_COMPARE_WITH_TIMEOUT(watcher->Availability(), unavailable, 10000);
        QVERIFY(!discovering());

        QVERIFY(bus.setOption(option, true));
        QTRY_COMPARE_WITH_TIMEOUT(watcher->Availability(), BluetoothAvailability::Available, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(added, 3, 20000);
        QVERIFY(discovering());

        // Off again ends the session; on again starts a new one without being asked.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(said));
        QVERIFY(bus.setOption(option, false));
        QTRY_COMPARE_WITH_TIMEOUT(watcher->Availability(), unavailable, 10000);
        QVERIFY(!discovering());
        QVERIFY(bus.setOption(option, true));
        QTRY_COMPARE_WITH_TIMEOUT(watcher->Availability(), BluetoothAvailability::Available, 10000);
        // Polled, unlike the check after the three devices were found: Available may be reported a
        // little before the discovery session has begun.
        QTRY_VERIFY_WITH_TIMEOUT(discovering(), 10000);
        watcher->Stop();
    }
};

QTEST_GUILESS_MAIN(TestBluezLinks)
#include "tst_bluez_links.moc"
