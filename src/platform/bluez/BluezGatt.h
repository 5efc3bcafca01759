#pragma once

// GATT services and characteristics over org.bluez.GattService1 / GattCharacteristic1.

#include "BluezContext.h"

#include "platform/Gatt.h"

#include <QPointer>

class QSocketNotifier;

namespace Quenvale::Platform::Bluez {

class BluezCharacteristic : public GattCharacteristic, public std::enable_shared_from_this<BluezCharacteristic>
{
    Q_OBJECT
public:
    BluezCharacteristic(ContextPtr ctx, QString path, QUuid uuid, QString devicePath);
    ~BluezCharacteristic() override;

    QUuid Uuid() const override { return m_uuid; }
    QString path() const { return m_path; }

    QCoro::Task<GattCommunicationStatus>
    WriteClientCharacteristicConfigurationDescriptorAsync(GattClientCharacteristicConfigurationDescriptorValue value) override;
    QCoro::Task<GattReadResult> ReadValueAsync(BluetoothCacheMode cacheMode) override;
    QCoro::Task<GattCommunicationStatus> WriteValueAsync(QByteArray value, GattWriteOption option) override;

    // A Value change that bluetoothd signalled for this characteristic.
    void valueSignalled(const QByteArray &value);
    // Whether notifications come through an acquired socket right now.
    bool acquired() const { return m_fd >= 0; }

private:
    QCoro::Task<GattCommunicationStatus> startNotifications(quint64 session);
    QCoro::Task<GattCommunicationStatus> stopNotifications();
    bool acquire(const QDBusMessage &reply);
    void readSocket();
    void rearmWhenResolved();
    void closeSocket();

    ContextPtr m_ctx;
    QString m_path;
    QUuid m_uuid;
    QString m_devicePath;
    // Notifications are raised while this is on: from before StartNotify is sent (the first
    // values may come before its reply) until StopNotify is.
    bool m_notifyOn = false;
    bool m_viaSignals = false; // a StartNotify session was asked for
    bool m_rearm = false;      // an acquired session ended with the link
    quint64 m_session = 0;
    int m_fd = -1;
    quint16 m_mtu = 0;
    QSocketNotifier *m_notifier = nullptr;
    std::unique_ptr<LinkLease> m_lease;
};

class BluezService : public GattDeviceService
{
public:
    BluezService(ContextPtr ctx, QString path, QUuid uuid, QString deviceId);

    QUuid Uuid() const override { return m_uuid; }
    QString DeviceId() const override { return m_deviceId; }
    QString path() const { return m_path; }

    QCoro::Task<GattCharacteristicsResult> GetCharacteristicsForUuidAsync(QUuid characteristicUuid) override;

private:
    ContextPtr m_ctx;
    QString m_path;
    QUuid m_uuid;
    QString m_deviceId;
    std::unique_ptr<LinkLease> m_lease;
};

} // namespace Quenvale::Platform::Bluez
