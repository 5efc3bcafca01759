/*
 * Mirrors bluetoothd's object tree in m_objects, so lookups need no bus call. GetManagedObjects
 * fills the tree, and the InterfacesAdded, InterfacesRemoved and PropertiesChanged signals keep it
 * current. Until m_loaded is set, those signals update the tree without being passed on.
 * m_generation ties each load to the bluetoothd instance it was sent to, and a change of owner
 * empties the tree and starts over.
 */
#include "ObjectCache.h"

#include "BluezNames.h"

#include "SignalWait.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace Quenvale::Platform::Bluez {

namespace {

// Reads one object's interfaces with their properties, from a load or from InterfacesAdded.
// Reading moves the argument's position, so every entry must be opened, read and closed in exactly
// this order.
ObjectCache::Interfaces readInterfaces(const QDBusArgument &arg)
{
    ObjectCache::Interfaces result;
    arg.beginMap();
    while (!arg.atEnd()) {
        QString name;
        QVariantMap props;
        arg.beginMapEntry();
        arg >> name >> props;
        arg.endMapEntry();
        result.insert(name, props);
    }
    arg.endMap();
    return result;
}

} // namespace

ObjectCache::ObjectCache(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Subscriptions come first, so nothing that happens while the tree loads is missed. The
    // sender is bluetoothd's name: signals of anyone else are never applied.
    m_bus.connect(kService, kRootPath, kObjectManager, QStringLiteral("InterfacesAdded"), this,
                  SLOT(onInterfacesAdded(QDBusMessage)));
    m_bus.connect(kService, kRootPath, kObjectManager, QStringLiteral("InterfacesRemoved"), this,
                  SLOT(onInterfacesRemoved(QDBusMessage)));
    // The empty path matches every object, as each one sends PropertiesChanged from its own path.
    // The two signals above come from the root alone.
    m_bus.connect(kService, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QDBusMessage)));
    m_ownerWatcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_ownerWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &ObjectCache::onOwnerChanged);
    startLoad();
}

// Waits for the load in progress, or starts one if the last failed. False means that it failed,
// the time ran out or the cache was destroyed.
QCoro::Task<bool> ObjectCache::ready(std::chrono::milliseconds timeout)
{
    if (m_loaded)
        co_return true;
    if (!m_loading)
        startLoad();
    if (m_loaded)
        co_return true;
    const QDeadlineTimer deadline(timeout);
    // The cache may be destroyed during the wait, so it is checked again after each suspension.
    QPointer<ObjectCache> self = this;
    // If another load has begun by the time the wait ends, the loop goes on with the time that is
    // left.
    while (self && !self->m_loaded && !deadline.hasExpired()) {
        co_await nextEmission(self.data(), &ObjectCache::loadFinished,
                              std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
        if (self && !self->m_loading)
            break; // the load ended, loaded or not
    }
    co_return self && self->m_loaded;
}

void ObjectCache::startLoad()
{
    m_loading = true;
    // Say load 1 is pending when bluetoothd restarts: the owner change makes the generation 2 and
    // the new load 3. The late reply to 1 is then ignored.
    const quint64 generation = ++m_generation;
    auto msg = QDBusMessage::createMethodCall(kService, kRootPath, kObjectManager,
                                              QStringLiteral("GetManagedObjects"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(msg), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // Leaves before m_loading is touched, since that flag now belongs to a newer load.
        if (generation != m_generation)
            return;
        m_loading = false;
        const QDBusMessage reply = watcher->reply();
        // A failed load leaves the tree and m_loaded as they were. As m_loading is off, the next
        // call to ready can start another.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            Q_EMIT loadFinished(false);
            return;
        }
        // Built separately and put in place as a whole, so nobody sees a half-read tree.
        QMap<QString, Interfaces> fresh;
        const auto arg = reply.arguments().at(0).value<QDBusArgument>();
        arg.beginMap();
        while (!arg.atEnd()) {
            QDBusObjectPath path;
            arg.beginMapEntry();
            arg >> path;
            Interfaces ifaces = readInterfaces(arg);
            arg.endMapEntry();
            fresh.insert(path.path(), ifaces);
        }
        arg.endMap();
        // The reply is newer than any signal that came before it.
        const auto previous = m_objects;
        m_objects = fresh;
        // Set before the signals below, so their handlers already see the new tree as loaded.
        m_loaded = true;
        for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
            QStringList gone;
            for (auto i = it.value().cbegin(); i != it.value().cend(); ++i)
                if (!m_objects.value(it.key()).contains(i.key()))
                    gone << i.key();
            if (!gone.isEmpty())
                Q_EMIT interfacesRemoved(it.key(), gone);
        }
        // Handlers may run event loops of their own: walk a copy.
        const auto current = m_objects;
        // Paths are sorted, so a parent such as "/org/bluez/hci0" is announced before the objects
        // beneath it.
        for (auto it = current.cbegin(); it != current.cend(); ++it) {
            QStringList added;
            for (auto i = it.value().cbegin(); i != it.value().cend(); ++i)
                if (!previous.value(it.key()).contains(i.key()))
                    added << i.key();
            if (!added.isEmpty())
                Q_EMIT interfacesAdded(it.key(), added);
        }
        // Sent last, so handlers have been told of the objects before those waiting in ready go
        // on.
        Q_EMIT loadFinished(true);
    });
}

