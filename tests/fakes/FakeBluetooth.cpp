/*
 * Carries out pairing, opening and watching in memory, with results taken from public fields that
 * a test sets beforehand. An open notes its call, copies the settings it needs, waits out the
 * configured delay and only then fails, yields nothing or hands over the registered object.
 * Devices and services must therefore be registered before the open that should find them. Errors
 * are thrown inside the coroutines, so they reach whoever awaits the task.
 */
#include "FakeBluetooth.h"

#include "platform/Errors.h"

#include <QCoro/QCoroTimer>

namespace Quenvale::Fakes {

using namespace Platform;

QCoro::Task<DevicePairingResult> FakeCustomPairing::PairAsync(DevicePairingKinds pairingKindsSupported)
{
    pairCalls.append(pairingKindsSupported);
    const auto wait = delay;
    // The pairing object may be destroyed during the sleep. The guarded pointer notices, and the
    // task then ends as Failed without touching any member.
    QPointer<FakeCustomPairing> self(this);
    if (wait.count() > 0)
        co_await QCoro::sleepFor(wait);
    DevicePairingResult outcome;
    if (!self) {
        outcome.Status = DevicePairingResultStatus::Failed;
        co_return outcome;
    }
    if (self->raiseRequest) {
        DevicePairingRequestedEventArgs args(self->requestKind);
        Q_EMIT self->PairingRequested(self, &args);
        // The answer is read as soon as the signal returns, so a handler has to accept while it is
        // being called.
        if (!args.accepted()) {
            outcome.Status = DevicePairingResultStatus::RejectedByHandler;
            co_return outcome;
        }
    }
    outcome.Status = self->result;
    if (outcome.Status == DevicePairingResultStatus::Paired)
        self->paired = true;
    co_return outcome;
}

QCoro::Task<GattDeviceServicesResult> FakeBluetoothLEDevice::GetGattServicesAsync()
{
    if (failServices)
        throw PlatformError(QStringLiteral("services unavailable"), QStringLiteral("org.bluez.Error.Failed"));
    GattDeviceServicesResult result;
    result.Status = servicesStatus;
    result.Services = services;
    co_return result;
}

void FakeDeviceWatcher::raiseAdded(const QString &id, const QString &name, std::shared_ptr<DeviceInformationPairing> pairing)
{
    if (!pairing)
        pairing = std::make_shared<FakePairing>();
    raiseAdded(std::make_shared<DeviceInformation>(id, name, std::move(pairing)));
}

QCoro::Task<BluetoothLEDevicePtr> FakeBluetoothBackend::leDeviceFromId(QString deviceId)
{
    leOpenCalls.append(deviceId);
    // Mode, delay and device are fixed before the sleep: a test that changes them while an open is
    // pending affects later opens only.
    const FakeOpen mode = leOpen;
    const auto wait = leOpenDelay;
    // An identifier that was never registered gives a null pointer, so even a Normal open then
    // yields no device.
    const FakeBluetoothLEDevicePtr device = leDevices.value(deviceId);
    if (wait.count() > 0)
        co_await QCoro::sleepFor(wait);
    if (mode == FakeOpen::Fail)
        throw PlatformError(QStringLiteral("device unreachable"), QStringLiteral("org.bluez.Error.Failed"));
    if (mode == FakeOpen::None)
        co_return BluetoothLEDevicePtr();
    co_return device;
}

QCoro::Task<GattDeviceServicePtr> FakeBluetoothBackend::gattServiceFromId(QString deviceId)
{
    serviceOpenCalls.append(deviceId);
    // An identifier listed as failing overrides serviceOpen, so one service can fail while the
    // others open normally.
    const FakeOpen mode = failingServiceIds.contains(deviceId) ? FakeOpen::Fail : serviceOpen;
    const auto wait = serviceOpenDelay;
    const GattDeviceServicePtr service = servicesById.value(deviceId);
    if (wait.count() > 0)
        co_await QCoro::sleepFor(wait);
    if (mode == FakeOpen::Fail)
        throw PlatformError(QStringLiteral("service unavailable"), QStringLiteral("org.bluez.Error.Failed"));
    if (mode == FakeOpen::None)
        co_return GattDeviceServicePtr();
    co_return service;
}

std::unique_ptr<DeviceWatcher> FakeBluetoothBackend::createWatcher(const QString &aqsFilter, const QStringList &additionalProperties,
                                                                   DeviceInformationKind kind)
{
    auto watcher = std::make_unique<FakeDeviceWatcher>(aqsFilter, additionalProperties, kind);
    // The caller owns the watcher; the list holds guarded pointers that turn null when it is
    // destroyed. The query is kept separately and outlives it.
    watchers.append(watcher.get());
    watcherQueries.append(aqsFilter);
    return watcher;
}

FakeBluetoothLEDevicePtr FakeBluetoothBackend::addLEDevice(const QString &id, const QString &name, quint64 address)
{
    auto device = std::make_shared<FakeBluetoothLEDevice>(id, name, address);
    // Adding a device under an identifier already in use replaces the earlier one.
    leDevices[id] = device;
    return device;
}

FakeGattDeviceServicePtr FakeBluetoothBackend::addService(const QString &serviceId, const QString &uuid, const QString &deviceId)
{
    auto service = std::make_shared<FakeGattDeviceService>(QUuid::fromString(uuid), deviceId);
    servicesById[serviceId] = service;
    return service;
}

std::shared_ptr<FakeBluetoothBackend> installFakeBluetooth()
{
    auto backend = std::make_shared<FakeBluetoothBackend>();
    setBluetoothBackend(backend);
    return backend;
}

} // namespace Quenvale::Fakes
