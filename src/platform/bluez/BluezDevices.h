#pragma once

// LE devices, pairing with a confirm-only agent, and the two device watchers.

#include "BluezContext.h"

#include "platform/Devices.h"

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QPointer>
#include <QSet>

#include <vector>

namespace Quenvale::Platform::Bluez {

class BluezLEDevice : public BluetoothLEDevice
{
public:
    BluezLEDevice(ContextPtr ctx, QString id, QString path);

    QString DeviceId() const override { return m_id; }
    QString Name() const override { return m_name; }
    quint64 BluetoothAddress() const override { return m_address; }
    QCoro::Task<GattDeviceServicesResult> GetGattServicesAsync() override;
    void SetConnectionLostHandler(std::function<void()> handler) override;

private:
    bool isConnected() const;

    ContextPtr m_ctx;
    // Receives the device's changes while a handler is set.
    std::unique_ptr<QObject> m_watch;
    bool m_connected = false;
    QString m_id;
    QString m_path;
    QString m_name;
    quint64 m_address = 0;
    std::unique_ptr<LinkLease> m_lease;
};

class BluezCustomPairing;

// Exported on our bus connection for the length of one pairing. It answers only bluetoothd and
// only about the device being paired; it confirms through the pairing's PairingRequested and
// refuses every request that needs a PIN or passkey.
class PairingAgent : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.Agent1")
public:
    PairingAgent(BluezCustomPairing *pairing, QString devicePath);

    bool refused() const { return m_refused; }

public Q_SLOTS:
    void Release();
    void Cancel();
    QString RequestPinCode(const QDBusObjectPath &device);
    void DisplayPinCode(const QDBusObjectPath &device, const QString &pincode);
    uint RequestPasskey(const QDBusObjectPath &device);
    void DisplayPasskey(const QDBusObjectPath &device, uint passkey, ushort entered);
    void RequestConfirmation(const QDBusObjectPath &device, uint passkey);
    void RequestAuthorization(const QDBusObjectPath &device);
    void AuthorizeService(const QDBusObjectPath &device, const QString &uuid);

private:
    bool fromBluetoothd();
    void refuse(const QString &why);
    void confirm(const QDBusObjectPath &device, const QString &pin);

    QPointer<BluezCustomPairing> m_pairing;
    QString m_devicePath;
    bool m_refused = false;
};

class BluezCustomPairing : public DeviceInformationCustomPairing
{
    Q_OBJECT
public:
    BluezCustomPairing(ContextPtr ctx, QString deviceId);
    QCoro::Task<DevicePairingResult> PairAsync(DevicePairingKinds pairingKindsSupported) override;

private:
    ContextPtr m_ctx;
    QString m_deviceId;
};

class BluezPairing : public DeviceInformationPairing
{
public:
    BluezPairing(ContextPtr ctx, QString deviceId, bool paired);
    bool CanPair() const override { return !m_paired; }
    bool IsPaired() const override { return m_paired; }
    DeviceInformationCustomPairing *Custom() override { return &m_custom; }

private:
    bool m_paired;
    BluezCustomPairing m_custom;
};

// Bluetooth LE association endpoints: every device object bluetoothd has, while LE discovery runs.
// Without bluetoothd, without an adapter or with the adapter off it says so (Availability), and
// starts discovering by itself as soon as it can.
class LeEndpointWatcher : public DeviceWatcher
{
    Q_OBJECT
public:
    explicit LeEndpointWatcher(ContextPtr ctx);
    ~LeEndpointWatcher() override;
    void Start() override;
    void Stop() override;
    BluetoothAvailability Availability() const override { return m_availability; }

private:
    static QCoro::Task<> startDiscovery(QPointer<LeEndpointWatcher> self, ContextPtr ctx, quint64 generation);
    // Something that may let discovery start (again) happened.
    void retry();
    void setAvailability(BluetoothAvailability availability, const QString &why);
    void report(const QString &devicePath);
    void onAdded(const QString &path, const QStringList &interfaces);
    void onRemoved(const QString &path, const QStringList &interfaces);

    ContextPtr m_ctx;
    bool m_started = false;
    quint64 m_generation = 0;
    QHash<QString, QString> m_reported; // device path -> identifier handed out
    QString m_discoveringAdapter;
    bool m_starting = false;
    bool m_retry = false;
    BluetoothAvailability m_availability = BluetoothAvailability::Available;
};

// The GATT services of the device with one Bluetooth address, present and appearing later.
class ServiceWatcher : public DeviceWatcher
{
    Q_OBJECT
public:
    ServiceWatcher(ContextPtr ctx, quint64 address);
    ~ServiceWatcher() override;
    void Start() override;
    void Stop() override;

private:
    static QCoro::Task<> run(QPointer<ServiceWatcher> self, ContextPtr ctx, quint64 generation);
    void report(const QString &servicePath);
    bool complete(const QString &devicePath) const;
    void onAdded(const QString &path, const QStringList &interfaces);
    void onRemoved(const QString &path, const QStringList &interfaces);
    void onDeviceChanged(const QString &devicePath);

    ContextPtr m_ctx;
    quint64 m_address;
    bool m_started = false;
    quint64 m_generation = 0;
    QSet<QString> m_reported;
    // The watcher connects the device to learn its services, and keeps the link while it runs.
    std::vector<std::unique_ptr<LinkLease>> m_leases;
};

} // namespace Quenvale::Platform::Bluez
