// A D-Bus client of the simulated bluetoothd for tests: blocking calls and a log of the signals seen.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QVariantMap>

namespace Quenvale::SimTest {

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

struct Signal {
    QString path;
    QString interface; // for PropertiesChanged: the interface whose properties changed
    QString member;
    QVariantMap changed;
    QStringList invalidated;
    QStringList interfaces; // InterfacesAdded / Removed
    QString object;         // InterfacesAdded / Removed
};

class SimClient : public QObject
{
    Q_OBJECT
public:
    // Opens its own connection (a separate D-Bus client) to `address`.
    explicit SimClient(const QString &address, QObject *parent = nullptr);
    ~SimClient() override;

    QDBusConnection bus() const { return QDBusConnection(m_name); }
    QString uniqueName() const { return bus().baseService(); }
    QDBusMessage call(const QString &path, const QString &iface, const QString &method,
                      const QVariantList &args = {}, int timeoutMs = 20000) const;
    QVariant property(const QString &path, const QString &iface, const QString &name) const;
    ManagedObjects managedObjects() const;

    // The way a client of bluetoothd gets there: discovery until the device object exists,
    // Connect, then wait for ServicesResolved; each wait bounded by `timeoutMs`.
    static QString devicePath(const QString &address);
    bool discover(const QString &address, int timeoutMs = 20000);
    bool connectDevice(const QString &address, int timeoutMs = 20000);
    // The characteristic of that device with this UUID, looked up in the object tree.
    QString charPath(const QString &address, const QString &uuid) const;
    QDBusMessage writeValue(const QString &charPath, const QByteArray &value,
                            const QString &type = QStringLiteral("command")) const;

    QList<Signal> signalsSeen;
    // Values notified on one characteristic, in arrival order.
    QList<QByteArray> values(const QString &charPath) const;
    int count(const QString &member, const QString &path = {}) const;
    // Every call (and so property() and managedObjects()) returns with the signals the sim sent
    // before its reply already in signalsSeen; sync() is such a round trip and nothing else.
    void sync();

private slots:
    void onPropertiesChanged(const QDBusMessage &m);
    void onInterfacesAdded(const QDBusMessage &m);
    void onInterfacesRemoved(const QDBusMessage &m);

private:
    QString m_name;
};

QString errorName(const QDBusMessage &m);
QVariantMap toMap(const QVariant &v);

} // namespace Quenvale::SimTest
