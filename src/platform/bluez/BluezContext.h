#pragma once

// What every object of the BlueZ backend shares: the bus connection, the object mirror, the
// registry of characteristic objects, and the connection of devices.

#include "BluezBackend.h"
#include "ObjectCache.h"

#include <QDBusMessage>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <memory>

namespace Quenvale::Platform::Bluez {

// What the backend does with the machine's Bluetooth, for a user with a real adapter to read
// (QT_LOGGING_RULES="quenvale.bluez.debug=true" shows every link opened and closed).
Q_DECLARE_LOGGING_CATEGORY(lcBluez)

class BluezCharacteristic;
class BluezContext;
class BluezService;

// One use of a device's link by an object the backend handed out (a device, service or
// characteristic, a service watcher, a pairing). A link the backend opened itself is closed when
// its last use ends; a link that stood before the backend touched it is never closed by it.
class LinkLease
{
public:
    LinkLease(std::shared_ptr<BluezContext> ctx, QString devicePath);
    ~LinkLease();
    LinkLease(const LinkLease &) = delete;
    LinkLease &operator=(const LinkLease &) = delete;

private:
    std::shared_ptr<BluezContext> m_ctx;
    QString m_devicePath;
};

class BluezContext : public QObject, public std::enable_shared_from_this<BluezContext>
{
    Q_OBJECT
public:
    BluezContext(QDBusConnection bus, BluezOptions options);

    QDBusConnection bus;
    BluezOptions options;
    ObjectCache cache;
    // Quitting: no link is opened any more, and one that still comes up is closed at once.
    bool shuttingDown = false;

    QCoro::Task<bool> ready();

    // Lookups in the mirror.
    QString devicePathForId(const QString &id) const;
    QString idForDevice(const QString &devicePath) const;
    QString deviceName(const QString &devicePath) const;
    std::optional<quint64> deviceAddress(const QString &devicePath) const;
    QStringList servicesOf(const QString &devicePath) const;
    QString deviceOfService(const QString &servicePath) const;

    // One object per characteristic path while anyone holds it, so that unsubscribing through a
    // second lookup reaches the object the first one subscribed to.
    std::shared_ptr<BluezCharacteristic> characteristic(const QString &path);
    std::shared_ptr<BluezService> service(const QString &path);

    bool isResolved(const QString &devicePath) const;
    bool connecting(const QString &devicePath) const { return m_connecting.contains(devicePath); }
    QStringList connectingDevices() const { return m_connecting.values(); }
    void setConnecting(const QString &devicePath, bool on);
    // Notification sessions being armed again after a reconnection; a caller that connected
    // waits for them, so that a command sent next is not answered before the session is back.
    int arming(const QString &devicePath) const { return m_arming.value(devicePath); }
    void setArming(const QString &devicePath, bool on);

    // The use count of each device's link; the one place that decides when a link closes.
    std::unique_ptr<LinkLease> lease(const QString &devicePath);
    // Our Connect (or Pair) brought this device's link up.
    void linkOpened(const QString &devicePath);
    bool opened(const QString &devicePath) const { return m_links.value(devicePath).opened; }
    // Devices whose link the backend opened and that are still up (or being closed).
    QStringList openedLinks() const;
    // Closes the link when the backend opened it and nothing uses it; checked from the event loop,
    // so that an object handed from one holder to the next keeps the link.
    void closeWhenIdle(const QString &devicePath);
    // Closes the link the backend opened, in use or not (at quitting).
    void closeLink(const QString &devicePath);
    // Ends a connection attempt of ours that has not brought the link up yet (at quitting).
    void abandonAttempt(const QString &devicePath);

Q_SIGNALS:
    // A device's properties changed, it went away, or a connection attempt ended.
    void deviceChanged(const QString &devicePath);
    // A link the backend opened went down or was handed back.
    void linksChanged();

private:
    void onPropertiesChanged(const QString &path, const QString &interface, const QVariantMap &changed,
                             const QStringList &invalidated);
    void onInterfacesRemoved(const QString &path, const QStringList &interfaces);
    friend class LinkLease;
    void release(const QString &devicePath);
    void closeIfIdle(const QString &devicePath);
    void linkGone(const QString &devicePath);

    struct Link
    {
        int uses = 0;
        bool opened = false;  // brought up by our Connect or Pair
        bool closing = false; // our Disconnect is on its way
    };
    QHash<QString, Link> m_links;

    QHash<QString, std::weak_ptr<BluezCharacteristic>> m_characteristics;
    QHash<QString, std::weak_ptr<BluezService>> m_services;
    QSet<QString> m_connecting;
    QHash<QString, int> m_arming;
};

using ContextPtr = std::shared_ptr<BluezContext>;

// One method call to bluetoothd, bounded by timeoutMs (the default call timeout when negative).
QCoro::Task<QDBusMessage> callBluez(ContextPtr ctx, QString path, QString interface, QString method,
                                    QVariantList args = {}, int timeoutMs = -1);
inline bool isError(const QDBusMessage &reply) { return reply.type() != QDBusMessage::ReplyMessage; }

// Connects the device when it is not connected and waits until its services are resolved,
// within the connect timeout. Concurrent callers share one attempt.
QCoro::Task<bool> ensureConnected(ContextPtr ctx, QString devicePath);

} // namespace Quenvale::Platform::Bluez
