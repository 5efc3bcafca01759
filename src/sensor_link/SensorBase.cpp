#include "SensorBase.h"

#include "platform/Errors.h"
#include "platform/FireAndForget.h"
#include "platform/Guid.h"

#include <QPointer>

namespace Quenvale::Code {

using namespace Quenvale::Platform;

namespace {

// The first characteristic that the service reports for the UUID. A free coroutine with its own
// copies, so that it outlives a channel destroyed while it waits.
QCoro::Task<GattCharacteristicPtr> lookUp(GattDeviceServicePtr service, QString uuidText)
{
    const QUuid uuid = parseGuid(uuidText);
    if (!service)
        throw PlatformError(QStringLiteral("no GATT service for characteristic %1").arg(uuidText));
    const GattCharacteristicsResult result = co_await service->GetCharacteristicsForUuidAsync(uuid);
    if (result.Characteristics.isEmpty() || !result.Characteristics.first())
        throw PlatformError(QStringLiteral("the service has no characteristic %1").arg(uuidText));
    co_return result.Characteristics.first();
}

QByteArray freshCopy(const QByteArray &bytes)
{
    return QByteArray(bytes.constData(), bytes.size());
}

} // namespace

SensorBase::SensorBase(GattDeviceServicePtr dataService, QString sensorDataUuid, QObject *parent)
    : QObject(parent)
    , deviceService(std::move(dataService))
    , sensorDataUuid(std::move(sensorDataUuid))
{
}

SensorBase::~SensorBase() = default;

QCoro::Task<GattCharacteristicPtr> SensorBase::LookUpCharacteristic()
{
    QPointer<SensorBase> self(this);
    GattCharacteristicPtr characteristic = co_await lookUp(deviceService, sensorDataUuid);
    if (self)
        dataCharacteristic = characteristic;
    co_return characteristic;
}

QCoro::Task<> SensorBase::EnableNotifications()
{
    isNotificationSupported = true;
    const quint64 generation = ++notificationGeneration;
    QPointer<SensorBase> self(this);
    GattCharacteristicPtr characteristic = co_await LookUpCharacteristic();
    // Switched off (or on again) while the lookup ran: the later call decides, and a
    // subscription made now would outlive the switching off.
    if (!self || generation != notificationGeneration)
        co_return;
    // A repeated call replaces the subscription rather than doubling every notification.
    disconnect(valueChangedConnection);
    subscribedCharacteristic = characteristic;
    valueChangedConnection = connect(characteristic.get(), &GattCharacteristic::ValueChanged, this,
                                     &SensorBase::DataCharacteristic_ValueChanged);
    co_await characteristic->WriteClientCharacteristicConfigurationDescriptorAsync(
        GattClientCharacteristicConfigurationDescriptorValue::Notify);
}

QCoro::Task<> SensorBase::DisableNotifications()
{
    isNotificationSupported = false;
    const quint64 generation = ++notificationGeneration;
    // The subscription goes first, on the object it was made on: whatever the lookup below hands
    // out, and even when it fails, no notification reaches this channel any more.
    disconnect(valueChangedConnection);
    subscribedCharacteristic.reset();
    QPointer<SensorBase> self(this);
    GattCharacteristicPtr characteristic = co_await LookUpCharacteristic();
    // Switched on again meanwhile: writing None now would silence the relay under it.
    if (self && generation != notificationGeneration)
        co_return;
    co_await characteristic->WriteClientCharacteristicConfigurationDescriptorAsync(
        GattClientCharacteristicConfigurationDescriptorValue::None);
}

void SensorBase::Dispose()
{
    if (!isNotificationSupported)
        return;
    // Nobody waits for this; its failure (a relay gone out of range) is only reported.
    fireAndForget(DisableNotifications(), QStringLiteral("switching notifications off for %1").arg(sensorDataUuid));
}

void SensorBase::DataCharacteristic_ValueChanged(const QByteArray &characteristicValue)
{
    const QByteArray bytes = freshCopy(characteristicValue);
    data = bytes;
    DataReceivedEventArgs args;
    args.SetData(bytes);
    Q_EMIT DataReceived(this, args);
}

QCoro::Task<std::optional<QByteArray>> SensorBase::ReadValue()
{
    if (isNotificationSupported)
        co_return data;
    QPointer<SensorBase> self(this);
    const QString uuid = sensorDataUuid;
    GattCharacteristicPtr characteristic = dataCharacteristic;
    if (!characteristic)
        characteristic = co_await LookUpCharacteristic();
    const GattReadResult result = co_await characteristic->ReadValueAsync(BluetoothCacheMode::Uncached);
    if (!result.Value)
        throw PlatformError(QStringLiteral("reading %1 yielded no value").arg(uuid));
    const QByteArray bytes = freshCopy(*result.Value);
    if (self)
        data = bytes;
    co_return bytes;
}

QCoro::Task<int> SensorBase::WriteValue(QByteArray value)
{
    GattCharacteristicPtr characteristic = dataCharacteristic;
    if (!characteristic)
        characteristic = co_await LookUpCharacteristic();
    // The status is not examined: the caller learns of a failure only through an error.
    co_await characteristic->WriteValueAsync(freshCopy(value), GattWriteOption::WriteWithoutResponse);
    co_return 1;
}

} // namespace Quenvale::Code
