#pragma once

// The GATT client operations the sensor link calls: one small asynchronous interface, so that the
// channels run unchanged over the real Bluetooth stack and over test doubles.
// Backends: BlueZ over D-Bus (bluez/) and the in-memory fakes (tests/fakes/).

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace Quenvale::Platform {

enum class GattCommunicationStatus { Success = 0, Unreachable = 1, ProtocolError = 2, AccessDenied = 3 };

enum class GattClientCharacteristicConfigurationDescriptorValue { None = 0, Notify = 1, Indicate = 2 };

enum class BluetoothCacheMode { Cached = 0, Uncached = 1 };

enum class GattWriteOption { WriteWithResponse = 0, WriteWithoutResponse = 1 };

struct GattReadResult
{
    GattCommunicationStatus Status = GattCommunicationStatus::Success;
    std::optional<QByteArray> Value; // none when the read yielded no value
};

class GattCharacteristic : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~GattCharacteristic() override = default;

    virtual QUuid Uuid() const = 0;

    // Notify maps to starting notifications, None to stopping them.
    virtual QCoro::Task<GattCommunicationStatus>
    WriteClientCharacteristicConfigurationDescriptorAsync(GattClientCharacteristicConfigurationDescriptorValue value) = 0;
    virtual QCoro::Task<GattReadResult> ReadValueAsync(BluetoothCacheMode cacheMode) = 0;
    virtual QCoro::Task<GattCommunicationStatus> WriteValueAsync(QByteArray value, GattWriteOption option) = 0;

Q_SIGNALS:
    // One per notification, with that notification's bytes; raised on the event-loop thread.
    void ValueChanged(const QByteArray &characteristicValue);
};

using GattCharacteristicPtr = std::shared_ptr<GattCharacteristic>;

struct GattCharacteristicsResult
{
    GattCommunicationStatus Status = GattCommunicationStatus::Success;
    QList<GattCharacteristicPtr> Characteristics;
};

class GattDeviceService
{
public:
    virtual ~GattDeviceService() = default;

    virtual QUuid Uuid() const = 0;
    virtual QString DeviceId() const = 0;

    virtual QCoro::Task<GattCharacteristicsResult> GetCharacteristicsForUuidAsync(QUuid characteristicUuid) = 0;

    // Opens a service by the identifier a service watcher reported; none when there is no such service.
    static QCoro::Task<std::shared_ptr<GattDeviceService>> FromIdAsync(QString deviceId);
};

using GattDeviceServicePtr = std::shared_ptr<GattDeviceService>;

struct GattDeviceServicesResult
{
    GattCommunicationStatus Status = GattCommunicationStatus::Success;
    QList<GattDeviceServicePtr> Services;
};

} // namespace Quenvale::Platform
