// The simulated bluetoothd: construction, and the dispatch of each call to the part that answers it.
#include "BluezSim.h"

#include "BluezSimNames.h"
#include "Protocol.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

#include <unistd.h>

namespace Quenvale::Sim {

Q_LOGGING_CATEGORY(lcSim, "quenvale.sim", QtInfoMsg)

namespace {
// Methods each interface answers, with their input signatures.
const QMap<QString, QMap<QString, QString>> &methodTable()
{
    // Built once, on first use. Each method has exactly one accepted signature, and an empty
    // string means no arguments. handleMessage rejects whatever is not listed here, so a new
    // method needs an entry as well as a handler.
    static const QMap<QString, QMap<QString, QString>> t = {
        {kAdapter, {{"StartDiscovery", ""}, {"StopDiscovery", ""}, {"RemoveDevice", "o"},
                    {"SetDiscoveryFilter", "a{sv}"}, {"GetDiscoveryFilters", ""}}},
        {kDevice, {{"Connect", ""}, {"Disconnect", ""}, {"ConnectProfile", "s"}, {"DisconnectProfile", "s"},
                   {"Pair", ""}, {"CancelPairing", ""}}},
        {kChar, {{"ReadValue", "a{sv}"}, {"WriteValue", "aya{sv}"}, {"StartNotify", ""}, {"StopNotify", ""},
                 {"AcquireNotify", "a{sv}"}, {"AcquireWrite", "a{sv}"}}},
        {kDesc, {{"ReadValue", "a{sv}"}, {"WriteValue", "aya{sv}"}}},
        {kAgentManager, {{"RegisterAgent", "os"}, {"UnregisterAgent", "o"}, {"RequestDefaultAgent", "o"}}},
        {kProfileManager, {{"RegisterProfile", "osa{sv}"}, {"UnregisterProfile", "o"}}},
        {kObjectManager, {{"GetManagedObjects", ""}}},
        {kProps, {{"Get", "ss"}, {"GetAll", "s"}, {"Set", "ssv"}}},
        {kIntrospectable, {{"Introspect", ""}}},
        {kControl, {{"ListDevices", ""}, {"SetOption", "sv"}, {"SetDeviceOption", "ssv"}, {"SetInRange", "sb"},
                    {"DisconnectDevice", "s"}, {"GetDeviceState", "s"}, {"GetStatistics", ""}, {"Quit", ""}}},
    };
    return t;
}
} // namespace

// Creates every configured device with its timers and GATT layout but puts nothing on the bus;
// start() does that.
BluezSim::BluezSim(QDBusConnection connection, SimSettings settings, QObject *parent)
    : QDBusVirtualObject(parent)
    , m_conn(std::move(connection))
    , m_settings(std::move(settings))
{
    // QtDBus can marshal these custom types only once they are registered, so this comes before
    // any reply or signal that carries them.
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ManagedObjects>();
    qDBusRegisterMetaType<ManufacturerData>();
    m_watcher = new QDBusServiceWatcher(this);
    m_watcher->setConnection(m_conn);
    // Reports a bus name losing its owner, which is how a client that exits or crashes without
    // cleaning up reaches clientGone.
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &BluezSim::clientGone);

