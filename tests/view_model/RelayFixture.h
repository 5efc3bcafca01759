/*
 * Builds a simulated relay for the view-model tests and drives it. Constructing the main struct
 * installs the fake Bluetooth and shell backends, registers a device with five services and
 * creates a view model over its record; starting the view model gives a watcher, through which a
 * test reports services. Messages assembled by the byte helpers are then sent as notifications,
 * and the write accessors return what the view model sent back. The backends and the escape
 * reporter are process-wide, so the destructor takes them down after the view model.
 */
#pragma once

// A relay on the fake Bluetooth backend: an LE device and its four services with their
// characteristics, a view model over it, and helpers that build the relay's messages.

#include "fakes/FakeBluetooth.h"
#include "fakes/FakeGatt.h"
#include "fakes/FakeShell.h"
#include "platform/FireAndForget.h"
#include "sensor_link/ProtoTypeUUIDs.h"
#include "view_model/SensorsViewModel.h"

#include <QStringList>
#include <QtTest>

#include <memory>

namespace Fixture {

using namespace Quenvale;
using namespace Quenvale::Code;
using namespace Quenvale::Fakes;
using namespace Quenvale::Platform;

// The six bytes after the last hyphen are the same as the default address of the Relay
// constructor, so the id and the numeric address describe one device.
inline const QString DeviceId = QStringLiteral("BluetoothLE#BluetoothLE00:11:22:33:44:55-a1:b2:c3:d4:e5:f6");
inline const QString DataId = QStringLiteral("svc-data");
inline const QString ArchId = QStringLiteral("svc-arch");
inline const QString LocId = QStringLiteral("svc-loc");
inline const QString VerId = QStringLiteral("svc-ver");
inline const QString OtherId = QStringLiteral("svc-other");

// Low byte first: 0x8001 becomes 01 80. Higher bits are dropped, and a negative value keeps its
// two's complement form, so -1 becomes FF FF.
inline QByteArray le16(int v)
{
    QByteArray b(2, '\0');
    b[0] = char(v & 0xFF);
    b[1] = char((v >> 8) & 0xFF);
    return b;
}

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

inline QByteArray date6(int y, int mo, int d, int h, int mi, int s) { return bytes({y, mo, d, h, mi, s}); }

// One type byte, four 16-bit words and the date: 15 bytes with a six-byte date. The same layout
// serves archive voltages and currents, told apart by the type byte.
inline QByteArray voltageRecord(int type, int status, int a, int b, int c, QByteArray date)
{
    return bytes({type}) + le16(status) + le16(a) + le16(b) + le16(c) + date;
}

// The three values take one byte each, so 240 fits but 300 would be cut. With the six-byte date
// the record has 10 bytes.
inline QByteArray formRecord(int type, int freq, int ab, int ac, QByteArray date)
{
    return bytes({type, freq, ab, ac}) + date;
}

// The escape reporter holds a pointer to this object, so a Relay has to stay where it was built;
// copying or moving it would leave the reporter filling the old list.
struct Relay
{
    std::shared_ptr<FakeBluetoothBackend> bt;
    std::shared_ptr<FakeShellBackend> shell;
    FakeBluetoothLEDevicePtr le;
    FakeGattDeviceServicePtr data, arch, loc, ver, other;
    DeviceInformationPtr info;
    std::unique_ptr<SensorsViewModel> vm;
    QStringList escapes;

