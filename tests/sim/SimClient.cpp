/*
 * Wraps one private D-Bus connection as a blocking client of org.bluez that also keeps a log of
 * signals. The constructor opens the connection and hooks three signals; their slots turn each
 * message into a Signal and append it to signalsSeen, which values() and count() later search.
 * Requests go through call(), which delivers pending signals before it returns, so a test can make
 * a call and then read the log. Discovery, connecting and characteristic lookup are built from
 * those calls by polling the object tree and properties.
 */
#include "SimClient.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QTest>
#include <QUuid>

namespace Quenvale::SimTest {

// A nested a{sv} reaches a slot as a QDBusArgument that is not unpacked yet, on which
// QVariant::toMap() would give an empty map, so it is cast first. A value that is already a map
// takes the second return.
QVariantMap toMap(const QVariant &v)
{
    if (v.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return v.toMap();
}

// An empty result means the message is not an error, so callers test success with isEmpty().
QString errorName(const QDBusMessage &m)
{
    return m.type() == QDBusMessage::ErrorMessage ? m.errorName() : QString();
}

// Connection names are shared by the whole process, and connectToBus() hands back an existing
// connection for a name in use. The UUID in the name gives each client its own connection.
SimClient::SimClient(const QString &address, QObject *parent)
    : QObject(parent)
    , m_name(QStringLiteral("sim-client-") + QUuid::createUuid().toString(QUuid::Id128))
{
    // QtDBus needs both nested map types registered before it can convert them to and from D-Bus
    // form.
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ManagedObjects>();
    QDBusConnection c = QDBusConnection::connectToBus(address, m_name);
    const QString bluez = QStringLiteral("org.bluez");
    // The empty path matches any object, so property changes of devices and characteristics all
    // arrive here. The two ObjectManager signals are taken from the root object alone.
    c.connect(bluez, QString(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
              this, SLOT(onPropertiesChanged(QDBusMessage)));
    c.connect(bluez, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.ObjectManager"),
              QStringLiteral("InterfacesAdded"), this, SLOT(onInterfacesAdded(QDBusMessage)));
    c.connect(bluez, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.ObjectManager"),
              QStringLiteral("InterfacesRemoved"), this, SLOT(onInterfacesRemoved(QDBusMessage)));
}

SimClient::~SimClient()
{
    // The connection is torn down later on QtDBus's own thread; a signal hook still naming this
    // object then touches it after it is gone. Take the hooks away while it still exists.
    QDBusConnection c(m_name);
    const QString bluez = QStringLiteral("org.bluez");
    // The arguments have to repeat those of the constructor exactly, since QtDBus finds the hook
    // to remove by comparing them.
    c.disconnect(bluez, QString(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                 this, SLOT(onPropertiesChanged(QDBusMessage)));
    c.disconnect(bluez, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                 QStringLiteral("InterfacesAdded"), this, SLOT(onInterfacesAdded(QDBusMessage)));
    c.disconnect(bluez, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                 QStringLiteral("InterfacesRemoved"), this, SLOT(onInterfacesRemoved(QDBusMessage)));
    QDBusConnection::disconnectFromBus(m_name);
}

// BlockWithGui keeps the event loop running while it waits, so slots and timers of the caller can
// run inside this const method. A timeout comes back as an error message like any other failure.
// The final flush covers this object alone: another receiver on the same connection gets its
// queued signals from the event loop.
QDBusMessage SimClient::call(const QString &path, const QString &iface, const QString &method,
                             const QVariantList &args, int timeoutMs) const
{
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), path, iface, method);
    m.setArguments(args);
    const QDBusMessage r = bus().call(m, QDBus::BlockWithGui, timeoutMs);
    // The sim sends in order, so what it signalled before this reply has been received already but
    // may still wait in the event queue: deliver it, so signalsSeen is never behind a reply.
    QCoreApplication::sendPostedEvents(const_cast<SimClient *>(this), QEvent::MetaCall);
    return r;
}

// Any failure gives an invalid QVariant, which toBool() reads as false; use call() directly where
// the error matters.
QVariant SimClient::property(const QString &path, const QString &iface, const QString &name) const
{
    const QDBusMessage r = call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                {iface, name});
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return {};
    QVariant v = r.arguments().first().value<QDBusVariant>().variant();
    // String lists and byte arrays that are still packed are converted here, so toStringList() and
    // toByteArray() work on the result. Other packed types are returned as the QDBusArgument.
    if (v.canConvert<QDBusArgument>()) {
        const QDBusArgument a = v.value<QDBusArgument>();
        if (a.currentSignature() == u"as")
            return qdbus_cast<QStringList>(a);
        if (a.currentSignature() == u"ay")
            return qdbus_cast<QByteArray>(a);
    }
    return v;
}

// A failed call and an empty tree both give an empty map, so polling callers simply try again.
ManagedObjects SimClient::managedObjects() const
{
    const QDBusMessage r = call(QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                QStringLiteral("GetManagedObjects"));
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return {};
    return qdbus_cast<ManagedObjects>(r.arguments().first().value<QDBusArgument>());
}

// For example, c4:7f:51:00:04:17 becomes /org/bluez/hci0/dev_C4_7F_51_00_04_17.
QString SimClient::devicePath(const QString &address)
{
    return QStringLiteral("/org/bluez/hci0/dev_") + QString(address).toUpper().replace(u':', u'_');
}

bool SimClient::discover(const QString &address, int timeoutMs)
{
    const QDBusObjectPath dev(devicePath(address));
    // A device already in the tree needs no discovery, and none is started.
    if (managedObjects().contains(dev))
        return true;
    const QDBusMessage r = call(QStringLiteral("/org/bluez/hci0"), QStringLiteral("org.bluez.Adapter1"),
                                QStringLiteral("StartDiscovery"));
    // InProgress means discovery is already running, which serves as well; other errors end the
    // attempt.
    if (r.type() == QDBusMessage::ErrorMessage && r.errorName() != u"org.bluez.Error.InProgress")
        return false;
    QDeadlineTimer dl(timeoutMs);
    while (!dl.hasExpired() && !managedObjects().contains(dev))
        QTest::qWait(20);
    // The tree is read once more because the device may have appeared during the last wait before
    // the deadline.
    return managedObjects().contains(dev);
}

// The timeout applies afresh to discovery, to Connect and to the wait for services, so the whole
// may take about three times timeoutMs.
bool SimClient::connectDevice(const QString &address, int timeoutMs)
{
    if (!discover(address, timeoutMs))
        return false;
    const QString dev = devicePath(address);
    if (call(dev, QStringLiteral("org.bluez.Device1"), QStringLiteral("Connect"), {}, timeoutMs).type()
        == QDBusMessage::ErrorMessage)
        return false;
    // A successful Connect is not taken as proof that the services are there, so ServicesResolved
    // is polled. A failed read counts as false and keeps the loop going.
    QDeadlineTimer dl(timeoutMs);
    while (!dl.hasExpired() && !property(dev, QStringLiteral("org.bluez.Device1"), QStringLiteral("ServicesResolved")).toBool())
        QTest::qWait(10);
    return property(dev, QStringLiteral("org.bluez.Device1"), QStringLiteral("ServicesResolved")).toBool();
}

// The trailing slash in the prefix limits the search to objects below the device. The UUID is
// compared as text, case included, and no match gives an empty path.
QString SimClient::charPath(const QString &address, const QString &uuid) const
{
    const QString prefix = devicePath(address) + u'/';
    const QString iface = QStringLiteral("org.bluez.GattCharacteristic1");
    const ManagedObjects all = managedObjects();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it.key().path().startsWith(prefix) && it.value().contains(iface)
            && it.value().value(iface).value(QStringLiteral("UUID")).toString() == uuid)
            return it.key().path();
    }
    return {};
}