    for (const DeviceConfig &cfg : std::as_const(m_settings.devices)) {
        auto d = std::make_unique<Device>(*this, cfg, devicePathFor(m_adapterPath, cfg.address));
        // The handlers below capture this raw pointer. It stays valid after the unique_ptr moves
        // into m_devices, since the device itself does not move, and the timers are members of the
        // device they refer to.
        Device *dev = d.get();
        connect(&dev->appearTimer, &QTimer::timeout, this, [this, dev] { appear(*dev); });
        connect(&dev->rssiTimer, &QTimer::timeout, this, [this, dev] {
            if (!dev->exported || !deviceMatchesFilters(*dev))
                return; // out of range, or no longer wanted by any client's filter
            ++dev->rssiTick;
            // Offsets are added to the configured strength, not to the last value, so the reading
            // never drifts away. With -60 configured, ticks 1, 2 and 3 give -58, -61 and -57, and
            // tick 8 is back at -60.
            static const int walk[] = {0, 2, -1, 3, 1, -2, 2, -3};
            qint16 next = qint16(dev->cfg.rssi + walk[dev->rssiTick % 8]);
            // A value equal to the current one is raised by 1, so each tick that gets this far
            // publishes a different strength.
            if (next == dev->rssi)
                next = qint16(next + 1);
            dev->rssi = next;
            setProp(dev->path, kDevice, QStringLiteral("RSSI"), QVariant::fromValue<qint16>(next));
        });
        // Drops a device nobody kept. One that is paired, trusted, connected or still connecting
        // when the timer fires stays exported.
        connect(&dev->temporaryTimer, &QTimer::timeout, this, [this, dev] {
            if (dev->exported && !dev->paired && !dev->trusted && !dev->connected && !dev->connecting)
                removeDevice(*dev);
        });
        connect(&dev->resolveTimer, &QTimer::timeout, this, [this, dev] { resolveServices(*dev); });
        connect(&dev->pairTimer, &QTimer::timeout, this, [this, dev] { pairingStep(*dev); });
        // GATT layout with handles as a real relay would number them.
        const QString dp = dev->path;
        // Adds a service under the device path and returns its path, which addChar needs as the
        // parent.
        auto addService = [&](int handle, const char *uuid) {
            const QString sp = dp + QStringLiteral("/service") + hex4(handle);
            dev->services.append({sp, QString::fromLatin1(uuid)});
            return sp;
        };
        // Adds a characteristic under the service path sp. Its capabilities are derived from the
        // flags, so the flag list is the one place to change them.
        auto addChar = [&](const QString &sp, int handle, const char *uuid, QStringList flags, Channel ch,
                           bool relayChannel) {
            Characteristic c;
            c.path = sp + QStringLiteral("/char") + hex4(handle);
            c.uuid = QString::fromLatin1(uuid);
            c.servicePath = sp;
            c.flags = flags;
            c.notifies = flags.contains(QStringLiteral("notify"));
            // Either kind of write makes it writable, with or without a response.
            c.writable = flags.contains(QStringLiteral("write-without-response")) || flags.contains(QStringLiteral("write"));
            c.channel = ch;
            c.relayChannel = relayChannel;
            // Only a notifying characteristic gets a descriptor. It sits two handles on, after the
            // value: 0x000d gives 0x000f, which is why the next service starts at 0x0010.
            if (c.notifies)
                c.descPath = c.path + QStringLiteral("/desc") + hex4(handle + 2);
            dev->chrcs.push_back(c);
        };
        // Three services follow one pattern, a write characteristic and a notifying one on the
        // same channel. Handles must stay unique within a device, because the object paths are
        // built from them.
        if (cfg.kind == DeviceConfig::Kind::Relay) {
            const QStringList wr = {QStringLiteral("write-without-response")};
            const QStringList nt = {QStringLiteral("notify")};
            QString sp = addService(0x000a, Uuids::DataService);
            addChar(sp, 0x000b, Uuids::DataWrite, wr, Channel::Data, true);
            addChar(sp, 0x000d, Uuids::DataRead, nt, Channel::Data, true);
            sp = addService(0x0010, Uuids::ArchService);
            addChar(sp, 0x0011, Uuids::ArchWrite, wr, Channel::Archive, true);
            addChar(sp, 0x0013, Uuids::ArchRead, nt, Channel::Archive, true);
            sp = addService(0x0016, Uuids::LocService);
            addChar(sp, 0x0017, Uuids::LocWrite, wr, Channel::Location, true);
            addChar(sp, 0x0019, Uuids::LocRead, nt, Channel::Location, true);
            // This service is exposed without characteristics.
            addService(0x001c, Uuids::VerService);
            dev->relay = std::make_unique<Relay>(dev->cfg, *dev);
            // The relay only asks for the drop; the link state is changed here, by linkDown.
            connect(dev->relay.get(), &Relay::linkDropRequested, this, [this, dev] { linkDown(*dev); });
        } else {
            // A device of another kind offers a single battery characteristic and has no Relay
            // object, so dev->relay stays null for it.
            const QString sp = addService(0x000a, Uuids::BatteryService);
            addChar(sp, 0x000b, Uuids::BatteryLevel, {QStringLiteral("read"), QStringLiteral("notify")},
                    Channel::Data, false);
        }
        m_devices.push_back(std::move(d));
    }
}

