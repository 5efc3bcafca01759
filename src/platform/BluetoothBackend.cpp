/*
 * Forwards the static factories for devices, services and watchers to one backend shared by the
 * whole process. setBluetoothBackend has to run before the first of them, or bluetoothBackend
 * throws.
 */
#include "BluetoothBackend.h"

#include "Errors.h"

namespace Quenvale::Platform {

namespace {
// A function-local static is built on first use, so it is ready even for a caller that runs during
// static initialisation.
std::shared_ptr<BluetoothBackend> &current()
{
    static std::shared_ptr<BluetoothBackend> backend;
    return backend;
}
} // namespace

void setBluetoothBackend(std::shared_ptr<BluetoothBackend> backend)
{
    current() = std::move(backend);
}

BluetoothBackend &bluetoothBackend()
{
    if (!current())
        throw PlatformError(QStringLiteral("no Bluetooth backend installed"));
    return *current();
}

// The identifier is taken by value, so the coroutine keeps its own copy while it is suspended.
QCoro::Task<std::shared_ptr<GattDeviceService>> GattDeviceService::FromIdAsync(QString deviceId)
{
    co_return co_await bluetoothBackend().gattServiceFromId(deviceId);
}

QCoro::Task<std::shared_ptr<BluetoothLEDevice>> BluetoothLEDevice::FromIdAsync(QString deviceId)
{
    co_return co_await bluetoothBackend().leDeviceFromId(deviceId);
}

std::unique_ptr<DeviceWatcher> DeviceInformation::CreateWatcher(const QString &aqsFilter)
{
    return bluetoothBackend().createWatcher(aqsFilter, {}, DeviceInformationKind::Unknown);
}

std::unique_ptr<DeviceWatcher> DeviceInformation::CreateWatcher(const QString &aqsFilter,
                                                                const QStringList &additionalProperties,
                                                                DeviceInformationKind kind)
{
    return bluetoothBackend().createWatcher(aqsFilter, additionalProperties, kind);
}

} // namespace Quenvale::Platform