void ObjectCache::dropAll()
{
    // The signals are sent from a copy, after the tree has been emptied, so handlers that look an
    // object up no longer find it.
    const auto previous = m_objects;
    m_objects.clear();
    m_loaded = false;
    // Children before parents, the reverse of how they came.
    for (auto it = previous.cend(); it != previous.cbegin();) {
        --it;
        Q_EMIT interfacesRemoved(it.key(), it.value().keys());
    }
}

void ObjectCache::onOwnerChanged(const QString &, const QString &, const QString &newOwner)
{
    // bluetoothd went away or was restarted: its objects are gone, a new one has its own.
    ++m_generation;
    // The pending reply will be ignored and so would never clear this flag; left set, it would
    // keep ready from starting a load.
    m_loading = false;
    dropAll();
    // An empty owner means the name is free. The next owner change starts the load.
    if (!newOwner.isEmpty())
        startLoad();
}

bool ObjectCache::has(const QString &path, const QString &interface) const
{
    const auto it = m_objects.constFind(path);
    return it != m_objects.cend() && it->contains(interface);
}

QVariantMap ObjectCache::properties(const QString &path, const QString &interface) const
{
    const auto it = m_objects.constFind(path);
    return it == m_objects.cend() ? QVariantMap() : it->value(interface);
}

// An unknown path, interface or name gives an invalid QVariant, which toBool turns into false and
// toString into an empty string.
QVariant ObjectCache::property(const QString &path, const QString &interface, const QString &name) const
{
    const auto it = m_objects.constFind(path);
    if (it == m_objects.cend())
        return {};
    const auto i = it->constFind(interface);
    return i == it->cend() ? QVariant() : i->value(name);
}

QStringList ObjectCache::pathsWith(const QString &interface) const
{
    QStringList result;
    for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it)
        if (it->contains(interface))
            result << it.key();
    return result;
}

// Adds to what the path already has, as an object can gain interfaces over several signals. An
// interface sent again has its properties replaced as a whole.
void ObjectCache::onInterfacesAdded(const QDBusMessage &message)
{
    const auto args = message.arguments();
    if (args.size() < 2)
        return;
    const QString path = args.at(0).value<QDBusObjectPath>().path();
    if (path.isEmpty())
        return;
    const Interfaces ifaces = readInterfaces(args.at(1).value<QDBusArgument>());
    auto &entry = m_objects[path];
    QStringList names;
    for (auto it = ifaces.cbegin(); it != ifaces.cend(); ++it) {
        entry.insert(it.key(), it.value());
        names << it.key();
    }
    if (m_loaded && !names.isEmpty())
        Q_EMIT interfacesAdded(path, names);
}

void ObjectCache::onInterfacesRemoved(const QDBusMessage &message)
{
    const auto args = message.arguments();
    if (args.size() < 2)
        return;
    const QString path = args.at(0).value<QDBusObjectPath>().path();
    const QStringList names = args.at(1).toStringList();
    auto it = m_objects.find(path);
    if (it == m_objects.end())
        return;
    QStringList removed;
    // Names the mirror didn't hold are left out of the signal.
    for (const QString &name : names)
        if (it->remove(name))
            removed << name;
    // An object without interfaces is dropped, so a path in the tree stands for something that
    // exists.
    if (it->isEmpty())
        m_objects.erase(it);
    if (m_loaded && !removed.isEmpty())
        Q_EMIT interfacesRemoved(path, removed);
}

void ObjectCache::onPropertiesChanged(const QDBusMessage &message)
{
    const auto args = message.arguments();
    if (args.size() < 2)
        return;
    // The arguments name the interface but not the object, which is the path the signal was sent
    // from.
    const QString path = message.path();
    const QString interface = args.at(0).toString();
    const QVariantMap changed = qdbus_cast<QVariantMap>(args.at(1));
    const QStringList invalidated = args.size() > 2 ? args.at(2).toStringList() : QStringList();
    auto it = m_objects.find(path);
    if (it == m_objects.end())
        return; // an object we were never told about
    auto i = it->find(interface);
    if (i == it->end())
        return;
    // Merged property by property: if just Connected changed, the other properties keep their
    // values.
    for (auto c = changed.cbegin(); c != changed.cend(); ++c)
        i->insert(c.key(), c.value());
    // These changed without their new value being sent. Removing them makes a lookup come back
    // invalid instead of returning the old value.
    for (const QString &name : invalidated)
        i->remove(name);
    if (m_loaded)
        Q_EMIT propertiesChanged(path, interface, changed, invalidated);
}

} // namespace Quenvale::Platform::Bluez
