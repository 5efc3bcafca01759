// The BlueZ backend against the simulated relay on a private bus: discovery, pairing, services,
// notifications, writes, reads and link loss.

#include "DefaultScene.h"
#include "SimFixture.h"

#include "platform/BluetoothBackend.h"
#include "platform/FireAndForget.h"
#include "platform/bluez/BluezBackend.h"
#include "platform/bluez/BluezDevices.h"
#include "platform/bluez/BluezGatt.h"
#include "platform/bluez/BluezIds.h"
#include "platform/Errors.h"
#include "platform/Guid.h"
#include "sensor_link/ProtoTypeUUIDs.h"

#include <QCoro/QCoroTask>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QtTest>

using namespace Quenvale::Platform;
using namespace Quenvale::Platform::Bluez;
using namespace Quenvale::BluezTest;
using Quenvale::Code::ProtoTypeServices;
using Quenvale::Code::ProtoTypeUUIDs;

namespace {

QString idOf(const QString &address)
{
    return deviceId(kAdapterAddress, address);
}

// Prints the address in hex without padding: 0xC47F51000417 gives "C47F51000417", while an address
// with leading zero bytes would give fewer than twelve digits.
QString serviceQuery(quint64 address)
{
    return QStringLiteral("(System.DeviceInterface.Bluetooth.DeviceAddress:=\"%1\")")
        .arg(QString::number(address, 16).toUpper());
}

// What the view model does with a reported service: open it and look its notified
// characteristic up at once.
QCoro::Task<> lookUpAtOnce(QString serviceId, std::shared_ptr<QMap<QString, int>> found)
{
    // The parameters are taken by value because this coroutine can run on after the slot that
    // started it has returned; references would dangle after the first suspension.
    auto service = co_await GattDeviceService::FromIdAsync(serviceId);
    if (!service)
        co_return;
    const QString uuid = guidText(service->Uuid());
    QString read;
    // Three services have a notified characteristic to look up. Another one returns without an
    // entry, which is why the test expects four services but three entries in the map.
    if (uuid == ProtoTypeUUIDs::UUID_DATA_SERVICE)
        read = ProtoTypeUUIDs::UUID_DATA_READ;
    else if (uuid == ProtoTypeUUIDs::UUID_ARCH_SERVICE)
        read = ProtoTypeUUIDs::UUID_ARCH_READ;
    else if (uuid == ProtoTypeUUIDs::UUID_LOC_SERVICE)
        read = ProtoTypeUUIDs::UUID_LOC_READ;
    else
        co_return;
    const auto result = co_await service->GetCharacteristicsForUuidAsync(QUuid::fromString(read));
    // The count is stored even when it is 0, so a service reported before its characteristics
    // shows up as a wrong number and not as a timeout.
    found->insert(uuid, int(result.Characteristics.size()));
}

} // namespace

// Runs each test, and each row of a table, against its own private bus with its own simulated
// bluetoothd. Tests act through the platform classes, which reach the installed backend, and check
// the outcome on the simulation's side through deviceState and GetStatistics. Options of the
// simulation have to be set before the step they influence.
class TestBluezSim : public QObject
{
    Q_OBJECT

    std::unique_ptr<Quenvale::SimTest::SimBus> sim;
    std::shared_ptr<BluezBackend> backend;
    // Errors handed to the escape reporter during a test, as "what: error". No test looks at them;
    // cleanup fails the test if there are any.
    QStringList escapes;

    // Opens the device and returns the first matching characteristic, or null when the device, the
    // service or the characteristic is not found. The device must have been discovered before.
    // Device and services are released on return, so the characteristic alone has to keep what it
    // needs to work.
    GattCharacteristicPtr characteristicOf(const QString &address, QLatin1String serviceUuid, QLatin1String charUuid)
    {
        auto device = QCoro::waitFor(BluetoothLEDevice::FromIdAsync(idOf(address)));
        if (!device)
            return {};
        const auto services = QCoro::waitFor(device->GetGattServicesAsync());
        for (const auto &s : services.Services)
            if (s->Uuid() == QUuid::fromString(serviceUuid)) {
                const auto chars = QCoro::waitFor(s->GetCharacteristicsForUuidAsync(QUuid::fromString(charUuid)));
                return chars.Characteristics.value(0);
            }
        return {};
    }


private Q_SLOTS:
    void init()
    {
        sim = std::make_unique<Quenvale::SimTest::SimBus>();
        QVERIFY2(sim->start(), qPrintable(sim->errorString()));
        backend = std::make_shared<BluezBackend>(sim->connection(), testOptions());
        setBluetoothBackend(backend);
        escapes.clear();
        // Installed after the list is emptied, and before the test body starts any coroutine that
        // could fail unobserved.
        setEscapeReporter([this](const QString &what, const QString &error) { escapes << what + ": " + error; });
        // Runs the event loop until the backend reports ready, so a test does not race its
        // startup.
        QVERIFY(QCoro::waitFor(backend->ready()));
    }

    void cleanup()
    {
        // Both owners let go of the backend while the bus still runs; the simulation goes only
        // after the event loop has handled late replies.
        setBluetoothBackend(nullptr);
        backend.reset();
        QTest::qWait(20); // let replies to the dropped objects drain
        sim.reset();
        // Checked after backend and simulation are gone, so that an error raised during the
        // teardown counts against this test as well.
        QVERIFY2(escapes.isEmpty(), qPrintable(escapes.join(QLatin1Char('\n'))));
        setEscapeReporter({});
    }

