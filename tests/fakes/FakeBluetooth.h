#pragma once

// In-memory Bluetooth backend: LE devices with GATT services, services that open by identifier,
// device watchers that a test drives, and pairing whose outcome a test sets. Every open can be
// made to yield none, fail or take its time, so a test can act while it is pending.

#include "fakes/FakeGatt.h"
#include "platform/BluetoothBackend.h"
#include "platform/Devices.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace Quenvale::Fakes {

class FakeCustomPairing : public Platform::DeviceInformationCustomPairing
{
    Q_OBJECT
public:
    using DeviceInformationCustomPairing::DeviceInformationCustomPairing;

    // Raises PairingRequested (confirm-only, no PIN) when raiseRequest is set; a request that no
    // handler accepted ends as RejectedByHandler, otherwise the pairing ends with `result`.
    QCoro::Task<Platform::DevicePairingResult> PairAsync(Platform::DevicePairingKinds pairingKindsSupported) override;

    Platform::DevicePairingResultStatus result = Platform::DevicePairingResultStatus::Paired;
    bool raiseRequest = true;
    Platform::DevicePairingKinds requestKind = Platform::DevicePairingKinds::ConfirmOnly;
    std::chrono::milliseconds delay{0};
    // Whether the pairing ends paired: set by a pairing that ended Paired.
    bool paired = false;
    QList<Platform::DevicePairingKinds> pairCalls;
};

class FakePairing : public Platform::DeviceInformationPairing
{
public:
    FakePairing(bool canPair = true, bool isPaired = false) : canPair(canPair), isPaired(isPaired) {}

    bool CanPair() const override { return canPair; }
    bool IsPaired() const override { return isPaired; }
    Platform::DeviceInformationCustomPairing *Custom() override { return &custom; }

    bool canPair;
    bool isPaired;
    FakeCustomPairing custom;
};

class FakeBluetoothLEDevice : public Platform::BluetoothLEDevice
{
public:
    FakeBluetoothLEDevice(QString id, QString name, quint64 address) : m_id(std::move(id)), m_name(std::move(name)), m_address(address) {}

    QString DeviceId() const override { return m_id; }
    QString Name() const override { return m_name; }
    quint64 BluetoothAddress() const override { return m_address; }
    QCoro::Task<Platform::GattDeviceServicesResult> GetGattServicesAsync() override;
    void SetConnectionLostHandler(std::function<void()> handler) override { m_connectionLost = std::move(handler); }

    // The relay drops the link.
    void dropLink() const
    {
        if (m_connectionLost)
            m_connectionLost();
    }
    bool hasConnectionLostHandler() const { return bool(m_connectionLost); }

    QList<Platform::GattDeviceServicePtr> services;
    Platform::GattCommunicationStatus servicesStatus = Platform::GattCommunicationStatus::Success;
    bool failServices = false;

private:
    QString m_id;
    QString m_name;
    quint64 m_address;
    std::function<void()> m_connectionLost;
};

using FakeBluetoothLEDevicePtr = std::shared_ptr<FakeBluetoothLEDevice>;

class FakeDeviceWatcher : public Platform::DeviceWatcher
{
    Q_OBJECT
public:
    FakeDeviceWatcher(QString query, QStringList additionalProperties, Platform::DeviceInformationKind kind)
        : query(std::move(query)), additionalProperties(std::move(additionalProperties)), kind(kind) {}

    void Start() override { ++startCount; started = true; }
    void Stop() override { ++stopCount; started = false; }

    // Raise the watcher's events as the platform would.
    void raiseAdded(Platform::DeviceInformationPtr info) { Q_EMIT Added(this, std::move(info)); }
    void raiseAdded(const QString &id, const QString &name = QString(),
                    std::shared_ptr<Platform::DeviceInformationPairing> pairing = nullptr);
    void raiseRemoved(const QString &id) { Q_EMIT Removed(this, Platform::DeviceInformationUpdate(id)); }
    Platform::BluetoothAvailability Availability() const override { return availability; }
    void raiseAvailability(Platform::BluetoothAvailability a)
    {
        availability = a;
        Q_EMIT AvailabilityChanged(this, a);
    }
    Platform::BluetoothAvailability availability = Platform::BluetoothAvailability::Available;

    const QString query;
    const QStringList additionalProperties;
    const Platform::DeviceInformationKind kind;
    bool started = false;
    int startCount = 0;
    int stopCount = 0;
};

// How an open by identifier ends.
enum class FakeOpen { Normal, None, Fail };

class FakeBluetoothBackend : public Platform::BluetoothBackend
{
public:
    QCoro::Task<Platform::BluetoothLEDevicePtr> leDeviceFromId(QString deviceId) override;
    QCoro::Task<Platform::GattDeviceServicePtr> gattServiceFromId(QString deviceId) override;
    std::unique_ptr<Platform::DeviceWatcher> createWatcher(const QString &aqsFilter, const QStringList &additionalProperties,
                                                           Platform::DeviceInformationKind kind) override;

    FakeBluetoothLEDevicePtr addLEDevice(const QString &id, const QString &name, quint64 address);
    // A service that GattDeviceService::FromIdAsync opens under the interface identifier.
    void addService(const QString &serviceId, Platform::GattDeviceServicePtr service) { servicesById[serviceId] = std::move(service); }
    // A new fake service of the given UUID, opened under serviceId.
    FakeGattDeviceServicePtr addService(const QString &serviceId, const QString &uuid, const QString &deviceId = QStringLiteral("fake-device"));

    // The watcher made last (none when it was destroyed or never made).
    FakeDeviceWatcher *lastWatcher() const { return watchers.isEmpty() ? nullptr : watchers.last().data(); }

    QMap<QString, FakeBluetoothLEDevicePtr> leDevices;
    QMap<QString, Platform::GattDeviceServicePtr> servicesById;
    // Watchers in order of creation, with the queries they were made with.
    QList<QPointer<FakeDeviceWatcher>> watchers;
    QStringList watcherQueries;
    QStringList leOpenCalls;
    QStringList serviceOpenCalls;

    FakeOpen leOpen = FakeOpen::Normal;
    std::chrono::milliseconds leOpenDelay{0};
    FakeOpen serviceOpen = FakeOpen::Normal;
    std::chrono::milliseconds serviceOpenDelay{0};
    // Service identifiers whose open fails whatever serviceOpen says.
    QSet<QString> failingServiceIds;
};

// Installs a new fake backend and returns it.
std::shared_ptr<FakeBluetoothBackend> installFakeBluetooth();

} // namespace Quenvale::Fakes
