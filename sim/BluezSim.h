// bluetoothd as seen over D-Bus: one adapter, the devices in range, their GATT objects, agents,
// discovery, pairing, and a small control interface for tests. BluezSim dispatches each call; its
// parts live in one BluezSim*.cpp file each, as grouped below.
#pragma once

#include "Relay.h"
#include "Scene.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QLoggingCategory>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace Quenvale::Sim {

// Every call the simulator answers and every error it gives, for whoever debugs a client against it
// (QT_LOGGING_RULES="quenvale.sim.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcSim)

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;
using ManufacturerData = QMap<quint16, QDBusVariant>;

// Device below stores a BluezSim reference, so the name has to be known before the full class,
// which in turn uses Device.
class BluezSim;

struct Characteristic {
    QString path;
    QString uuid;
    QString servicePath;
    QStringList flags;
    bool notifies = false;
    bool writable = false;
    Channel channel = Channel::Data;
    bool relayChannel = false; // bound to the relay behaviour
    QString descPath;
    QSet<QString> sessions; // D-Bus clients with a StartNotify session
    int acquiredFd = -1;
    QString acquiredOwner;
    QSocketNotifier *acquiredRead = nullptr;
};

struct Service {
    QString path;
    QString uuid;
};

class Device : public QObject, public NotifySink
{
    Q_OBJECT
public:
    Device(BluezSim &sim, DeviceConfig cfg, QString path);
    // A false result matters just when mayDefer is true: Relay::pump then keeps the value and
    // sends nothing more until Relay::sinkReady. With mayDefer false the relay ignores the result,
    // so a refused value would be lost.
    bool notify(Channel ch, const QByteArray &value, bool mayDefer) override;

    BluezSim &sim;
    DeviceConfig cfg;
    QString path;
    bool exported = false;
    bool connected = false;
    bool connecting = false;
    bool paired = false;
    bool trusted = false;
    bool blocked = false;
    bool resolved = false;
    bool gattExported = false;
    bool pairing = false;
    qint16 rssi = 0;
    quint32 rssiTick = 0;
    QString alias;
    QList<Service> services;
    std::vector<Characteristic> chrcs;
    std::unique_ptr<Relay> relay;
    QTimer appearTimer;
    QTimer rssiTimer;
    QTimer temporaryTimer;
    QTimer connectTimer;
    QTimer resolveTimer;
    QTimer pairTimer;
    QList<QDBusMessage> pendingConnects;
    QDBusMessage pendingPair;
    QString pairAgentOwner;
    QString pairAgentPath;
    QPointer<QDBusPendingCallWatcher> agentCall;
    quint64 notifications = 0;
    quint64 dropped = 0; // values a full acquired socket did not take
    QString connectingFor; // the client whose Connect or Pair brings the link up
    QString connectedBy;   // the client whose Connect or Pair brought the link up
};

class BluezSim : public QDBusVirtualObject
{
    Q_OBJECT
public:
    BluezSim(QDBusConnection connection, SimSettings settings, QObject *parent = nullptr);
    ~BluezSim() override;

    // Exports the tree and takes the names; false with `error` when the bus refuses.
    bool start(QString &error);

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

    // Used by Device.
    bool sendValue(Device &d, Characteristic &c, const QByteArray &value, bool mayDefer);

signals:
    void quitRequested();

private:
    // The map iterates its interfaces sorted by name, so a separate list is needed to hold them in
    // another sequence. Both have to name the same interfaces.
    struct Object {
        QStringList order;
        QMap<QString, QVariantMap> ifaces;
    };
    struct Agent {
        QString owner;
        QString path;
        QString capability;
    };

    // The object store, its signals and replies; ObjectManager, Properties, Introspectable
    // (BluezSimObjects.cpp).
    void exportObject(const QString &path, const QList<QPair<QString, QVariantMap>> &ifaces);
    void unexportObject(const QString &path);
    void setProp(const QString &path, const QString &iface, const QString &name, const QVariant &value,
                 bool always = false);
    void setProps(const QString &path, const QString &iface, const QVariantMap &changes);
    void invalidateProp(const QString &path, const QString &iface, const QString &name);
    QVariant prop(const QString &path, const QString &iface, const QString &name) const;
    void emitSignal(const QString &path, const QString &iface, const QString &member, const QVariantList &args);
    void reply(const QDBusMessage &call, const QVariantList &args = {});
    void replyError(const QDBusMessage &call, const QString &name, const QString &text);
    void handleObjectManager(const QDBusMessage &m);
    bool handleProperties(const QDBusMessage &m);
    bool setWritable(const QDBusMessage &m, const QString &path, const QString &iface, const QString &name,
                     const QVariant &value);
    bool handleIntrospect(const QDBusMessage &m);
    QString introspectXml(const QString &path) const;

