#pragma once

// In-memory GATT service and characteristics. Every call is logged, in order, in a log shared by
// a service and the characteristics it hands out; a test can make any operation throw or report
// a failed status, delay it, hand out a fresh characteristic object at every lookup, report an
// empty characteristics list, and raise notifications.

#include "platform/Errors.h"
#include "platform/Gatt.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QList>
#include <QString>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

namespace Quenvale::Fakes {

enum class FakeGattOp {
    GetCharacteristics, // GattDeviceService::GetCharacteristicsForUuidAsync
    WriteCccd,          // WriteClientCharacteristicConfigurationDescriptorAsync
    Read,               // ReadValueAsync
    Write,              // WriteValueAsync
};

struct FakeGattCall
{
    FakeGattOp op = FakeGattOp::GetCharacteristics;
    QUuid uuid;          // the looked-up or the called characteristic's UUID
    int objectId = 0;    // which characteristic object (1, 2, ... in order of creation); 0 for lookups
    Platform::GattClientCharacteristicConfigurationDescriptorValue cccd =
        Platform::GattClientCharacteristicConfigurationDescriptorValue::None;
    Platform::BluetoothCacheMode cacheMode = Platform::BluetoothCacheMode::Cached;
    QByteArray bytes;    // written bytes
    Platform::GattWriteOption writeOption = Platform::GattWriteOption::WriteWithResponse;
    qint64 atMs = 0;     // steady-clock milliseconds at which the call was made
};

// Behaviour and log shared by one service and its characteristics.
class FakeGattControl
{
public:
    QList<FakeGattCall> calls;

    QList<FakeGattCall> callsOf(FakeGattOp op) const;
    int count(FakeGattOp op) const { return int(callsOf(op).size()); }
    void clearCalls() { calls.clear(); }

    // The operation throws PlatformError with this D-Bus style name until cleared.
    void failOn(FakeGattOp op, QString errorName = QStringLiteral("org.bluez.Error.Failed"));
    void clearFailure(FakeGattOp op) { failures.remove(op); }
    // The operation completes normally but reports this status.
    void setStatus(FakeGattOp op, Platform::GattCommunicationStatus status) { statuses[op] = status; }
    // Every operation waits this long (on the event loop) before it completes; 0 completes at once.
    std::chrono::milliseconds delay{0};

    // Internal to the fakes.
    QMap<FakeGattOp, QString> failures;
    QMap<FakeGattOp, Platform::GattCommunicationStatus> statuses;
    int nextObjectId = 1;
    Platform::GattCommunicationStatus statusOf(FakeGattOp op) const;
    void throwIfFailing(FakeGattOp op) const;
};

using FakeGattControlPtr = std::shared_ptr<FakeGattControl>;

class FakeGattCharacteristic : public Platform::GattCharacteristic
{
    Q_OBJECT
public:
    explicit FakeGattCharacteristic(QUuid uuid, FakeGattControlPtr control = std::make_shared<FakeGattControl>());

    QUuid Uuid() const override { return m_uuid; }
    QCoro::Task<Platform::GattCommunicationStatus> WriteClientCharacteristicConfigurationDescriptorAsync(
        Platform::GattClientCharacteristicConfigurationDescriptorValue value) override;
    QCoro::Task<Platform::GattReadResult> ReadValueAsync(Platform::BluetoothCacheMode cacheMode) override;
    QCoro::Task<Platform::GattCommunicationStatus> WriteValueAsync(QByteArray value, Platform::GattWriteOption option) override;

    // What a read yields (none: a read without a value).
    void setValue(std::optional<QByteArray> value) { m_value = std::move(value); }
    std::optional<QByteArray> value() const { return m_value; }
    // Raises ValueChanged on this object, whatever its configuration says.
    void notify(const QByteArray &value) { Q_EMIT ValueChanged(value); }

    int objectId() const { return m_objectId; }
    // The configuration last written successfully.
    Platform::GattClientCharacteristicConfigurationDescriptorValue cccd() const { return m_cccd; }
    QList<QByteArray> written() const { return m_written; }
    // How many receivers ValueChanged has now.
    int subscriberCount() const;
    const FakeGattControlPtr &control() const { return m_control; }

private:
    QUuid m_uuid;
    FakeGattControlPtr m_control;
    int m_objectId;
    std::optional<QByteArray> m_value = QByteArray();
    Platform::GattClientCharacteristicConfigurationDescriptorValue m_cccd =
        Platform::GattClientCharacteristicConfigurationDescriptorValue::None;
    QList<QByteArray> m_written;
};

using FakeGattCharacteristicPtr = std::shared_ptr<FakeGattCharacteristic>;

class FakeGattDeviceService : public Platform::GattDeviceService
{
public:
    explicit FakeGattDeviceService(QUuid uuid, QString deviceId = QStringLiteral("fake-device"),
                                   FakeGattControlPtr control = std::make_shared<FakeGattControl>());

    QUuid Uuid() const override { return m_uuid; }
    QString DeviceId() const override { return m_deviceId; }
    QCoro::Task<Platform::GattCharacteristicsResult> GetCharacteristicsForUuidAsync(QUuid characteristicUuid) override;

    // Adds a characteristic that lookups of its UUID report; returns it.
    FakeGattCharacteristicPtr addCharacteristic(QUuid uuid);
    FakeGattCharacteristicPtr addCharacteristic(const QString &uuid) { return addCharacteristic(QUuid::fromString(uuid)); }
    // The object a lookup of the UUID reports now (the newest when fresh objects are handed out).
    FakeGattCharacteristicPtr characteristic(QUuid uuid) const;
    FakeGattCharacteristicPtr characteristic(const QString &uuid) const { return characteristic(QUuid::fromString(uuid)); }
    // Every object ever handed out or added for the UUID, oldest first.
    QList<FakeGattCharacteristicPtr> characteristics(QUuid uuid) const;
    QList<FakeGattCharacteristicPtr> characteristics(const QString &uuid) const { return characteristics(QUuid::fromString(uuid)); }

    // Each lookup creates and reports a new object for the UUID, as a platform may.
    void setFreshCharacteristicPerLookup(bool fresh) { m_fresh = fresh; }
    // Lookups report an empty list (with a success status unless told otherwise).
    void setEmptyCharacteristics(bool empty) { m_empty = empty; }

    // Raises ValueChanged on every object handed out for the UUID, so that a subscription left on
    // a stale object shows.
    void notify(QUuid uuid, const QByteArray &value);
    void notify(const QString &uuid, const QByteArray &value) { notify(QUuid::fromString(uuid), value); }

    const FakeGattControlPtr &control() const { return m_control; }
    QList<FakeGattCall> calls() const { return m_control->calls; }

private:
    QUuid m_uuid;
    QString m_deviceId;
    FakeGattControlPtr m_control;
    QHash<QUuid, QList<FakeGattCharacteristicPtr>> m_characteristics;
    bool m_fresh = false;
    bool m_empty = false;
};

using FakeGattDeviceServicePtr = std::shared_ptr<FakeGattDeviceService>;

} // namespace Quenvale::Fakes