    // Follows the discovery page from watcher to list: find the devices, open each one, and keep
    // those with a supported service. At the end, stopping the watcher must also end bluetoothd's
    // discovery session.
    void discoveryListsDevicesAndStopsScanning()
    {
        auto watcher = DeviceInformation::CreateWatcher(
            kLeQuery,
            {QStringLiteral("System.Devices.Aep.DeviceAddress"), QStringLiteral("System.Devices.Aep.IsConnected"),
             QStringLiteral("System.Devices.Aep.Bluetooth.Le.IsConnectable")},
            DeviceInformationKind::AssociationEndpoint);
        QMap<QString, DeviceInformationPtr> added;
        connect(watcher.get(), &DeviceWatcher::Added, this,
                [&](DeviceWatcher *, DeviceInformationPtr info) { added.insert(info->Id(), info); });
        watcher->Start();
        QTRY_COMPARE_WITH_TIMEOUT(added.size(), 3, 20000);
        // QtDBus delivers a nested map still marshalled, as a QDBusArgument. The qdbus_cast calls
        // on this answer further down rely on its being a map.
        QCOMPARE(sim->control(QStringLiteral("GetStatistics")).arguments().value(0).value<QDBusArgument>().currentType(),
                 QDBusArgument::MapType);
        QVERIFY(added.contains(idOf(kMotor)));
        QCOMPARE(added.value(idOf(kMotor))->Name(), QStringLiteral("QV-Relay-M 0417"));
        QCOMPARE(added.value(idOf(kPlain))->Name(), QStringLiteral("QV-Relay 0932"));
        QCOMPARE(added.value(idOf(kBand))->Name(), QStringLiteral("Fitness Band"));
        for (const auto &info : added) {
            QVERIFY(info->Pairing()->CanPair());
            QVERIFY(!info->Pairing()->IsPaired());
            QVERIFY(info->Pairing()->Custom());
        }

        // What the discovery page lists: devices with one of the relay's services.
        const ProtoTypeServices supported;
        QStringList listed;
        for (const auto &info : added) {
            // The watcher is still running here: opening devices and reading their services has to
            // work while discovery goes on.
            auto device = QCoro::waitFor(BluetoothLEDevice::FromIdAsync(info->Id()));
            QVERIFY(device);
            const auto services = QCoro::waitFor(device->GetGattServicesAsync());
            QCOMPARE(services.Status, GattCommunicationStatus::Success);
            QVERIFY(!services.Services.isEmpty());
            for (const auto &s : services.Services)
                if (supported.Guids.contains(s->Uuid())) {
                    listed << info->Name();
                    // A relay has several supported services; without leaving the loop its name
                    // would be listed once for each.
                    break;
                }
        }
        // The map is ordered by identifier, so the names are sorted before comparing. "QV-Relay
        // 0932" comes first because a space sorts before a hyphen.
        listed.sort();
        QCOMPARE(listed, (QStringList{QStringLiteral("QV-Relay 0932"), QStringLiteral("QV-Relay-M 0417")}));

        auto discovering = [&] {
            const auto stats = qdbus_cast<QVariantMap>(sim->control(QStringLiteral("GetStatistics")).arguments().value(0));
            return stats.value(QStringLiteral("discovering")).toBool();
        };
        // Confirms that scanning is on before the stop; otherwise the check below could pass
        // without the stop having done anything.
        QVERIFY(discovering());
        watcher->Stop();
        QTRY_VERIFY_WITH_TIMEOUT(!discovering(), 20000);
    }

    void discoveryReportsDeviceGoing()
    {
        auto watcher = DeviceInformation::CreateWatcher(kLeQuery, {}, DeviceInformationKind::AssociationEndpoint);
        QStringList added, removed;
        connect(watcher.get(), &DeviceWatcher::Added, this,
                [&](DeviceWatcher *, DeviceInformationPtr info) { added << info->Id(); });
        connect(watcher.get(), &DeviceWatcher::Removed, this,
                [&](DeviceWatcher *, DeviceInformationUpdate update) { removed << update.Id(); });
        watcher->Start();
        QTRY_COMPARE_WITH_TIMEOUT(added.size(), 3, 20000);
        QVERIFY(sim->setInRange(kBand, false));
        // Comparing the whole list shows that the band is reported gone once and that neither
        // relay is reported with it.
        QTRY_COMPARE_WITH_TIMEOUT(removed, QStringList{idOf(kBand)}, 20000);
    }

