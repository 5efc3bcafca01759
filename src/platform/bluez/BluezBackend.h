#pragma once

// The platform's Bluetooth backend over BlueZ's D-Bus API. It speaks on the system bus (or
// whatever bus DBUS_SYSTEM_BUS_ADDRESS names) and keeps one mirror of bluetoothd's objects for
// every device, service, characteristic and watcher it hands out.
//
// Identifiers it hands out:
// - a device: "BluetoothLE#BluetoothLE" + adapter address + "-" + device address (lower-case,
//   with colons), stable as long as the adapter and device addresses are;
// - a GATT service: the service's D-Bus object path, valid while bluetoothd exports it.

#include "platform/BluetoothBackend.h"

#include <QDBusConnection>

#include <memory>

namespace Quenvale::Platform::Bluez {

struct BluezOptions
{
    int callTimeoutMs = 25000;    // any single D-Bus call
    int connectTimeoutMs = 30000; // Connect until ServicesResolved
    int pairTimeoutMs = 60000;    // Pair, the agent's calls included
    int writeRetries = 20;        // a write that BlueZ answers with InProgress is sent again
    int writeRetryDelayMs = 5;
    // Notifications of characteristics that offer it come through AcquireNotify's socket instead
    // of one D-Bus signal each; StartNotify is the fallback when BlueZ refuses. Off by default:
    // signals are queued by the bus however far the reader falls behind, while bluetoothd drops
    // values on a full socket, and signals already carry archive bursts far faster than a link.
    bool acquireNotify = false;
};

class BluezContext;

class BluezBackend : public BluetoothBackend
{
public:
    explicit BluezBackend(QDBusConnection bus = QDBusConnection::systemBus(), BluezOptions options = {});
    ~BluezBackend() override;

    QCoro::Task<BluetoothLEDevicePtr> leDeviceFromId(QString deviceId) override;
    QCoro::Task<GattDeviceServicePtr> gattServiceFromId(QString deviceId) override;
    std::unique_ptr<DeviceWatcher> createWatcher(const QString &aqsFilter, const QStringList &additionalProperties,
                                                 DeviceInformationKind kind) override;
    void closeLinks(std::chrono::milliseconds budget) override;

    // The bluetoothd mirror loaded; false when bluetoothd did not answer in time.
    QCoro::Task<bool> ready();

private:
    std::shared_ptr<BluezContext> m_context;
};

} // namespace Quenvale::Platform::Bluez
