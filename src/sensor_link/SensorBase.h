#pragma once

// One object per GATT characteristic of the relay: notifications on and off, writes without
// response, and a DataReceived signal per notification carrying a fresh copy of its bytes.
//
// Conventions of this library: a property P is a getter P() and, when writable, a setter SetP();
// a public field is a public data member.

#include "platform/Gatt.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace Quenvale::Code {

class DataReceivedEventArgs
{
public:
    DataReceivedEventArgs() = default;

    QByteArray Data() const { return m_data; }
    void SetData(QByteArray data) { m_data = std::move(data); }

private:
    QByteArray m_data;
};

class SensorBase : public QObject
{
    Q_OBJECT
public:
    SensorBase(Platform::GattDeviceServicePtr dataService, QString sensorDataUuid, QObject *parent = nullptr);
    ~SensorBase() override;

    // Looks the characteristic up, subscribes to its value changes and sets its client
    // configuration to Notify. Fails with PlatformError when the lookup or a platform call fails.
    virtual QCoro::Task<> EnableNotifications();
    // Looks the characteristic up again, drops the subscription made by EnableNotifications
    // (whichever characteristic object it was made on) and sets the configuration to None.
    virtual QCoro::Task<> DisableNotifications();
    // Switches notifications off when they are on, without waiting; a failure of that is
    // reported on the diagnostic output and goes no further.
    virtual void Dispose();

    // True from the start of EnableNotifications to the start of DisableNotifications.
    bool IsNotificationSupported() const { return isNotificationSupported; }

Q_SIGNALS:
    // One per notification, raised synchronously on the event-loop thread. Everything runs on
    // that one thread, so connecting and disconnecting need no lock or compare-and-swap; handlers
    // run in the order in which they were connected.
    void DataReceived(Quenvale::Code::SensorBase *sender, const Quenvale::Code::DataReceivedEventArgs &args);

protected:
    // With notifications on: the bytes last received (none if nothing came yet), no platform
    // call. Otherwise an uncached read of the device, which replaces them.
    QCoro::Task<std::optional<QByteArray>> ReadValue();
    // A write without response; yields 1 whatever status the platform reports.
    QCoro::Task<int> WriteValue(QByteArray value);

    Platform::GattDeviceServicePtr deviceService;
    QString sensorDataUuid;
    std::optional<QByteArray> data;
    bool isNotificationSupported = false;

private:
    void DataCharacteristic_ValueChanged(const QByteArray &characteristicValue);
    QCoro::Task<Platform::GattCharacteristicPtr> LookUpCharacteristic();

    Platform::GattCharacteristicPtr dataCharacteristic;
    // The subscription made by EnableNotifications, kept so that DisableNotifications can drop
    // it even when the platform hands out a new characteristic object at the next lookup.
    Platform::GattCharacteristicPtr subscribedCharacteristic;
    QMetaObject::Connection valueChangedConnection;
    // Counts EnableNotifications and DisableNotifications calls, so that one that resumes after a
    // later call has started leaves the later call's outcome in place.
    quint64 notificationGeneration = 0;
};

} // namespace Quenvale::Code