// Closes the notification sockets still held; a descriptor below 0 means none was acquired.
BluezSim::~BluezSim()
{
    for (auto &d : m_devices) {
        for (Characteristic &c : d->chrcs) {
            if (c.acquiredFd >= 0)
                ::close(c.acquiredFd);
        }
    }
}

bool BluezSim::start(QString &error)
{
    m_powered = m_settings.adapterPowered;
    m_adapterPresent = m_settings.adapterPresent;
    exportObject(QStringLiteral("/org/bluez"), {{kAgentManager, {}}, {kProfileManager, {}}});
    if (m_adapterPresent)
        exportAdapter();
    // Paired devices are known at start-up, as bluetoothd loads them from its storage; none by default.

    if (!m_conn.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath)) {
        error = QStringLiteral("cannot register the object tree: %1").arg(m_conn.lastError().message());
        return false;
    }
    QDBusConnectionInterface *bus = m_conn.interface();
    // Checked up front to give a clear message. The registration can still fail if another process
    // takes the name in between, so its result is checked too.
    if (bus->isServiceRegistered(kBluez)) {
        error = QStringLiteral("org.bluez already has an owner on this bus");
        return false;
    }
    // Without queueing, a taken name is reported at once instead of leaving this process waiting
    // in line for it.
    const auto r = bus->registerService(kBluez, QDBusConnectionInterface::DontQueueService,
                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!r.isValid() || r.value() != QDBusConnectionInterface::ServiceRegistered) {
        error = QStringLiteral("cannot own org.bluez: %1").arg(r.error().message());
        return false;
    }
    bus->registerService(kControlName, QDBusConnectionInterface::DontQueueService,
                         QDBusConnectionInterface::DontAllowReplacement);
    return true;
}

// --- dispatch --------------------------------------------------------------------------------