    // Dispatch and the clients on the bus (BluezSim.cpp).
    void unknownMethod(const QDBusMessage &m, const QString &iface);
    Device *findDevice(const QString &key);
    Device *deviceForPath(const QString &path, Characteristic **chrc, bool *descriptor);
    void watchClient(const QString &owner);
    void clientGone(const QString &owner);

    // The adapter and discovery (BluezSimAdapter.cpp).
    void exportAdapter();
    void handleAdapter(const QDBusMessage &m);
    bool deviceMatchesFilters(const Device &d) const;
    void discoveryStarted();
    void discoveryStopped();
    void scheduleAppear(Device &d);
    void appear(Device &d);
    void setPowered(bool on);
    void endLinksAndDiscovery();
    void setAdapterPresent(bool present);

    // Devices: their objects, links and GATT objects (BluezSimDevice.cpp).
    QStringList deviceUuids(const Device &d) const;
    QVariantMap deviceProps(const Device &d) const;
    void exportDevice(Device &d);
    void unexportDeviceObjects(Device &d);
    void removeDevice(Device &d);
    void handleDevice(Device &d, const QDBusMessage &m);
    void connectDevice(Device &d);
    void linkUp(Device &d);
    void resolveServices(Device &d);
    void linkDown(Device &d, const QDBusMessage *disconnectCall = nullptr);
    void exportGatt(Device &d);
    void setInRange(Device &d, bool inRange);

    // Agents, profiles and pairing (BluezSimAgents.cpp).
    void handleAgentManager(const QDBusMessage &m);
    void handleProfileManager(const QDBusMessage &m);
    void startPair(Device &d, const QDBusMessage &m);
    void pairingStep(Device &d);
    void sendAgentCancel(Device &d);
    void finishPair(Device &d, const QString &errorName, const QString &errorText);

    // GATT characteristics and descriptors, one function per method (BluezSimGatt.cpp).
    void updateNotifying(Device &d, Characteristic &c);
    void handleCharacteristic(Device &d, Characteristic &c, const QDBusMessage &m);
    void startNotify(Device &d, Characteristic &c, const QDBusMessage &m);
    void stopNotify(Device &d, Characteristic &c, const QDBusMessage &m);
    void readCharacteristic(Device &d, Characteristic &c, const QDBusMessage &m);
    void writeCharacteristic(Device &d, Characteristic &c, const QDBusMessage &m);
    void acquireSocket(Device &d, Characteristic &c, const QDBusMessage &m, bool notify);
    void releaseAcquired(Device &d, Characteristic &c);
    void handleDescriptor(Device &d, Characteristic &c, const QDBusMessage &m);
    void sendProbe();

    // The control interface (BluezSimControl.cpp).
    void handleControl(const QDBusMessage &m);

    QDBusConnection m_conn;
    SimSettings m_settings;
    std::map<QString, Object> m_objects;
    std::vector<std::unique_ptr<Device>> m_devices;
    QString m_adapterPath = QStringLiteral("/org/bluez/hci0");
    bool m_powered = true;
    bool m_adapterPresent = true;
    QMap<QString, QVariantMap> m_filters; // per client, set by SetDiscoveryFilter
    QSet<QString> m_discoverers;
    QMap<QString, Agent> m_agents; // by owner
    QString m_defaultAgent;        // owner
    QSet<QString> m_watched;
    QDBusServiceWatcher *m_watcher = nullptr;
    QSet<QString> m_profiles;
    // Flow control for archive bursts over the bus: a round trip to the bus daemon every so many
    // signals bounds what waits in our own queue.
    int m_sinceProbe = 0;
    int m_probesInFlight = 0;
    quint64 m_signalsSent = 0;
    quint64 m_valuesSent = 0;
};

} // namespace Quenvale::Sim