    explicit Relay(quint64 address = 0xA1B2C3D4E5F6ULL, QString name = QStringLiteral("Relay"))
    {
        bt = installFakeBluetooth();
        shell = installFakeShell();
        setEscapeReporter([this](const QString &what, const QString &error) { escapes << what + QStringLiteral(": ") + error; });
        le = bt->addLEDevice(DeviceId, name, address);
        data = bt->addService(DataId, QString(ProtoTypeUUIDs::UUID_DATA_SERVICE));
        data->addCharacteristic(QString(ProtoTypeUUIDs::UUID_DATA_READ));
        data->addCharacteristic(QString(ProtoTypeUUIDs::UUID_DATA_WRITE));
        arch = bt->addService(ArchId, QString(ProtoTypeUUIDs::UUID_ARCH_SERVICE));
        arch->addCharacteristic(QString(ProtoTypeUUIDs::UUID_ARCH_READ));
        arch->addCharacteristic(QString(ProtoTypeUUIDs::UUID_ARCH_WRITE));
        loc = bt->addService(LocId, QString(ProtoTypeUUIDs::UUID_LOC_SERVICE));
        loc->addCharacteristic(QString(ProtoTypeUUIDs::UUID_LOC_READ));
        loc->addCharacteristic(QString(ProtoTypeUUIDs::UUID_LOC_WRITE));
        ver = bt->addService(VerId, QString(ProtoTypeUUIDs::UUID_VER_SERVICE));
        other = bt->addService(OtherId, QStringLiteral("0000180f-0000-1000-8000-00805f9b34fb"));
        info = std::make_shared<DeviceInformation>(DeviceId, name, std::make_shared<FakePairing>(true, true));
        vm = std::make_unique<SensorsViewModel>(info);
    }

    ~Relay()
    {
        // The view model goes first, while the backends it works with are still installed. After
        // that the reporter is cleared, because its lambda points into this object.
        vm.reset();
        setEscapeReporter(nullptr);
        setBluetoothBackend(nullptr);
        setShellBackend(nullptr);
    }

    FakeDeviceWatcher *watcher() const { return bt->lastWatcher(); }

    // Starts and waits until the watcher stands; false when it does not come.
    bool start()
    {
        // The start runs asynchronously, so the watcher may not exist when the call returns.
        // Waiting for it matters because report() uses the watcher without a null check.
        vm->StartReceivingData();
        return QTest::qWaitFor([this] { return watcher() != nullptr; }, 2000);
    }

    void report(const QString &serviceId) { watcher()->raiseAdded(serviceId); }

    bool startWith(const QStringList &serviceIds)
    {
        if (!start())
            return false;
        for (const QString &id : serviceIds)
            report(id);
        // Each known service counts as ready by its own sign: live data once both set-up requests
        // are written, the other two once something subscribes to their read characteristic. Ids
        // outside these three are reported but not waited for, and the wait gives up after two
        // seconds.
        return QTest::qWaitFor([&] {
            for (const QString &id : serviceIds) {
                if (id == DataId && !(vm->LiveChannel() && dataWrites().size() >= 2))
                    return false;
                if (id == ArchId && !(vm->ArchiveChannel() && arch->characteristic(QString(ProtoTypeUUIDs::UUID_ARCH_READ))->subscriberCount() > 0))
                    return false;
                if (id == LocId && !(vm->LocationChannel() && loc->characteristic(QString(ProtoTypeUUIDs::UUID_LOC_READ))->subscriberCount() > 0))
                    return false;
            }
            return true;
        }, 2000);
    }

    void notifyData(const QByteArray &message) { data->notify(QString(ProtoTypeUUIDs::UUID_DATA_READ), message); }
    void notifyArchive(const QByteArray &message) { arch->notify(QString(ProtoTypeUUIDs::UUID_ARCH_READ), message); }
    void notifyLocation(const QByteArray &message) { loc->notify(QString(ProtoTypeUUIDs::UUID_LOC_READ), message); }

    // Includes the two requests of each set-up, so a service set up twice shows four writes before
    // any command.
    QList<QByteArray> dataWrites() const { return data->characteristic(QString(ProtoTypeUUIDs::UUID_DATA_WRITE))->written(); }
    QList<QByteArray> archiveWrites() const { return arch->characteristic(QString(ProtoTypeUUIDs::UUID_ARCH_WRITE))->written(); }
    QList<QByteArray> locationWrites() const { return loc->characteristic(QString(ProtoTypeUUIDs::UUID_LOC_WRITE))->written(); }

    // Writes on the live-data write characteristic after the set-up's version and identification requests.
    QList<QByteArray> commandWrites() const { return dataWrites().mid(2); }

    // Goes through the notification path, so a live-data subscriber must already be listening;
    // call it after startWith has returned for the data service.
    void identifyAsMotorController() { notifyData(bytes({15, 2, 0, 4, 0, 0})); }
};

} // namespace Fixture
