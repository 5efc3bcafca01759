#pragma once

// A relay on the in-memory Bluetooth backend, as the device page's view model finds it: an LE
// device whose service watcher reports the live-data, archive and location services, and helpers
// that build the relay's messages.

#include "fakes/FakeBluetooth.h"
#include "fakes/FakeShell.h"
#include "sensor_link/ProtoTypeUUIDs.h"

#include <QByteArray>
#include <QTest>

#include <initializer_list>

namespace Quenvale::UiTest {

using Code::ProtoTypeUUIDs;

inline void putLe16(QByteArray &bytes, quint16 value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8));
}

inline QByteArray message(quint8 type, std::initializer_list<quint16> words, QByteArray tail = {})
{
    QByteArray bytes(1, char(type));
    for (quint16 w : words)
        putLe16(bytes, w);
    return bytes + tail;
}

// Type 1: status, frequency and the three voltages with their amplitudes.
inline QByteArray liveValues(quint16 status, quint16 rmsA, quint16 rmsB, quint16 rmsC)
{
    return message(1, {status, 50, rmsA, quint16(rmsA * 1.41), rmsB, quint16(rmsB * 1.41), rmsC, quint16(rmsC * 1.41)});
}

// Type 8: phase shifts, the three currents in tenths and the relay's clock.
inline QByteArray currents(quint16 iA, quint16 iB, quint16 iC)
{
    return message(8, {120, 240, iA, iB, iC}, QByteArray::fromHex("180c1f173b00"));
}

class RelayFixture
{
public:
    static constexpr quint64 address = 0xC47F51000417;

    RelayFixture()
        : bt(Fakes::installFakeBluetooth()), shell(Fakes::installFakeShell())
    {
        bt->addLEDevice(deviceId, QStringLiteral("QV-Relay 0417"), address);
        data = bt->addService(QStringLiteral("svc-data"), ProtoTypeUUIDs::UUID_DATA_SERVICE, deviceId);
        data->addCharacteristic(QString(ProtoTypeUUIDs::UUID_DATA_READ));
        data->addCharacteristic(QString(ProtoTypeUUIDs::UUID_DATA_WRITE));
        archive = bt->addService(QStringLiteral("svc-arch"), ProtoTypeUUIDs::UUID_ARCH_SERVICE, deviceId);
        archive->addCharacteristic(QString(ProtoTypeUUIDs::UUID_ARCH_READ));
        archive->addCharacteristic(QString(ProtoTypeUUIDs::UUID_ARCH_WRITE));
        record = std::make_shared<Platform::DeviceInformation>(deviceId, QStringLiteral("QV-Relay 0417"),
                                                               std::make_shared<Fakes::FakePairing>(false, true));
    }

    // The watcher of the relay's services, once the view model has opened the relay.
    Fakes::FakeDeviceWatcher *serviceWatcher() const
    {
        for (const auto &w : bt->watchers)
            if (w && w->query.startsWith(QStringLiteral("(System.DeviceInterface.Bluetooth.DeviceAddress:=")))
                return w.data();
        return nullptr;
    }

    // Reports the services and waits until the view model has set them up.
    bool reportServices(QStringList ids = {QStringLiteral("svc-data"), QStringLiteral("svc-arch")})
    {
        if (!QTest::qWaitFor([this] { return serviceWatcher() != nullptr; }, 3000))
            return false;
        for (const QString &id : ids)
            serviceWatcher()->raiseAdded(id);
        return QTest::qWaitFor([this] { return liveRead()->subscriberCount() > 0; }, 3000);
    }

    Fakes::FakeGattCharacteristicPtr liveRead() const { return data->characteristic(QString(ProtoTypeUUIDs::UUID_DATA_READ)); }
    Fakes::FakeGattCharacteristicPtr liveWrite() const { return data->characteristic(QString(ProtoTypeUUIDs::UUID_DATA_WRITE)); }
    Fakes::FakeGattCharacteristicPtr archiveWrite() const { return archive->characteristic(QString(ProtoTypeUUIDs::UUID_ARCH_WRITE)); }
    void notifyLive(const QByteArray &bytes) const { data->notify(QString(ProtoTypeUUIDs::UUID_DATA_READ), bytes); }
    void notifyArchive(const QByteArray &bytes) const { archive->notify(QString(ProtoTypeUUIDs::UUID_ARCH_READ), bytes); }

    // The first byte of every write on a characteristic since the last clear.
    static QList<int> codes(const Fakes::FakeGattCharacteristicPtr &c)
    {
        QList<int> result;
        for (const QByteArray &w : c->written())
            result << (w.isEmpty() ? -1 : quint8(w[0]));
        return result;
    }

    const QString deviceId = QStringLiteral("BluetoothLE#BluetoothLE5c:f3:70:a1:00:01-c4:7f:51:00:04:17");
    std::shared_ptr<Fakes::FakeBluetoothBackend> bt;
    std::shared_ptr<Fakes::FakeShellBackend> shell;
    Fakes::FakeGattDeviceServicePtr data;
    Fakes::FakeGattDeviceServicePtr archive;
    Platform::DeviceInformationPtr record;
};

} // namespace Quenvale::UiTest