    // The first two rows are well-formed identifiers that name nothing bluetoothd knows; the
    // others are no identifiers at all. Both kinds must end the same way.
    void unknownDeviceOpensNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("not in range") << idOf(QStringLiteral("C4:7F:51:00:99:99"));
        QTest::newRow("other adapter") << deviceId(QStringLiteral("00:11:22:33:44:55"), kMotor);
        QTest::newRow("object path") << "/org/bluez/hci0/dev_C4_7F_51_00_04_17";
        QTest::newRow("empty") << "";
    }
    void unknownDeviceOpensNothing()
    {
        QFETCH(QString, id);
        // Each open gives null and does not throw; an exception here would leave waitFor and fail
        // the test.
        QVERIFY(!QCoro::waitFor(BluetoothLEDevice::FromIdAsync(id)));
        QVERIFY(!QCoro::waitFor(GattDeviceService::FromIdAsync(id)));
    }

    void unsupportedQueryIsRefused()
    {
        // The refusal comes when the watcher is created, not later from Start, so a caller learns
        // of a wrong query at once.
        QVERIFY_THROWS_EXCEPTION(PlatformError, DeviceInformation::CreateWatcher(QStringLiteral("System.ItemNameDisplay:~~\"x\"")));
    }

    // The requests column is how often the PairingRequested handler must run: once for the methods
    // that ask, 0 for "none". The forced failures use "none", so their status comes from
    // bluetoothd's error and not from the handler.
    void pairing_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("forcedFailure");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("status");
        using S = DevicePairingResultStatus;
        QTest::newRow("confirmation accepted") << "RequestConfirmation" << true << "" << 1 << int(S::Paired);
        QTest::newRow("authorization accepted") << "RequestAuthorization" << true << "" << 1 << int(S::Paired);
        QTest::newRow("just works") << "none" << true << "" << 0 << int(S::Paired);
        // The handler is asked but does not accept. The status must name the handler as the cause,
        // not the peer.
        QTest::newRow("declined by the handler") << "RequestConfirmation" << false << "" << 1 << int(S::RejectedByHandler);
        QTest::newRow("authentication failed") << "none" << true << "AuthenticationFailed" << 0
                                               << int(S::AuthenticationFailure);
        QTest::newRow("connection failed") << "none" << true << "ConnectionAttemptFailed" << 0
                                           << int(S::ConnectionRejected);
    }
    void pairing()
    {
        QFETCH(QString, method);
        QFETCH(bool, accept);
        QFETCH(QString, forcedFailure);
        QFETCH(int, requests);
        QFETCH(int, status);
        // The simulation must know the method and any forced failure before PairAsync starts.
        QVERIFY(sim->setOption(QStringLiteral("pairingMethod"), method));
        if (!forcedFailure.isEmpty())
            QVERIFY(sim->setDeviceOption(kMotor, QStringLiteral("pairingFailure"), forcedFailure));

        auto watcher = DeviceInformation::CreateWatcher(kLeQuery, {}, DeviceInformationKind::AssociationEndpoint);
        const DeviceInformationPtr motor = awaitDevice(*watcher, idOf(kMotor));
        QVERIFY(motor);
        QVERIFY(motor->Pairing()->CanPair());

        // A plain pointer, so motor has to stay alive for as long as custom is used.
        auto *custom = motor->Pairing()->Custom();
        QList<DevicePairingKinds> kinds;
        QStringList pins;
        connect(custom, &DeviceInformationCustomPairing::PairingRequested, this,
                [&](DeviceInformationCustomPairing *, DevicePairingRequestedEventArgs *args) {
                    kinds << args->PairingKind();
                    pins << args->Pin();
                    // Leaving Accept uncalled is how the handler declines; there is no separate
                    // call for it here.
                    if (accept)
                        args->Accept();
                });
        // The handler runs inside this wait, since waitFor keeps the event loop going until
        // pairing has ended.
        const auto result = QCoro::waitFor(custom->PairAsync(DevicePairingKinds::ConfirmOnly));
        QCOMPARE(int(result.Status), status);
        QCOMPARE(kinds.size(), requests);
        for (auto k : kinds)
            QCOMPARE(k, DevicePairingKinds::ConfirmOnly);
        const bool paired = sim->deviceState(kMotor).value(QStringLiteral("paired")).toBool();
        // Holds in both directions: a failed pairing leaves no bond behind, and a reported success
        // has really made one.
        QCOMPARE(paired, result.Status == DevicePairingResultStatus::Paired);

        // The agent was there only for the pairing.
        const auto stats = qdbus_cast<QVariantMap>(sim->control(QStringLiteral("GetStatistics")).arguments().value(0));
        // This covers the declined and failed rows too, so the agent has to be unregistered
        // however the pairing ends.
        QCOMPARE(stats.value(QStringLiteral("agents")).toInt(), 0);

        if (paired) {
            // A second pairing of the same record finds it bonded already.
            const auto again = QCoro::waitFor(custom->PairAsync(DevicePairingKinds::ConfirmOnly));
            // The record was made before the bond, so the answer cannot come from its own stored
            // state alone.
            QCOMPARE(again.Status, DevicePairingResultStatus::AlreadyPaired);
            // A new record says it is paired.
            auto second = DeviceInformation::CreateWatcher(kLeQuery, {}, DeviceInformationKind::AssociationEndpoint);
            watcher->Stop();
            const DeviceInformationPtr fresh = awaitDevice(*second, idOf(kMotor));
            QVERIFY(fresh);
            QVERIFY(fresh->Pairing()->IsPaired());
            QVERIFY(!fresh->Pairing()->CanPair());
        }
    }

    void alreadyBondedIsAlreadyPaired()
    {
        // bluetoothd answers AlreadyExists for a device bonded before; the record made before the
        // bond still offers pairing.
        auto watcher = DeviceInformation::CreateWatcher(kLeQuery, {}, DeviceInformationKind::AssociationEndpoint);
        const DeviceInformationPtr plain = awaitDevice(*watcher, idOf(kPlain));
        QVERIFY(plain);
        QVERIFY(sim->setOption(QStringLiteral("pairingMethod"), QStringLiteral("none")));
        QCOMPARE(QCoro::waitFor(plain->Pairing()->Custom()->PairAsync(DevicePairingKinds::ConfirmOnly)).Status,
                 DevicePairingResultStatus::Paired);
        QVERIFY(plain->Pairing()->CanPair());
        QCOMPARE(QCoro::waitFor(plain->Pairing()->Custom()->PairAsync(DevicePairingKinds::ConfirmOnly)).Status,
                 DevicePairingResultStatus::AlreadyPaired);
        const auto stats = qdbus_cast<QVariantMap>(sim->control(QStringLiteral("GetStatistics")).arguments().value(0));
        // The second attempt ends in an error from bluetoothd, and its agent must be gone just as
        // after a success.
        QCOMPARE(stats.value(QStringLiteral("agents")).toInt(), 0);
    }

    void pinPairingIsNotOffered()
    {
        auto device = QCoro::waitFor(BluetoothLEDevice::FromIdAsync(idOf(kMotor)));
        QVERIFY(!device); // not discovered yet: bluetoothd does not know it
        auto watcher = DeviceInformation::CreateWatcher(kLeQuery, {}, DeviceInformationKind::AssociationEndpoint);
        const DeviceInformationPtr motor = awaitDevice(*watcher, idOf(kMotor));
        QVERIFY(motor);
        // Asking for a PIN kind ends with a status of its own instead of starting a pairing that
        // nobody could complete, and the device stays unpaired.
        const auto result = QCoro::waitFor(motor->Pairing()->Custom()->PairAsync(DevicePairingKinds::ProvidePin));
        QCOMPARE(result.Status, DevicePairingResultStatus::RequiredHandlerNotRegistered);
        QVERIFY(!sim->deviceState(kMotor).value(QStringLiteral("paired")).toBool());
    }

    // A row gives the agent method, its arguments, whether the caller owns org.bluez, and whether
    // the agent may accept. A call is accepted only if caller, device and method all fit, and the
    // refused rows break one of these.
    void agentAnswersOnlyBluetoothd_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<bool>("fromBluetoothd");
        QTest::addColumn<bool>("accepted");
        const QDBusObjectPath dev(QStringLiteral("/org/bluez/hci0/dev_C4_7F_51_00_04_17"));
        const QDBusObjectPath other(QStringLiteral("/org/bluez/hci0/dev_C4_7F_51_00_09_32"));
        // The passkey is written as unsigned because the agent method takes a D-Bus uint32; a
        // plain int would be sent with another signature and not match.
        QTest::newRow("confirmation from bluetoothd") << "RequestConfirmation"
                                                      << QVariantList{QVariant::fromValue(dev), 123456u} << true << true;
        QTest::newRow("confirmation from someone else") << "RequestConfirmation"
                                                        << QVariantList{QVariant::fromValue(dev), 123456u} << false << false;
        QTest::newRow("authorization from someone else") << "RequestAuthorization"
                                                         << QVariantList{QVariant::fromValue(dev)} << false << false;
        // The caller is right, but the path names a device other than the one being paired.
        QTest::newRow("another device") << "RequestAuthorization" << QVariantList{QVariant::fromValue(other)} << true
                                        << false;
        // This and the next method want a code entered, which a confirm-only pairing cannot
        // supply, so they are refused even for bluetoothd.
        QTest::newRow("pin code") << "RequestPinCode" << QVariantList{QVariant::fromValue(dev)} << true << false;
        QTest::newRow("passkey") << "RequestPasskey" << QVariantList{QVariant::fromValue(dev)} << true << false;
    }
    void agentAnswersOnlyBluetoothd()
    {
        // The agent object on its own, called over the bus by a connection that owns org.bluez
        // (standing in for bluetoothd) or by one that does not.
        QFETCH(QString, method);
        QFETCH(QVariantList, args);
        QFETCH(bool, fromBluetoothd);
        QFETCH(bool, accepted);
        sim.reset();
        sim = std::make_unique<Quenvale::SimTest::SimBus>();
        QVERIFY(sim->start());
        const QString address = sim->address();
        // The simulated bluetoothd must give up the name org.bluez before one of the connections
        // below can claim it, so the test waits until the name is free.
        sim->control(QStringLiteral("Quit"));
        QTRY_VERIFY_WITH_TIMEOUT(!sim->connection().interface()->isServiceRegistered(QStringLiteral("org.bluez")), 20000);

        // Two connections give agent and caller different unique names, as in a real exchange; the
        // sender's name is what sets the rows apart.
        auto ours = QDBusConnection::connectToBus(address, QStringLiteral("agent-owner"));
        auto caller = QDBusConnection::connectToBus(address, QStringLiteral("agent-caller"));
        // In the other case the simulation's connection takes the name. org.bluez then has an
        // owner that is not the caller, so it is not enough for an agent to check that the name is
        // taken.
        if (fromBluetoothd)
            QVERIFY(caller.registerService(QStringLiteral("org.bluez")));
        else
            QVERIFY(sim->connection().registerService(QStringLiteral("org.bluez")));

        BluezCustomPairing pairing(nullptr, idOf(kMotor));
        int requests = 0;
        connect(&pairing, &DeviceInformationCustomPairing::PairingRequested, this,
                [&](DeviceInformationCustomPairing *, DevicePairingRequestedEventArgs *a) {
                    ++requests;
                    a->Accept();
                });
        // The agent is given the path of the motor relay, which requests must name.
        PairingAgent agent(&pairing, QStringLiteral("/org/bluez/hci0/dev_C4_7F_51_00_04_17"));
        // Exporting the slots is what makes the agent's methods callable over the bus.
        QVERIFY(ours.registerObject(QStringLiteral("/test/agent"), &agent, QDBusConnection::ExportAllSlots));

        auto msg = QDBusMessage::createMethodCall(ours.baseService(), QStringLiteral("/test/agent"),
                                                  QStringLiteral("org.bluez.Agent1"), method);
        msg.setArguments(args);
        // The agent lives in this same thread, so a blocking call would wait for an answer that
        // only this event loop can produce. The call gives up after 15 s, before the 20 s wait
        // below does, so a silent agent shows as an error reply.
        QDBusPendingCallWatcher call(caller.asyncCall(msg, 15000));
        QTRY_VERIFY_WITH_TIMEOUT(call.isFinished(), 20000);
        const QDBusMessage reply = call.reply();
        if (accepted) {
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
            QCOMPARE(requests, 1);
        } else {
            QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
            // The exact name matters: a timeout or an unknown method would also be an error reply,
            // but not the agent's refusal.
            QCOMPARE(reply.errorName(), QStringLiteral("org.bluez.Error.Rejected"));
            QCOMPARE(requests, 0);
        }
        ours.unregisterObject(QStringLiteral("/test/agent"));
        // QtDBus keeps connections by name. If these stayed open, the next row's connectToBus
        // would return them, still tied to this row's bus.
        QDBusConnection::disconnectFromBus(QStringLiteral("agent-owner"));
        QDBusConnection::disconnectFromBus(QStringLiteral("agent-caller"));
    }

    void openingRelayBuildsItsServices()
    {
        auto watcher = DeviceInformation::CreateWatcher(kLeQuery, {}, DeviceInformationKind::AssociationEndpoint);
        bool seen = false;
        // The result is accumulated, so devices reported after the motor relay do not set it back
        // to false.
        connect(watcher.get(), &DeviceWatcher::Added, this,
                [&](DeviceWatcher *, DeviceInformationPtr info) { seen |= info->Id() == idOf(kMotor); });
        watcher->Start();
        QTRY_VERIFY_WITH_TIMEOUT(seen, 20000);
        watcher->Stop();

        auto device = QCoro::waitFor(BluetoothLEDevice::FromIdAsync(idOf(kMotor)));
        QVERIFY(device);
        // The address read as one number, two hex digits per group: C4:7F:51:00:04:17 is
        // 0xC47F51000417.
        QCOMPARE(device->BluetoothAddress(), quint64(0xC47F51000417));
        QCOMPARE(device->Name(), QStringLiteral("QV-Relay-M 0417"));
        QCOMPARE(device->DeviceId(), idOf(kMotor));

        // As the view model does: the service watcher right after opening, before any connection.
        QVERIFY(!sim->deviceState(kMotor).value(QStringLiteral("connected")).toBool());
        auto services = DeviceInformation::CreateWatcher(serviceQuery(device->BluetoothAddress()));
        QStringList ids;
        auto found = std::make_shared<QMap<QString, int>>();
        // The lookup begins inside the handler, while the service is only just being reported. The
        // shared map keeps the coroutine's target alive even if the test ends early.
        connect(services.get(), &DeviceWatcher::Added, this, [&](DeviceWatcher *, DeviceInformationPtr info) {
            ids << info->Id();
            fireAndForget(lookUpAtOnce(info->Id(), found), QStringLiteral("looking up"));
        });
        services->Start();
        // Four services are reported, but only three have a notified characteristic that
        // lookUpAtOnce records.
        QTRY_COMPARE_WITH_TIMEOUT(ids.size(), 4, 20000);
        // A service is reported whole: its characteristics are there the moment it is.
        QTRY_COMPARE_WITH_TIMEOUT(found->size(), 3, 20000);
        // A 0 here would mean that a service was announced before its characteristics were known;
        // the failure text names that service.
        for (auto it = found->cbegin(); it != found->cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        QList<QUuid> uuids;
        for (const QString &id : ids) {
            auto service = QCoro::waitFor(GattDeviceService::FromIdAsync(id));
            QVERIFY(service);
            QCOMPARE(service->DeviceId(), idOf(kMotor));
            uuids << service->Uuid();
        }
        const auto guids = ProtoTypeServices().Guids;
        // Compared as sets, because the order in which services are reported is not part of the
        // promise.
        QCOMPARE(QSet<QUuid>(uuids.begin(), uuids.end()), QSet<QUuid>(guids.begin(), guids.end()));

        // A second watcher on a device whose services bluetoothd already has reports them at once.
        auto again = DeviceInformation::CreateWatcher(serviceQuery(device->BluetoothAddress()));
        int count = 0;
        connect(again.get(), &DeviceWatcher::Added, this, [&](DeviceWatcher *, DeviceInformationPtr) { ++count; });
        again->Start();
        QTRY_COMPARE_WITH_TIMEOUT(count, 4, 20000);
    }

    void characteristicsByUuid()
    {
        QVERIFY(discoverDefaultScene());
        auto device = QCoro::waitFor(BluetoothLEDevice::FromIdAsync(idOf(kMotor)));
        const auto services = QCoro::waitFor(device->GetGattServicesAsync());
        for (const auto &s : services.Services) {
            if (s->Uuid() != QUuid::fromString(ProtoTypeUUIDs::UUID_DATA_SERVICE))
                continue;
            const auto read = QCoro::waitFor(s->GetCharacteristicsForUuidAsync(QUuid::fromString(ProtoTypeUUIDs::UUID_DATA_READ)));
            QCOMPARE(read.Characteristics.size(), 1);
            QCOMPARE(read.Characteristics.first()->Uuid(), QUuid::fromString(ProtoTypeUUIDs::UUID_DATA_READ));
            // One object per characteristic: a second lookup yields the same one.
            const auto again = QCoro::waitFor(s->GetCharacteristicsForUuidAsync(QUuid::fromString(ProtoTypeUUIDs::UUID_DATA_READ)));
            // Pointer identity is compared, not just the UUID. Code that looks a characteristic up
            // again thus works on the same object, with the same signals and notification state.
            QCOMPARE(again.Characteristics.first().get(), read.Characteristics.first().get());
            // A characteristic of another service is not found here.
            const auto foreign = QCoro::waitFor(s->GetCharacteristicsForUuidAsync(QUuid::fromString(ProtoTypeUUIDs::UUID_ARCH_READ)));
            // A UUID that the service lacks is no failure: the status is Success and the list is
            // empty, so callers have to test the list.
            QCOMPARE(foreign.Status, GattCommunicationStatus::Success);
            QVERIFY(foreign.Characteristics.isEmpty());
            return;
        }
        // Reached only if the loop ends without meeting the data service; otherwise the return
        // above has finished the test.
        QFAIL("no live-data service");
    }

    void notificationsArriveAndStop_data()
    {
        addNotifyPaths();
    }
    void notificationsArriveAndStop()
    {
        QFETCH(bool, acquire);
        // Replaces the backend made by init, so it has to come before any device or characteristic
        // is fetched. It also runs the discovery that characteristicOf needs.
        useNotifyPath(acquire);
        // A live period of 40 ms keeps the wait for six values short.
        QVERIFY(sim->setDeviceOption(kMotor, QStringLiteral("livePeriodMs"), 40));
        auto live = characteristicOf(kMotor, ProtoTypeUUIDs::UUID_DATA_SERVICE, ProtoTypeUUIDs::UUID_DATA_READ);
        QVERIFY(live);
        QList<QByteArray> values;
        // Connected before notifications are switched on, so the first value cannot slip by
        // unseen.
        connect(live.get(), &GattCharacteristic::ValueChanged, this, [&](const QByteArray &v) { values << v; });
        QCOMPARE(QCoro::waitFor(live->WriteClientCharacteristicConfigurationDescriptorAsync(
                     GattClientCharacteristicConfigurationDescriptorValue::Notify)),
                 GattCommunicationStatus::Success);
        QTRY_VERIFY_WITH_TIMEOUT(values.size() >= 6, 20000);
        QVERIFY(sim->deviceState(kMotor).value(QStringLiteral("notifyingData")).toBool());
        // Proves that the row used the path it names; without this, both rows could pass over the
        // same one.
        QCOMPARE(std::dynamic_pointer_cast<BluezCharacteristic>(live)->acquired(), acquire);
        // Every value is one relay message: types 1, 8 and 12 of a motor controller.
        for (const auto &v : values) {
            QVERIFY(!v.isEmpty());
            QVERIFY2(QList<char>({1, 8, 12}).contains(v.at(0)), v.toHex().constData());
        }
        QCOMPARE(QCoro::waitFor(live->WriteClientCharacteristicConfigurationDescriptorAsync(
                     GattClientCharacteristicConfigurationDescriptorValue::None)),
                 GattCommunicationStatus::Success);
        QTRY_VERIFY_WITH_TIMEOUT(!sim->deviceState(kMotor).value(QStringLiteral("notifyingData")).toBool(), 20000);
        const auto seen = values.size();
        // 200 ms is five live periods of 40 ms, so a relay or backend that was still notifying
        // would add to the count.
        QTest::qWait(200);
        QCOMPARE(values.size(), seen);
    }

    void everyNotificationIsRaisedUnmerged()
    {
        // Records of an archive burst, equal bytes included, one ValueChanged each and in order.
        QVERIFY(discoverDefaultScene());
        QVERIFY(sim->setDeviceOption(kPlain, QStringLiteral("archiveSize"), 300));
        auto records = characteristicOf(kPlain, ProtoTypeUUIDs::UUID_ARCH_SERVICE, ProtoTypeUUIDs::UUID_ARCH_READ);
        // Notifications come from one characteristic and commands go to another of the same
        // service, so both are held.
        auto command = characteristicOf(kPlain, ProtoTypeUUIDs::UUID_ARCH_SERVICE, ProtoTypeUUIDs::UUID_ARCH_WRITE);
        QVERIFY(records && command);
        QList<QByteArray> values;
        connect(records.get(), &GattCharacteristic::ValueChanged, this, [&](const QByteArray &v) { values << v; });
        QCOMPARE(QCoro::waitFor(records->WriteClientCharacteristicConfigurationDescriptorAsync(
                     GattClientCharacteristicConfigurationDescriptorValue::Notify)),
                 GattCommunicationStatus::Success);
        // Sent only after notifications are on, because this command starts the burst and its
        // first messages would otherwise be lost.
        QCOMPARE(QCoro::waitFor(command->WriteValueAsync(QByteArray(1, char(0x71)), GattWriteOption::WriteWithoutResponse)),
                 GattCommunicationStatus::Success);
        // One message with the count, three for each of the 300 records and one at the end make
        // 902.
        const int expected = 1 + 300 * 3 + 1;
        QTRY_COMPARE_WITH_TIMEOUT(values.size(), expected, 10000);
        QCOMPARE(values.first().at(0), char(0x24));
        QCOMPARE(values.last().at(0), char(0x23));
        // Record i sits at indexes 1 + 3i to 3 + 3i: the first at 1 to 3, the last at 898 to 900,
        // with the end message at 901. One value merged, dropped or out of order would shift the
        // types.
        for (int i = 0; i < 300; ++i) {
            QCOMPARE(values.at(1 + 3 * i).at(0), char(0x20));
            QCOMPARE(values.at(2 + 3 * i).at(0), char(0x21));
            QCOMPARE(values.at(3 + 3 * i).at(0), char(0x22));
        }
    }

    void writeReachesRelay()
    {
        QVERIFY(discoverDefaultScene());
        auto command = characteristicOf(kMotor, ProtoTypeUUIDs::UUID_DATA_SERVICE, ProtoTypeUUIDs::UUID_DATA_WRITE);
        QVERIFY(command);
        const QByteArray clock = QByteArray::fromHex("051a0b0e0f1e2d"); // 2026-11-14 15:30:45
        QCOMPARE(QCoro::waitFor(command->WriteValueAsync(clock, GattWriteOption::WriteWithoutResponse)),
                 GattCommunicationStatus::Success);
        // Read without polling, so a Success status has to mean that the bytes have reached the
        // relay already.
        const auto state = sim->deviceState(kMotor);
        QCOMPARE(state.value(QStringLiteral("lastWrite")).toByteArray(), clock);
        // The relay keeps what follows the leading command byte as its clock, so mid(1) leaves the
        // six bytes from 1a to 2d.
        QCOMPARE(state.value(QStringLiteral("clock")).toByteArray(), clock.mid(1));
    }

    void writeWhileDisconnectedConnectsFirst()
    {
        QVERIFY(discoverDefaultScene());
        auto command = characteristicOf(kMotor, ProtoTypeUUIDs::UUID_DATA_SERVICE, ProtoTypeUUIDs::UUID_DATA_WRITE);
        QVERIFY(command);
        QVERIFY(sim->disconnectDevice(kMotor));
        // The write must start on a link that is really down, or it would not show that the
        // backend reconnects. The characteristic fetched before the drop has to stay usable.
        QTRY_VERIFY_WITH_TIMEOUT(!sim->deviceState(kMotor).value(QStringLiteral("connected")).toBool(), 20000);
        QCOMPARE(QCoro::waitFor(command->WriteValueAsync(QByteArray(1, 0x02), GattWriteOption::WriteWithoutResponse)),
                 GattCommunicationStatus::Success);
        QCOMPARE(sim->deviceState(kMotor).value(QStringLiteral("lastWrite")).toByteArray(), QByteArray(1, 0x02));
    }

    void writeFailureIsAStatus()
    {
        QVERIFY(discoverDefaultScene());
        auto command = characteristicOf(kMotor, ProtoTypeUUIDs::UUID_DATA_SERVICE, ProtoTypeUUIDs::UUID_DATA_WRITE);
        QVERIFY(command);
        // Longer than the link's MTU allows: bluetoothd refuses; the caller gets a status, no exception.
        const auto status = QCoro::waitFor(command->WriteValueAsync(QByteArray(40, 0x03), GattWriteOption::WriteWithoutResponse));
        // Only the failure is required here, not which status bluetoothd's refusal becomes.
        QVERIFY(status != GattCommunicationStatus::Success);
        // A device out of reach: the connection attempt ends within its bound.
        QVERIFY(sim->setInRange(kMotor, false));
        // Once the link is down the next write must try to connect. That attempt is bounded by
        // connectTimeoutMs, 20 s in testOptions, and ends as Unreachable.
        QTRY_VERIFY_WITH_TIMEOUT(!sim->deviceState(kMotor).value(QStringLiteral("connected")).toBool(), 20000);
        QCOMPARE(QCoro::waitFor(command->WriteValueAsync(QByteArray(1, 0x02), GattWriteOption::WriteWithoutResponse)),
                 GattCommunicationStatus::Unreachable);
    }

    void uncachedRead()
    {
        QVERIFY(discoverDefaultScene());
        // These are the standard Battery Service and its Battery Level characteristic, whose value
        // is a single byte; hence the size check below.
        auto level = characteristicOf(kBand, QLatin1String("0000180f-0000-1000-8000-00805f9b34fb"),
                                      QLatin1String("00002a19-0000-1000-8000-00805f9b34fb"));
        QVERIFY(level);
        const auto read = QCoro::waitFor(level->ReadValueAsync(BluetoothCacheMode::Uncached));
        QCOMPARE(read.Status, GattCommunicationStatus::Success);
        QVERIFY(read.Value);
        QCOMPARE(read.Value->size(), 1);
        // A characteristic without "read": refused, reported as a status with no value.
        auto live = characteristicOf(kMotor, ProtoTypeUUIDs::UUID_DATA_SERVICE, ProtoTypeUUIDs::UUID_DATA_READ);
        const auto refused = QCoro::waitFor(live->ReadValueAsync(BluetoothCacheMode::Uncached));
        // A refusal leaves Value empty, so a caller must look at the status or at Value before
        // using it.
        QCOMPARE(refused.Status, GattCommunicationStatus::AccessDenied);
        QVERIFY(!refused.Value);
    }

    void linkLossKeepsWhatCame_data()
    {
        addNotifyPaths();
    }
    // Cuts the link in the middle of an archive burst and checks that nothing already sent is lost
    // or raised twice, then that the same objects work again after the next command. It runs over
    // both notification paths.
    void linkLossKeepsWhatCame()
    {
        QFETCH(bool, acquire);
        useNotifyPath(acquire);
        // The archive is far longer than the 700 entries after which the link is cut, so the loss
        // always falls inside the burst.
        QVERIFY(sim->setDeviceOption(kPlain, QStringLiteral("archiveSize"), 2000));
        // At a link's rate: a full acquired socket loses values, as with bluetoothd.
        QVERIFY(sim->setDeviceOption(kPlain, QStringLiteral("burstRate"), 2000));
        QVERIFY(sim->setDeviceOption(kPlain, QStringLiteral("faults.disconnectAfterEntries"), 700));
        auto records = characteristicOf(kPlain, ProtoTypeUUIDs::UUID_ARCH_SERVICE, ProtoTypeUUIDs::UUID_ARCH_READ);
        auto command = characteristicOf(kPlain, ProtoTypeUUIDs::UUID_ARCH_SERVICE, ProtoTypeUUIDs::UUID_ARCH_WRITE);
        QVERIFY(records && command);
        int values = 0;
        connect(records.get(), &GattCharacteristic::ValueChanged, this, [&](const QByteArray &) { ++values; });
        QCOMPARE(QCoro::waitFor(records->WriteClientCharacteristicConfigurationDescriptorAsync(
                     GattClientCharacteristicConfigurationDescriptorValue::Notify)),
                 GattCommunicationStatus::Success);
        QCOMPARE(QCoro::waitFor(command->WriteValueAsync(QByteArray(1, char(0x71)), GattWriteOption::WriteWithoutResponse)),
                 GattCommunicationStatus::Success);
        QTRY_VERIFY_WITH_TIMEOUT(!sim->deviceState(kPlain).value(QStringLiteral("connected")).toBool(), 10000);
        // Everything the relay sent before the link went is raised: the count and 700 entries.
        const int sent = sim->deviceState(kPlain).value(QStringLiteral("archiveEntriesSent")).toInt();
        QCOMPARE(sent, 700);
        // One count message and three per entry make 2101 for 700 entries. No end message is
        // counted, as the burst never got that far. Values may still be on their way when the link
        // is reported down, hence the polling.
        QTRY_COMPARE_WITH_TIMEOUT(values, 1 + 3 * sent, 20000);
        // Leaves time for a value raised twice to show up in the count.
        QTest::qWait(100);
        QCOMPARE(values, 1 + 3 * sent);

        // The next command reconnects; notifications flow again.
        QVERIFY(sim->setDeviceOption(kPlain, QStringLiteral("faults.disconnectAfterEntries"), -1));
        QVERIFY(sim->setDeviceOption(kPlain, QStringLiteral("archiveSize"), 10));
        // Reset before the command, as the new burst may begin before the write returns.
        values = 0;
        QCOMPARE(QCoro::waitFor(command->WriteValueAsync(QByteArray(1, char(0x71)), GattWriteOption::WriteWithoutResponse)),
                 GattCommunicationStatus::Success);
        // 1 + 30 + 1 = 32, this time with the end message. The test does not enable notifications
        // again: the backend has to restore them when it reconnects.
        QTRY_COMPARE_WITH_TIMEOUT(values, 1 + 3 * 10 + 1, 20000);
    }

    void bluetoothdGoingAwayEndsWaits()
    {
        QVERIFY(discoverDefaultScene());
        auto command = characteristicOf(kMotor, ProtoTypeUUIDs::UUID_DATA_SERVICE, ProtoTypeUUIDs::UUID_DATA_WRITE);
        QVERIFY(command);
        sim->control(QStringLiteral("Quit"));
        // Waits until the name has gone from the bus, so the calls below meet a missing bluetoothd
        // and not one that is just quitting.
        QTRY_VERIFY_WITH_TIMEOUT(!sim->connection().interface()->isServiceRegistered(QStringLiteral("org.bluez")), 20000);
        QCOMPARE(QCoro::waitFor(command->WriteValueAsync(QByteArray(1, 0x02), GattWriteOption::WriteWithoutResponse)),
                 GattCommunicationStatus::Unreachable);
        // Opening gives null, as for an unknown device, although this device had been discovered
        // earlier.
        QVERIFY(!QCoro::waitFor(BluetoothLEDevice::FromIdAsync(idOf(kMotor))));
    }

    // Both ways to lose the link must look alike to the caller: one report, whether the relay or
    // bluetoothd itself goes away.
    void aDroppedLinkIsReported_data()
    {
        QTest::addColumn<bool>("bluetoothdGoes"); // else the relay drops the link
        QTest::newRow("link dropped") << false;
        QTest::newRow("bluetoothd gone") << true;
    }
    void aDroppedLinkIsReported()
    {
        QFETCH(bool, bluetoothdGoes);
        QVERIFY(discoverDefaultScene());
        auto device = QCoro::waitFor(BluetoothLEDevice::FromIdAsync(idOf(kPlain)));
        QVERIFY(device);
        int lost = 0;
        device->SetConnectionLostHandler([&lost] { ++lost; });
        // Opening its services connects the relay; nothing is lost by that.
        QVERIFY(!QCoro::waitFor(device->GetGattServicesAsync()).Services.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(sim->deviceState(kPlain).value(QStringLiteral("connected")).toBool(), 20000);
        // Runs the event loop a little, so a false report caused by connecting would be delivered
        // before the check.
        QTest::qWait(50);
        QCOMPARE(lost, 0);
        if (bluetoothdGoes) {
            sim->control(QStringLiteral("Quit"));
            QTRY_VERIFY_WITH_TIMEOUT(!sim->connection().interface()->isServiceRegistered(QStringLiteral("org.bluez")), 20000);
        } else {
            QVERIFY(sim->disconnectDevice(kPlain));
        }
        QTRY_COMPARE_WITH_TIMEOUT(lost, 1, 20000);
        // Losing bluetoothd can show in more than one way on the bus; the pause lets a second
        // report arrive if there is one.
        QTest::qWait(50);
        QCOMPARE(lost, 1); // once per drop
        // The handler refers to the local counter, which is destroyed before device is, so it is
        // removed first.
        device->SetConnectionLostHandler({});
    }

private:
    // Both ways notifications can reach the backend: one D-Bus signal per value, or an acquired socket.
    static void addNotifyPaths()
    {
        QTest::addColumn<bool>("acquire");
        QTest::newRow("signals") << false;
        QTest::newRow("acquired socket") << true;
    }

    // Builds a backend with the wanted path, since the option is passed at construction, installs
    // it, and discovers the scene again through it. Objects obtained from the earlier backend
    // should not be carried across this call.
    void useNotifyPath(bool acquire)
    {
        auto options = testOptions();
        options.acquireNotify = acquire;
        backend = std::make_shared<BluezBackend>(sim->connection(), options);
        setBluetoothBackend(backend);
        QVERIFY(discoverDefaultScene());
    }
};

QTEST_GUILESS_MAIN(TestBluezSim)
#include "tst_bluez_sim.moc"
