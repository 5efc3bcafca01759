#pragma once

// A mirror of bluetoothd's object tree, kept by GetManagedObjects and the InterfacesAdded,
// InterfacesRemoved and PropertiesChanged signals. One per backend: every lookup reads it
// instead of asking the bus.

#include <QDBusConnection>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>

class QDBusMessage;
class QDBusServiceWatcher;

namespace Quenvale::Platform::Bluez {

class ObjectCache : public QObject
{
    Q_OBJECT
public:
    using Interfaces = QHash<QString, QVariantMap>;

    explicit ObjectCache(QDBusConnection bus, QObject *parent = nullptr);

    // Loads the tree when it is not loaded yet; false when bluetoothd did not answer in time.
    QCoro::Task<bool> ready(std::chrono::milliseconds timeout);
    bool isLoaded() const { return m_loaded; }

    // Ordered by path, so parents come before their children and adapters before devices.
    const QMap<QString, Interfaces> &objects() const { return m_objects; }
    bool has(const QString &path, const QString &interface) const;
    QVariantMap properties(const QString &path, const QString &interface) const;
    QVariant property(const QString &path, const QString &interface, const QString &name) const;
    QStringList pathsWith(const QString &interface) const;

Q_SIGNALS:
    void interfacesAdded(const QString &path, const QStringList &interfaces);
    void interfacesRemoved(const QString &path, const QStringList &interfaces);
    void propertiesChanged(const QString &path, const QString &interface, const QVariantMap &changed,
                           const QStringList &invalidated);
    void loadFinished(bool ok);

private Q_SLOTS:
    void onInterfacesAdded(const QDBusMessage &message);
    void onInterfacesRemoved(const QDBusMessage &message);
    void onPropertiesChanged(const QDBusMessage &message);
    void onOwnerChanged(const QString &service, const QString &oldOwner, const QString &newOwner);

private:
    void startLoad();
    void dropAll();

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_ownerWatcher = nullptr;
    QMap<QString, Interfaces> m_objects;
    bool m_loaded = false;
    bool m_loading = false;
    quint64 m_generation = 0;
};

} // namespace Quenvale::Platform::Bluez
