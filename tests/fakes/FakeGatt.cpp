/*
 * Imitates GATT characteristics and services in memory while one shared control object records the
 * calls and decides how they end. Each operation logs itself, waits for the control's delay,
 * throws if a failure is set for it, and otherwise returns the configured status. Values and
 * descriptors change only on Success. Because the control is consulted after the delay, a test can
 * still alter the outcome of an operation that is pending.
 */
#include "FakeGatt.h"

#include <QCoro/QCoroTimer>

namespace Quenvale::Fakes {

using namespace Quenvale::Platform;

namespace {

FakeGattCall makeCall(FakeGattOp op, QUuid uuid, int objectId)
{
    FakeGattCall call;
    call.op = op;
    call.uuid = uuid;
    call.objectId = objectId;
    // Taken from the steady clock, so only differences between calls mean anything; it is not a
    // time of day.
    call.atMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return call;
}

// With no delay nothing is suspended, and the awaiting operation runs to its end within the call.
QCoro::Task<> pause(std::chrono::milliseconds delay)
{
    if (delay.count() > 0)
        co_await QCoro::sleepFor(delay);
}

} // namespace

QList<FakeGattCall> FakeGattControl::callsOf(FakeGattOp op) const
{
    QList<FakeGattCall> out;
    for (const FakeGattCall &call : calls)
        if (call.op == op)
            out.append(call);
    return out;
}

// The failure stays in force for every later call of this kind until its entry is removed or
// replaced.
void FakeGattControl::failOn(FakeGattOp op, QString errorName)
{
    failures[op] = std::move(errorName);
}

GattCommunicationStatus FakeGattControl::statusOf(FakeGattOp op) const
{
    return statuses.value(op, GattCommunicationStatus::Success);
}

// Called before the status is read, so where both a failure and a status are set for an operation,
// the exception wins.
void FakeGattControl::throwIfFailing(FakeGattOp op) const
{
    const auto it = failures.constFind(op);
    if (it != failures.constEnd())
        throw PlatformError(QStringLiteral("fake GATT operation failed"), it.value());
}

// Object numbers come from the shared control, so calls made on different objects with the same
// UUID can be told apart in the log.
FakeGattCharacteristic::FakeGattCharacteristic(QUuid uuid, FakeGattControlPtr control)
    : m_uuid(uuid)
    , m_control(std::move(control))
    , m_objectId(m_control->nextObjectId++)
{
}

QCoro::Task<GattCommunicationStatus> FakeGattCharacteristic::WriteClientCharacteristicConfigurationDescriptorAsync(
    GattClientCharacteristicConfigurationDescriptorValue value)
{
    FakeGattCall call = makeCall(FakeGattOp::WriteCccd, m_uuid, m_objectId);
    call.cccd = value;
    // Logged before the pause, so a test sees the attempt while it is still pending, and sees it
    // even if it fails.
    m_control->calls.append(call);
    co_await pause(m_control->delay);
    m_control->throwIfFailing(FakeGattOp::WriteCccd);
    const GattCommunicationStatus status = m_control->statusOf(FakeGattOp::WriteCccd);
    if (status == GattCommunicationStatus::Success)
        m_cccd = value;
    co_return status;
}

QCoro::Task<GattReadResult> FakeGattCharacteristic::ReadValueAsync(BluetoothCacheMode cacheMode)
{
    FakeGattCall call = makeCall(FakeGattOp::Read, m_uuid, m_objectId);
    call.cacheMode = cacheMode;
    m_control->calls.append(call);
    co_await pause(m_control->delay);
    m_control->throwIfFailing(FakeGattOp::Read);
    GattReadResult result;
    result.Status = m_control->statusOf(FakeGattOp::Read);
    if (result.Status == GattCommunicationStatus::Success)
        result.Value = m_value;
    co_return result;
}

QCoro::Task<GattCommunicationStatus> FakeGattCharacteristic::WriteValueAsync(QByteArray value, GattWriteOption option)
{
    FakeGattCall call = makeCall(FakeGattOp::Write, m_uuid, m_objectId);
    call.bytes = value;
    call.writeOption = option;
    m_control->calls.append(call);
    co_await pause(m_control->delay);
    m_control->throwIfFailing(FakeGattOp::Write);
    const GattCommunicationStatus status = m_control->statusOf(FakeGattOp::Write);
    // The log holds every attempt, while m_written holds only the values whose write succeeded.
    if (status == GattCommunicationStatus::Success)
        m_written.append(value);
    co_return status;
}

// Counts the connections to ValueChanged, which shows whether the code under test has subscribed
// or let go. QObject::receivers is protected, so the count has to be offered from inside the
// class.
int FakeGattCharacteristic::subscriberCount() const
{
    return receivers(SIGNAL(ValueChanged(QByteArray)));
}

FakeGattDeviceService::FakeGattDeviceService(QUuid uuid, QString deviceId, FakeGattControlPtr control)
    : m_uuid(uuid)
    , m_deviceId(std::move(deviceId))
    , m_control(std::move(control))
{
}

FakeGattCharacteristicPtr FakeGattDeviceService::addCharacteristic(QUuid uuid)
{
    auto characteristic = std::make_shared<FakeGattCharacteristic>(uuid, m_control);
    m_characteristics[uuid].append(characteristic);
    return characteristic;
}

// Several objects can share a UUID; this returns the newest, the same one a lookup hands out.
FakeGattCharacteristicPtr FakeGattDeviceService::characteristic(QUuid uuid) const
{
    const auto list = m_characteristics.value(uuid);
    return list.isEmpty() ? nullptr : list.last();
}

QList<FakeGattCharacteristicPtr> FakeGattDeviceService::characteristics(QUuid uuid) const
{
    return m_characteristics.value(uuid);
}

QCoro::Task<GattCharacteristicsResult> FakeGattDeviceService::GetCharacteristicsForUuidAsync(QUuid characteristicUuid)
{
    // The lookup belongs to the service and not to one characteristic, hence object number 0.
    m_control->calls.append(makeCall(FakeGattOp::GetCharacteristics, characteristicUuid, 0));
    co_await pause(m_control->delay);
    m_control->throwIfFailing(FakeGattOp::GetCharacteristics);
    GattCharacteristicsResult result;
    result.Status = m_control->statusOf(FakeGattOp::GetCharacteristics);
    // A missing UUID is not an error: the configured status, Success by default, comes back with
    // an empty list.
    if (m_empty || !m_characteristics.contains(characteristicUuid))
        co_return result;
    if (m_fresh) {
        // The new object keeps the value the others would read.
        auto fresh = std::make_shared<FakeGattCharacteristic>(characteristicUuid, m_control);
        fresh->setValue(m_characteristics.value(characteristicUuid).last()->value());
        // The new object joins the earlier ones instead of replacing them, so holders of an old
        // object still receive what notify sends.
        m_characteristics[characteristicUuid].append(fresh);
    }
    result.Characteristics.append(m_characteristics.value(characteristicUuid).last());
    co_return result;
}

void FakeGattDeviceService::notify(QUuid uuid, const QByteArray &value)
{
    // Works on a copy of the list, so a handler that looks up or adds a characteristic during the
    // loop does not disturb it.
    const auto list = m_characteristics.value(uuid);
    for (const FakeGattCharacteristicPtr &characteristic : list)
        characteristic->notify(value);
}

} // namespace Quenvale::Fakes
