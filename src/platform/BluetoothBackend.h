#pragma once

#include "Devices.h"

#include <chrono>
#include <memory>

namespace Quenvale::Platform {

// What a Bluetooth backend provides; the static factories of Devices.h and Gatt.h route here.
class BluetoothBackend
{
public:
    virtual ~BluetoothBackend() = default;

    virtual QCoro::Task<BluetoothLEDevicePtr> leDeviceFromId(QString deviceId) = 0;
    virtual QCoro::Task<GattDeviceServicePtr> gattServiceFromId(QString deviceId) = 0;
    // kind is DeviceInformationKind::Unknown and additionalProperties empty for the query-only form.
    virtual std::unique_ptr<DeviceWatcher> createWatcher(const QString &aqsFilter,
                                                         const QStringList &additionalProperties,
                                                         DeviceInformationKind kind) = 0;
    // At quitting, after the pages are gone: closes every link the backend opened, waiting at most
    // `budget` (running the event loop meanwhile). Links of other programs are left alone.
    virtual void closeLinks(std::chrono::milliseconds budget) { (void)budget; }
};

// The process has one backend at a time: the application installs BlueZ, tests install a fake.
void setBluetoothBackend(std::shared_ptr<BluetoothBackend> backend);
BluetoothBackend &bluetoothBackend(); // throws PlatformError when none is installed

} // namespace Quenvale::Platform