QDBusMessage SimClient::writeValue(const QString &path, const QByteArray &value, const QString &type) const
{
    QVariantMap options;
    // An empty type leaves the option out of the call altogether.
    if (!type.isEmpty())
        options.insert(QStringLiteral("type"), type);
    return call(path, QStringLiteral("org.bluez.GattCharacteristic1"), QStringLiteral("WriteValue"), {value, options});
}

QList<QByteArray> SimClient::values(const QString &charPath) const
{
    QList<QByteArray> out;
    for (const Signal &s : signalsSeen) {
        if (s.member == u"PropertiesChanged" && s.path == charPath && s.changed.contains(QStringLiteral("Value")))
            out.append(s.changed.value(QStringLiteral("Value")).toByteArray());
    }
    return out;
}

// InterfacesAdded and InterfacesRemoved are emitted by "/" and name their subject in an argument,
// so a path may match either field. A device path finds them through object, "/" through path, and
// an empty path counts by member alone.
int SimClient::count(const QString &member, const QString &path) const
{
    int n = 0;
    for (const Signal &s : signalsSeen)
        n += (s.member == member && (path.isEmpty() || s.path == path || s.object == path)) ? 1 : 0;
    return n;
}

void SimClient::sync()
{
    // The value is thrown away; the flush inside call() is what matters, and it happens for an
    // error reply too.
    property(QStringLiteral("/org/bluez/hci0"), QStringLiteral("org.bluez.Adapter1"), QStringLiteral("Powered"));
}

void SimClient::onPropertiesChanged(const QDBusMessage &m)
{
    // QList::value() yields an invalid QVariant for a missing argument, so a short message gives
    // empty fields.
    Signal s;
    s.path = m.path();
    s.member = m.member();
    s.interface = m.arguments().value(0).toString();
    s.changed = toMap(m.arguments().value(1));
    s.invalidated = m.arguments().value(2).toStringList();
    signalsSeen.append(s);
}

void SimClient::onInterfacesAdded(const QDBusMessage &m)
{
    Signal s;
    s.path = m.path();
    s.member = m.member();
    s.object = m.arguments().value(0).value<QDBusObjectPath>().path();
    const InterfaceMap ifaces = qdbus_cast<InterfaceMap>(m.arguments().value(1).value<QDBusArgument>());
    s.interfaces = ifaces.keys();
    // Only the properties of Device1 are kept; for other interfaces just the names are recorded.
    if (ifaces.contains(QStringLiteral("org.bluez.Device1")))
        s.changed = ifaces.value(QStringLiteral("org.bluez.Device1"));
    signalsSeen.append(s);
}

void SimClient::onInterfacesRemoved(const QDBusMessage &m)
{
    Signal s;
    s.path = m.path();
    s.member = m.member();
    s.object = m.arguments().value(0).value<QDBusObjectPath>().path();
    s.interfaces = m.arguments().value(1).toStringList();
    signalsSeen.append(s);
}

} // namespace Quenvale::SimTest
