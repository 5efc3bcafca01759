#pragma once

// A relay on the in-memory Bluetooth backend: its LE device, the information record discovery
// hands on, its live-data and archive services (and on request its location, version and a foreign
// service), the characteristics' notifications and writes, and builders of the relay's messages.

#include "support/Bytes.h"

#include "fakes/FakeBluetooth.h"
#include "fakes/FakeGatt.h"
#include "fakes/FakeShell.h"
#include "sensor_link/ProtoTypeUUIDs.h"

#include <QByteArray>
#include <QStringList>
#include <QTest>

#include <initializer_list>
#include <memory>

namespace Quenvale::Testing {

// A message: its type, its 16-bit words little-endian, then any further bytes.
inline QByteArray message(quint8 type, std::initializer_list<quint16> words, QByteArray tail = {})
{
    QByteArray out(1, char(type));
    for (quint16 w : words)
        out += le16(w);
    return out + tail;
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

// The relay's six date bytes.
inline QByteArray date6(int y, int mo, int d, int h, int mi, int s) { return bytes({y, mo, d, h, mi, s}); }

// An archive record of voltages (or currents): type, status, three words, date.
inline QByteArray voltageRecord(int type, int status, int a, int b, int c, QByteArray date)
{
    return bytes({type}) + le16(status) + le16(a) + le16(b) + le16(c) + date;
}

// An archive record of frequency and phase shifts.
inline QByteArray formRecord(int type, int freq, int ab, int ac, QByteArray date)
{
    return bytes({type, freq, ab, ac}) + date;
}

inline const QString DataId = QStringLiteral("svc-data");
inline const QString ArchId = QStringLiteral("svc-arch");
inline const QString LocId = QStringLiteral("svc-loc");
inline const QString VerId = QStringLiteral("svc-ver");
inline const QString OtherId = QStringLiteral("svc-other");

// Who the relay is.
struct RelayIdentity
{
    QString deviceId = QStringLiteral("BluetoothLE#BluetoothLE5c:f3:70:a1:00:01-c4:7f:51:00:04:17");
    QString name = QStringLiteral("QV-Relay 0417");
    quint64 address = 0xC47F51000417;
    bool canPair = false;
    // Whether the services are filed under the device (as a watcher of its services sees them).
    bool servicesOfDevice = true;
};

class RelayFixture
{
public:
    using UUIDs = Code::ProtoTypeUUIDs;

    explicit RelayFixture(RelayIdentity who = {})
        : deviceId(who.deviceId)
        , address(who.address)
        , bt(Fakes::installFakeBluetooth())
        , shell(Fakes::installFakeShell())
    {
        const QString owner = who.servicesOfDevice ? deviceId : QStringLiteral("fake-device");
        le = bt->addLEDevice(deviceId, who.name, address);
        data = bt->addService(DataId, QString(UUIDs::UUID_DATA_SERVICE), owner);
        data->addCharacteristic(QString(UUIDs::UUID_DATA_READ));
        data->addCharacteristic(QString(UUIDs::UUID_DATA_WRITE));
        arch = bt->addService(ArchId, QString(UUIDs::UUID_ARCH_SERVICE), owner);
        arch->addCharacteristic(QString(UUIDs::UUID_ARCH_READ));
        arch->addCharacteristic(QString(UUIDs::UUID_ARCH_WRITE));
        m_owner = owner;
        info = std::make_shared<Platform::DeviceInformation>(deviceId, who.name,
                                                             std::make_shared<Fakes::FakePairing>(who.canPair, true));
    }

    // The location and version services, and one the relay does not define.
    void addFurtherServices()
    {
        loc = bt->addService(LocId, QString(UUIDs::UUID_LOC_SERVICE), m_owner);
        loc->addCharacteristic(QString(UUIDs::UUID_LOC_READ));
        loc->addCharacteristic(QString(UUIDs::UUID_LOC_WRITE));
        ver = bt->addService(VerId, QString(UUIDs::UUID_VER_SERVICE), m_owner);
        other = bt->addService(OtherId, QStringLiteral("0000180f-0000-1000-8000-00805f9b34fb"), m_owner);
    }

    // The watcher of the relay's services, once someone has opened the relay.
    Fakes::FakeDeviceWatcher *serviceWatcher() const
    {
        for (const auto &w : bt->watchers)
            if (w && w->query.startsWith(QStringLiteral("(System.DeviceInterface.Bluetooth.DeviceAddress:=")))
                return w.data();
        return nullptr;
    }

    // Reports the services and waits until whoever opened the relay has subscribed to its live data.
    bool reportServices(QStringList ids = {DataId, ArchId})
    {
        if (!QTest::qWaitFor([this] { return serviceWatcher() != nullptr; }, 3000))
            return false;
        for (const QString &id : ids)
            serviceWatcher()->raiseAdded(id);
        return QTest::qWaitFor([this] { return liveRead()->subscriberCount() > 0; }, 3000);
    }

    Fakes::FakeGattCharacteristicPtr liveRead() const { return data->characteristic(QString(UUIDs::UUID_DATA_READ)); }
    Fakes::FakeGattCharacteristicPtr liveWrite() const { return data->characteristic(QString(UUIDs::UUID_DATA_WRITE)); }
    Fakes::FakeGattCharacteristicPtr archiveWrite() const { return arch->characteristic(QString(UUIDs::UUID_ARCH_WRITE)); }

    void notifyData(const QByteArray &m) const { data->notify(QString(UUIDs::UUID_DATA_READ), m); }
    void notifyArchive(const QByteArray &m) const { arch->notify(QString(UUIDs::UUID_ARCH_READ), m); }
    void notifyLocation(const QByteArray &m) const { loc->notify(QString(UUIDs::UUID_LOC_READ), m); }

    QList<QByteArray> dataWrites() const { return liveWrite()->written(); }
    QList<QByteArray> archiveWrites() const { return archiveWrite()->written(); }
    QList<QByteArray> locationWrites() const { return loc->characteristic(QString(UUIDs::UUID_LOC_WRITE))->written(); }

    // The first byte of every write on a characteristic since the last clear.
    static QList<int> codes(const Fakes::FakeGattCharacteristicPtr &c)
    {
        QList<int> result;
        for (const QByteArray &w : c->written())
            result << (w.isEmpty() ? -1 : quint8(w[0]));
        return result;
    }

    const QString deviceId;
    const quint64 address;
    std::shared_ptr<Fakes::FakeBluetoothBackend> bt;
    std::shared_ptr<Fakes::FakeShellBackend> shell;
    Fakes::FakeBluetoothLEDevicePtr le;
    Fakes::FakeGattDeviceServicePtr data, arch, loc, ver, other;
    Platform::DeviceInformationPtr info;

private:
    QString m_owner;
};

} // namespace Quenvale::Testing
