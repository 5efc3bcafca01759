#pragma once

// Device enumeration, LE devices and pairing behind one interface, so that the pages and the view
// model do not depend on the Bluetooth stack underneath.
// Backends: BlueZ over D-Bus (bluez/) and the in-memory fakes (tests/fakes/).

#include "Gatt.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Quenvale::Platform {

// The values are single bits, so several kinds fit into one value: ConfirmOnly with
// ConfirmPinMatch is 1 + 8 = 9. An enum class has no built-in | operator, so combining them needs
// a cast or an operator of its own.
enum class DevicePairingKinds { None = 0, ConfirmOnly = 1, DisplayPin = 2, ProvidePin = 4, ConfirmPinMatch = 8 };

enum class DevicePairingResultStatus {
    Paired = 0,
    NotReadyToPair = 1,
    NotPaired = 2,
    AlreadyPaired = 3,
    ConnectionRejected = 4,
    TooManyConnections = 5,
    HardwareFailure = 6,
    AuthenticationTimeout = 7,
    AuthenticationNotAllowed = 8,
    AuthenticationFailure = 9,
    NoSupportedProfiles = 10,
    ProtectionLevelCouldNotBeMet = 11,
    AccessDenied = 12,
    InvalidCeremonyData = 13,
    PairingCanceled = 14,
    OperationAlreadyInProgress = 15,
    RequiredHandlerNotRegistered = 16,
    RejectedByHandler = 17,
    RemoteDeviceHasAssociation = 18,
    Failed = 19,
};

enum class DeviceInformationKind {
    Unknown = 0,
    DeviceInterface = 1,
    DeviceContainer = 2,
    Device = 3,
    DeviceInterfaceClass = 4,
    AssociationEndpoint = 5,
    AssociationEndpointContainer = 6,
    AssociationEndpointService = 7,
};

struct DevicePairingResult
{
    // Starts as Failed because Paired is 0: a zero-initialised status would read as success.
    DevicePairingResultStatus Status = DevicePairingResultStatus::Failed;
};

// Handed to PairingRequested handlers; the pairing is refused unless a handler accepts it
// before returning.
class DevicePairingRequestedEventArgs
{
public:
    explicit DevicePairingRequestedEventArgs(DevicePairingKinds kind, QString pin = QString())
        : m_kind(kind), m_pin(std::move(pin)) {}

    DevicePairingKinds PairingKind() const { return m_kind; }
    QString Pin() const { return m_pin; }
    // Acceptance cannot be withdrawn. With several handlers connected, one call is enough.
    void Accept() { m_accepted = true; }
    bool accepted() const { return m_accepted; }

private:
    DevicePairingKinds m_kind;
    QString m_pin;
    bool m_accepted = false;
};

class DeviceInformationCustomPairing : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Connect the PairingRequested handler before calling this, since a Qt signal is not repeated
    // for later connections.
    virtual QCoro::Task<DevicePairingResult> PairAsync(DevicePairingKinds pairingKindsSupported) = 0;

Q_SIGNALS:
    // Raised synchronously; a handler calls args->Accept() to accept.
    void PairingRequested(Quenvale::Platform::DeviceInformationCustomPairing *sender,
                          Quenvale::Platform::DevicePairingRequestedEventArgs *args);
};

// The pairing state as the record was made; it is not updated afterwards.
class DeviceInformationPairing
{
public:
    virtual ~DeviceInformationPairing() = default;
    virtual bool CanPair() const = 0;
    virtual bool IsPaired() const = 0;
    virtual DeviceInformationCustomPairing *Custom() = 0;
};

// Declared ahead because CreateWatcher returns a pointer to it before the class is defined.
class DeviceWatcher;

// Whether the machine can discover devices at all, as a watcher of Bluetooth LE endpoints sees it.
enum class BluetoothAvailability {
    Available = 0,
    ServiceMissing = 1, // no Bluetooth service (bluetoothd) is running
    NoAdapter = 2,
    AdapterOff = 3,
};

class DeviceInformation
{
public:
    DeviceInformation(QString id, QString name, std::shared_ptr<DeviceInformationPairing> pairing)
        : m_id(std::move(id)), m_name(std::move(name)), m_pairing(std::move(pairing)) {}
    virtual ~DeviceInformation() = default;

    QString Id() const { return m_id; }
    QString Name() const { return m_name; }
    // The pointer is lent: it stays valid while a shared owner of the pairing exists, and is null
    // if the record was built without one.
    DeviceInformationPairing *Pairing() const { return m_pairing.get(); }

    static std::unique_ptr<DeviceWatcher> CreateWatcher(const QString &aqsFilter);
    static std::unique_ptr<DeviceWatcher> CreateWatcher(const QString &aqsFilter,
                                                        const QStringList &additionalProperties,
                                                        DeviceInformationKind kind);

private:
    QString m_id;
    QString m_name;
    std::shared_ptr<DeviceInformationPairing> m_pairing;
};

using DeviceInformationPtr = std::shared_ptr<DeviceInformation>;

// Carries only the identifier, so a listener to Removed has to match it against the Id of the
// records it kept.
class DeviceInformationUpdate
{
public:
    explicit DeviceInformationUpdate(QString id) : m_id(std::move(id)) {}
    QString Id() const { return m_id; }

private:
    QString m_id;
};

class DeviceWatcher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Only a watcher of the machine's own radio can say otherwise; a watcher that is unavailable
    // keeps watching and starts discovering by itself once it can.
    virtual BluetoothAvailability Availability() const { return BluetoothAvailability::Available; }

Q_SIGNALS:
    void Added(Quenvale::Platform::DeviceWatcher *sender, Quenvale::Platform::DeviceInformationPtr args);
    void Removed(Quenvale::Platform::DeviceWatcher *sender, Quenvale::Platform::DeviceInformationUpdate args);
    void AvailabilityChanged(Quenvale::Platform::DeviceWatcher *sender, Quenvale::Platform::BluetoothAvailability availability);
};

class BluetoothLEDevice
{
public:
    virtual ~BluetoothLEDevice() = default;

    virtual QString DeviceId() const = 0;
    virtual QString Name() const = 0;
    // A Bluetooth address has 48 bits and so fits into this integer.
    virtual quint64 BluetoothAddress() const = 0;
    virtual QCoro::Task<GattDeviceServicesResult> GetGattServicesAsync() = 0;

    // Called on the event-loop thread each time an open link to the device drops, and when the
    // Bluetooth service itself goes away, until replaced; an empty function stops the calls. A
    // backend that cannot tell never calls it.
    virtual void SetConnectionLostHandler(std::function<void()> handler) { (void)handler; }

    // None for an unknown identifier.
    static QCoro::Task<std::shared_ptr<BluetoothLEDevice>> FromIdAsync(QString deviceId);
};

using BluetoothLEDevicePtr = std::shared_ptr<BluetoothLEDevice>;

} // namespace Quenvale::Platform

// Registers the signal argument types with Qt's meta-type system, which queued connections and
// QVariant need. The macro has to stand outside the namespace.
Q_DECLARE_METATYPE(Quenvale::Platform::DeviceInformationPtr)
Q_DECLARE_METATYPE(Quenvale::Platform::DeviceInformationUpdate)