bool BluezSim::handleMessage(const QDBusMessage &m, const QDBusConnection &)
{
    // Only method calls are answered; returning false leaves the rest to QtDBus.
    if (m.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString path = m.path();
    QString iface = m.interface();
    const QString member = m.member();

    // Interfaces this path offers, to resolve a call without an interface name.
    QStringList offered;
    // The control path is matched before the object table, so it works whether or not an adapter
    // is present.
    if (path == kControlPath) {
        offered = {kControl, kIntrospectable};
    } else if (auto it = m_objects.find(path); it != m_objects.end()) {
        offered = it->second.order;
        // GetManagedObjects is offered on the root path in both branches, with or without an
        // object registered there.
        if (path == u"/")
            offered.append(kObjectManager);
    } else {
        // An unknown path can still be introspected; other calls on it end in UnknownMethod.
        offered = {kIntrospectable};
        if (path == u"/")
            offered.append(kObjectManager);
    }
    // D-Bus lets a caller omit the interface. The first offered interface that has the method
    // wins, so the order of the list matters. If none has it, iface stays empty and the call is
    // rejected below.
    if (iface.isEmpty()) {
        for (const QString &i : std::as_const(offered)) {
            if (methodTable().value(i).contains(member)) {
                iface = i;
                break;
            }
        }
    }
    // bluetoothd looks methods up by name and signature, and libdbus answers for paths nobody
    // registered (a removed device, say): both say UnknownMethod, never UnknownObject.
    const bool known = offered.contains(iface) && methodTable().value(iface).contains(member)
                       && methodTable().value(iface).value(member) == m.signature();
    // A wrong signature counts as unknown too: StartDiscovery with an argument fails here, before
    // any handler runs. Returning true tells QtDBus the call was answered, so it adds no error of
    // its own.
    if (!known) {
        unknownMethod(m, iface);
        return true;
    }
    qCDebug(lcSim).noquote() << iface + QLatin1Char('.') + member << "on" << path << "from" << m.service();

    // Introspection, property and object manager calls are served before watchClient, so a caller
    // that makes only these is not watched.
    if (iface == kIntrospectable)
        return handleIntrospect(m);
    if (iface == kProps)
        return handleProperties(m);
    if (iface == kObjectManager) {
        handleObjectManager(m);
        return true;
    }
    // Must come before the handlers, which may store state under the caller's bus name; clientGone
    // can clear it only for a watched name.
    watchClient(m.service());
    if (iface == kControl) {
        handleControl(m);
        return true;
    }
    if (iface == kAdapter) {
        handleAdapter(m);
        return true;
    }
    if (iface == kAgentManager) {
        handleAgentManager(m);
        return true;
    }
    if (iface == kProfileManager) {
        handleProfileManager(m);
        return true;
    }
    // Both must start out empty, because deviceForPath writes them only on a match.
    Characteristic *c = nullptr;
    bool isDesc = false;
    Device *d = deviceForPath(path, &c, &isDesc);
    // Null also covers a device that is configured but not exported at the moment.
    if (!d) {
        unknownMethod(m, iface);
        return true;
    }
    if (iface == kDevice)
        handleDevice(*d, m);
    else if (iface == kChar && c)
        handleCharacteristic(*d, *c, m);
    else if (iface == kDesc && c)
        handleDescriptor(*d, *c, m);
    else
        unknownMethod(m, iface);
    return true;
}

// Takes the interface separately because handleMessage may have resolved it for a call that named
// none.
void BluezSim::unknownMethod(const QDBusMessage &m, const QString &iface)
{
    replyError(m, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
               QStringLiteral("Method \"%1\" with signature \"%2\" on interface \"%3\" doesn't exist\n")
                   .arg(m.member(), m.signature(), iface));
}

// Finds the exported device that owns a path. For a characteristic or its descriptor it also sets
// chrc, and for the descriptor the flag as well. The pointer refers to the device's own entry, so
// changes made through it last.
Device *BluezSim::deviceForPath(const QString &path, Characteristic **chrc, bool *descriptor)
{
    for (auto &d : m_devices) {
        if (!d->exported)
            continue;
        if (path == d->path)
            return d.get();
        // The added slash stops a path from matching a device whose path is merely a prefix of it:
        // ".../dev_1" must not claim ".../dev_10".
        if (!path.startsWith(d->path + u'/'))
            continue;
        for (Characteristic &c : d->chrcs) {
            if (path == c.path) {
                *chrc = &c;
                return d.get();
            }
            if (!c.descPath.isEmpty() && path == c.descPath) {
                *chrc = &c;
                *descriptor = true;
                return d.get();
            }
        }
        // Below the device but neither characteristic nor descriptor, a service path for instance:
        // the device is returned and chrc is left untouched.
        return d.get();
    }
    return nullptr;
}

// Looks a device up by address in any letter case, or by exact name or object path. Unlike
// deviceForPath it also finds devices that are not exported. If two share a name, the first
// configured one is returned.
Device *BluezSim::findDevice(const QString &key)
{
    const QString k = key.trimmed();
    for (auto &d : m_devices) {
        if (d->cfg.address.compare(k, Qt::CaseInsensitive) == 0 || d->cfg.name == k || d->path == k)
            return d.get();
    }
    return nullptr;
}

// --- clients ---------------------------------------------------------------------------------

void BluezSim::watchClient(const QString &owner)
{
    // Repeated calls from one client add a single watch.
    if (owner.isEmpty() || m_watched.contains(owner))
        return;
    m_watched.insert(owner);
    m_watcher->addWatchedService(owner);
}

// Undoes everything a vanished client held: watch, filter, discovery, agent, sockets and notify
// sessions. State newly stored per client must be cleared here as well.
void BluezSim::clientGone(const QString &owner)
{
    m_watched.remove(owner);
    m_watcher->removeWatchedService(owner);
    m_filters.remove(owner);
    // Discovery stops only when the last client using it goes: with two discovering, the first to
    // leave changes nothing for the other.
    if (m_discoverers.remove(owner) && m_discoverers.isEmpty())
        discoveryStopped();
    m_agents.remove(owner);
    // Cleared along with the agent itself, so the default never names a client that is gone.
    if (m_defaultAgent == owner)
        m_defaultAgent.clear();
    for (auto &d : m_devices) {
        for (Characteristic &c : d->chrcs) {
            // The socket belongs to one client, so the owner is compared first; another client's
            // socket stays open.
            if (c.acquiredFd >= 0 && c.acquiredOwner == owner)
                releaseAcquired(*d, c);
            // Sessions are counted per client, so the notifying state is re-evaluated only if this
            // client really had one.
            if (c.sessions.remove(owner))
                updateNotifying(*d, c);
        }
    }
}

} // namespace Quenvale::Sim
