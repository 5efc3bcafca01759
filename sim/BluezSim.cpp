#include "BluezSim.h"

#include "Protocol.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QRandomGenerator>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace Quenvale::Sim {

Q_LOGGING_CATEGORY(lcSim, "quenvale.sim", QtInfoMsg)

namespace {
const QString kBluez = QStringLiteral("org.bluez");
const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
const QString kDevice = QStringLiteral("org.bluez.Device1");
const QString kService = QStringLiteral("org.bluez.GattService1");
const QString kChar = QStringLiteral("org.bluez.GattCharacteristic1");
const QString kDesc = QStringLiteral("org.bluez.GattDescriptor1");
const QString kAgentManager = QStringLiteral("org.bluez.AgentManager1");
const QString kProfileManager = QStringLiteral("org.bluez.ProfileManager1");
const QString kAgent = QStringLiteral("org.bluez.Agent1");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kControl = QStringLiteral("org.quenvale.Sim1");
const QString kControlPath = QStringLiteral("/org/quenvale/sim");
const QString kControlName = QStringLiteral("org.quenvale.Sim");
const QString kErr = QStringLiteral("org.bluez.Error.");
const QString kValue = QStringLiteral("Value");

// Methods each interface answers, with their input signatures.
const QMap<QString, QMap<QString, QString>> &methodTable()
{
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

QVariantMap argMap(const QVariant &v)
{
    if (v.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return v.toMap();
}

QString devicePathFor(const QString &adapter, const QString &address)
{
    QString a = address;
    return adapter + QStringLiteral("/dev_") + a.replace(u':', u'_');
}

QString hex4(int v)
{
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0'));
}

QString fullUuid(const QString &u)
{
    const QString l = u.toLower();
    if (l.size() == 4)
        return QStringLiteral("0000%1-0000-1000-8000-00805f9b34fb").arg(l);
    if (l.size() == 8)
        return QStringLiteral("%1-0000-1000-8000-00805f9b34fb").arg(l);
    return l;
}

QString signatureOf(const QVariant &v)
{
    const char *sig = QDBusMetaType::typeToSignature(v.metaType());
    return sig ? QString::fromLatin1(sig) : QString();
}

// bluetoothd's parser of ReadValue / WriteValue options: "offset" is a uint16 and "type" a string
// (keys in any case); any other type for them makes the call InvalidArguments.
bool parseValueOptions(const QVariantMap &options, int *offset, QString *type)
{
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        if (it.key().compare(u"offset", Qt::CaseInsensitive) == 0) {
            if (signatureOf(it.value()) != u"q")
                return false;
            *offset = it.value().toInt();
        } else if (type && it.key().compare(u"type", Qt::CaseInsensitive) == 0) {
            if (signatureOf(it.value()) != u"s")
                return false;
            *type = it.value().toString();
        }
    }
    return true;
}
} // namespace

// ---------------------------------------------------------------------------------------------

Device::Device(BluezSim &s, DeviceConfig c, QString p)
    : sim(s)
    , cfg(std::move(c))
    , path(std::move(p))
{
    appearTimer.setSingleShot(true);
    temporaryTimer.setSingleShot(true);
    connectTimer.setSingleShot(true);
    resolveTimer.setSingleShot(true);
    pairTimer.setSingleShot(true);
    alias = cfg.name;
}

bool Device::notify(Channel ch, const QByteArray &value, bool mayDefer)
{
    for (Characteristic &c : chrcs) {
        if (c.relayChannel && c.notifies && c.channel == ch)
            return sim.sendValue(*this, c, value, mayDefer);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

BluezSim::BluezSim(QDBusConnection connection, SimSettings settings, QObject *parent)
    : QDBusVirtualObject(parent)
    , m_conn(std::move(connection))
    , m_settings(std::move(settings))
{
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ManagedObjects>();
    qDBusRegisterMetaType<ManufacturerData>();
    m_watcher = new QDBusServiceWatcher(this);
    m_watcher->setConnection(m_conn);
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &BluezSim::clientGone);

    for (const DeviceConfig &cfg : std::as_const(m_settings.devices)) {
        auto d = std::make_unique<Device>(*this, cfg, devicePathFor(m_adapterPath, cfg.address));
        Device *dev = d.get();
        connect(&dev->appearTimer, &QTimer::timeout, this, [this, dev] { appear(*dev); });
        connect(&dev->rssiTimer, &QTimer::timeout, this, [this, dev] {
            if (!dev->exported || !deviceMatchesFilters(*dev))
                return; // out of range, or no longer wanted by any client's filter
            ++dev->rssiTick;
            static const int walk[] = {0, 2, -1, 3, 1, -2, 2, -3};
            qint16 next = qint16(dev->cfg.rssi + walk[dev->rssiTick % 8]);
            if (next == dev->rssi)
                next = qint16(next + 1);
            dev->rssi = next;
            setProp(dev->path, kDevice, QStringLiteral("RSSI"), QVariant::fromValue<qint16>(next));
        });
        connect(&dev->temporaryTimer, &QTimer::timeout, this, [this, dev] {
            if (dev->exported && !dev->paired && !dev->trusted && !dev->connected && !dev->connecting)
                removeDevice(*dev);
        });
        connect(&dev->resolveTimer, &QTimer::timeout, this, [this, dev] { resolveServices(*dev); });
        connect(&dev->pairTimer, &QTimer::timeout, this, [this, dev] { pairingStep(*dev); });
        // GATT layout with handles as a real relay would number them.
        const QString dp = dev->path;
        auto addService = [&](int handle, const char *uuid) {
            const QString sp = dp + QStringLiteral("/service") + hex4(handle);
            dev->services.append({sp, QString::fromLatin1(uuid)});
            return sp;
        };
        auto addChar = [&](const QString &sp, int handle, const char *uuid, QStringList flags, Channel ch,
                           bool relayChannel) {
            Characteristic c;
            c.path = sp + QStringLiteral("/char") + hex4(handle);
            c.uuid = QString::fromLatin1(uuid);
            c.servicePath = sp;
            c.flags = flags;
            c.notifies = flags.contains(QStringLiteral("notify"));
            c.writable = flags.contains(QStringLiteral("write-without-response")) || flags.contains(QStringLiteral("write"));
            c.channel = ch;
            c.relayChannel = relayChannel;
            if (c.notifies)
                c.descPath = c.path + QStringLiteral("/desc") + hex4(handle + 2);
            dev->chrcs.push_back(c);
        };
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
            addService(0x001c, Uuids::VerService);
            dev->relay = std::make_unique<Relay>(dev->cfg, *dev);
            connect(dev->relay.get(), &Relay::linkDropRequested, this, [this, dev] { linkDown(*dev); });
        } else {
            const QString sp = addService(0x000a, Uuids::BatteryService);
            addChar(sp, 0x000b, Uuids::BatteryLevel, {QStringLiteral("read"), QStringLiteral("notify")},
                    Channel::Data, false);
        }
        m_devices.push_back(std::move(d));
    }
}

BluezSim::~BluezSim()
{
    for (auto &d : m_devices) {
        for (Characteristic &c : d->chrcs) {
            if (c.acquiredFd >= 0)
                ::close(c.acquiredFd);
        }
    }
}

void BluezSim::exportAdapter()
{
    QVariantMap adapter;
    adapter.insert(QStringLiteral("Address"), m_settings.adapterAddress);
    adapter.insert(QStringLiteral("AddressType"), QStringLiteral("public"));
    adapter.insert(QStringLiteral("Name"), m_settings.adapterName);
    adapter.insert(QStringLiteral("Alias"), m_settings.adapterName);
    adapter.insert(QStringLiteral("Class"), QVariant::fromValue<quint32>(0x6c010c));
    adapter.insert(QStringLiteral("Powered"), m_powered);
    adapter.insert(QStringLiteral("Discoverable"), false);
    adapter.insert(QStringLiteral("DiscoverableTimeout"), QVariant::fromValue<quint32>(180));
    adapter.insert(QStringLiteral("Pairable"), true);
    adapter.insert(QStringLiteral("PairableTimeout"), QVariant::fromValue<quint32>(0));
    adapter.insert(QStringLiteral("Discovering"), false);
    adapter.insert(QStringLiteral("UUIDs"), QStringList{QString::fromLatin1(Uuids::GapService),
                                                        QString::fromLatin1(Uuids::GattService)});
    adapter.insert(QStringLiteral("Modalias"), QStringLiteral("usb:v1D6Bp0246d0542"));
    adapter.insert(QStringLiteral("Roles"), QStringList{QStringLiteral("central"), QStringLiteral("peripheral")});
    exportObject(m_adapterPath, {{kAdapter, adapter}});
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
    if (bus->isServiceRegistered(kBluez)) {
        error = QStringLiteral("org.bluez already has an owner on this bus");
        return false;
    }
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

// --- object store ----------------------------------------------------------------------------

void BluezSim::exportObject(const QString &path, const QList<QPair<QString, QVariantMap>> &ifaces)
{
    Object &o = m_objects[path];
    InterfaceMap added;
    if (o.order.isEmpty()) {
        for (const QString &std : {kIntrospectable, kProps}) {
            o.order.append(std);
            o.ifaces.insert(std, {});
            added.insert(std, {});
        }
    }
    for (const auto &[name, props] : ifaces) {
        if (!o.ifaces.contains(name))
            o.order.append(name);
        o.ifaces.insert(name, props);
        added.insert(name, props);
    }
    emitSignal(QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesAdded"),
               {QVariant::fromValue(QDBusObjectPath(path)), QVariant::fromValue(added)});
}

void BluezSim::unexportObject(const QString &path)
{
    auto it = m_objects.find(path);
    if (it == m_objects.end())
        return;
    const QStringList names = it->second.order;
    m_objects.erase(it);
    emitSignal(QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesRemoved"),
               {QVariant::fromValue(QDBusObjectPath(path)), names});
}

void BluezSim::setProp(const QString &path, const QString &iface, const QString &name, const QVariant &value,
                       bool always)
{
    auto it = m_objects.find(path);
    if (it == m_objects.end())
        return;
    QVariantMap &props = it->second.ifaces[iface];
    auto p = props.find(name);
    if (!always && p != props.end() && *p == value)
        return;
    props.insert(name, value);
    emitSignal(path, kProps, QStringLiteral("PropertiesChanged"),
               {iface, QVariantMap{{name, value}}, QStringList()});
}

void BluezSim::setProps(const QString &path, const QString &iface, const QVariantMap &changes)
{
    auto it = m_objects.find(path);
    if (it == m_objects.end())
        return;
    QVariantMap &props = it->second.ifaces[iface];
    QVariantMap changed;
    for (auto c = changes.begin(); c != changes.end(); ++c) {
        auto p = props.find(c.key());
        if (p != props.end() && *p == c.value())
            continue;
        props.insert(c.key(), c.value());
        changed.insert(c.key(), c.value());
    }
    if (!changed.isEmpty())
        emitSignal(path, kProps, QStringLiteral("PropertiesChanged"), {iface, changed, QStringList()});
}

void BluezSim::invalidateProp(const QString &path, const QString &iface, const QString &name)
{
    auto it = m_objects.find(path);
    if (it == m_objects.end())
        return;
    if (it->second.ifaces[iface].remove(name) == 0)
        return;
    emitSignal(path, kProps, QStringLiteral("PropertiesChanged"), {iface, QVariantMap(), QStringList{name}});
}

QVariant BluezSim::prop(const QString &path, const QString &iface, const QString &name) const
{
    auto it = m_objects.find(path);
    if (it == m_objects.end())
        return {};
    return it->second.ifaces.value(iface).value(name);
}

void BluezSim::emitSignal(const QString &path, const QString &iface, const QString &member, const QVariantList &args)
{
    QDBusMessage s = QDBusMessage::createSignal(path, iface, member);
    s.setArguments(args);
    m_conn.send(s);
    ++m_signalsSent;
}

void BluezSim::reply(const QDBusMessage &call, const QVariantList &args)
{
    m_conn.send(call.createReply(args));
}

void BluezSim::replyError(const QDBusMessage &call, const QString &name, const QString &text)
{
    qCDebug(lcSim).noquote() << call.member() << "on" << call.path() << "answered" << name << text;
    m_conn.send(call.createErrorReply(name, text));
}

// --- dispatch --------------------------------------------------------------------------------

bool BluezSim::handleMessage(const QDBusMessage &m, const QDBusConnection &)
{
    if (m.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString path = m.path();
    QString iface = m.interface();
    const QString member = m.member();

    // Interfaces this path offers, to resolve a call without an interface name.
    QStringList offered;
    if (path == kControlPath) {
        offered = {kControl, kIntrospectable};
    } else if (auto it = m_objects.find(path); it != m_objects.end()) {
        offered = it->second.order;
        if (path == u"/")
            offered.append(kObjectManager);
    } else {
        offered = {kIntrospectable};
        if (path == u"/")
            offered.append(kObjectManager);
    }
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
    if (!known) {
        unknownMethod(m, iface);
        return true;
    }
    qCDebug(lcSim).noquote() << iface + QLatin1Char('.') + member << "on" << path << "from" << m.service();

    if (iface == kIntrospectable)
        return handleIntrospect(m);
    if (iface == kProps)
        return handleProperties(m);
    if (iface == kObjectManager) {
        ManagedObjects all;
        for (const auto &[p, o] : m_objects)
            all.insert(QDBusObjectPath(p), o.ifaces);
        reply(m, {QVariant::fromValue(all)});
        return true;
    }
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
    Characteristic *c = nullptr;
    bool isDesc = false;
    Device *d = deviceForPath(path, &c, &isDesc);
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

void BluezSim::unknownMethod(const QDBusMessage &m, const QString &iface)
{
    replyError(m, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
               QStringLiteral("Method \"%1\" with signature \"%2\" on interface \"%3\" doesn't exist\n")
                   .arg(m.member(), m.signature(), iface));
}

Device *BluezSim::deviceForPath(const QString &path, Characteristic **chrc, bool *descriptor)
{
    for (auto &d : m_devices) {
        if (!d->exported)
            continue;
        if (path == d->path)
            return d.get();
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
        return d.get();
    }
    return nullptr;
}

Device *BluezSim::findDevice(const QString &key)
{
    const QString k = key.trimmed();
    for (auto &d : m_devices) {
        if (d->cfg.address.compare(k, Qt::CaseInsensitive) == 0 || d->cfg.name == k || d->path == k)
            return d.get();
    }
    return nullptr;
}

bool BluezSim::handleProperties(const QDBusMessage &m)
{
    const QVariantList a = m.arguments();
    const QString iface = a.value(0).toString();
    const QString path = m.path();
    auto it = m_objects.find(path);
    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    if (it == m_objects.end() || !it->second.ifaces.contains(iface)) {
        replyError(m, invalid, QStringLiteral("No such interface '%1'").arg(iface));
        return true;
    }
    const QVariantMap &props = it->second.ifaces[iface];
    if (m.member() == u"GetAll") {
        reply(m, {props});
        return true;
    }
    const QString name = a.value(1).toString();
    if (m.member() == u"Get") {
        if (!props.contains(name)) {
            replyError(m, invalid, QStringLiteral("No such property '%1'").arg(name));
            return true;
        }
        reply(m, {QVariant::fromValue(QDBusVariant(props.value(name)))});
        return true;
    }
    // Set: bluetoothd's own answers for a property it lacks and for a value of the wrong type.
    if (!props.contains(name)) {
        replyError(m, QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                   QStringLiteral("No such property '%1'").arg(name));
        return true;
    }
    const QVariant value = a.value(2).value<QDBusVariant>().variant();
    if (signatureOf(value) != signatureOf(props.value(name))) {
        replyError(m, QStringLiteral("org.freedesktop.DBus.Error.InvalidSignature"),
                   QStringLiteral("Invalid signature for '%1'").arg(name));
        return true;
    }
    if (!setWritable(m, path, iface, name, value))
        replyError(m, QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                   QStringLiteral("Property '%1' is not writable").arg(name));
    return true;
}

bool BluezSim::setWritable(const QDBusMessage &m, const QString &path, const QString &iface, const QString &name,
                           const QVariant &value)
{
    if (iface == kAdapter) {
        if (name == u"Powered") {
            reply(m);
            setPowered(value.toBool());
            return true;
        }
        if (name == u"Alias" || name == u"Discoverable" || name == u"Pairable" || name == u"DiscoverableTimeout"
            || name == u"PairableTimeout") {
            QVariant v = value;
            if (name == u"Alias" && v.toString().isEmpty())
                v = m_settings.adapterName;
            reply(m);
            setProp(path, iface, name, v);
            return true;
        }
        return false;
    }
    if (iface == kDevice) {
        Characteristic *c = nullptr;
        bool isDesc = false;
        Device *d = deviceForPath(path, &c, &isDesc);
        if (!d)
            return false;
        if (name == u"Trusted") {
            d->trusted = value.toBool();
        } else if (name == u"Blocked") {
            d->blocked = value.toBool();
        } else if (name == u"Alias") {
            d->alias = value.toString().isEmpty() ? d->cfg.name : value.toString();
            reply(m);
            setProp(path, iface, name, d->alias);
            return true;
        } else {
            return false;
        }
        reply(m);
        setProp(path, iface, name, value);
        if (name == u"Blocked" && d->blocked)
            linkDown(*d);
        return true;
    }
    return false;
}

// --- introspection ---------------------------------------------------------------------------

namespace {
const QMap<QString, QString> &interfaceXml()
{
    static const QMap<QString, QString> x = {
        {kIntrospectable, R"(<interface name="org.freedesktop.DBus.Introspectable"><method name="Introspect"><arg name="xml" type="s" direction="out"/></method></interface>)"},
        {kProps, R"(<interface name="org.freedesktop.DBus.Properties"><method name="Get"><arg name="interface" type="s" direction="in"/><arg name="name" type="s" direction="in"/><arg name="value" type="v" direction="out"/></method><method name="Set"><arg name="interface" type="s" direction="in"/><arg name="name" type="s" direction="in"/><arg name="value" type="v" direction="in"/></method><method name="GetAll"><arg name="interface" type="s" direction="in"/><arg name="properties" type="a{sv}" direction="out"/></method><signal name="PropertiesChanged"><arg name="interface" type="s"/><arg name="changed_properties" type="a{sv}"/><arg name="invalidated_properties" type="as"/></signal></interface>)"},
        {kObjectManager, R"(<interface name="org.freedesktop.DBus.ObjectManager"><method name="GetManagedObjects"><arg name="objects" type="a{oa{sa{sv}}}" direction="out"/></method><signal name="InterfacesAdded"><arg name="object" type="o"/><arg name="interfaces" type="a{sa{sv}}"/></signal><signal name="InterfacesRemoved"><arg name="object" type="o"/><arg name="interfaces" type="as"/></signal></interface>)"},
        {kAgentManager, R"(<interface name="org.bluez.AgentManager1"><method name="RegisterAgent"><arg name="agent" type="o" direction="in"/><arg name="capability" type="s" direction="in"/></method><method name="UnregisterAgent"><arg name="agent" type="o" direction="in"/></method><method name="RequestDefaultAgent"><arg name="agent" type="o" direction="in"/></method></interface>)"},
        {kProfileManager, R"(<interface name="org.bluez.ProfileManager1"><method name="RegisterProfile"><arg name="profile" type="o" direction="in"/><arg name="UUID" type="s" direction="in"/><arg name="options" type="a{sv}" direction="in"/></method><method name="UnregisterProfile"><arg name="profile" type="o" direction="in"/></method></interface>)"},
        {kAdapter, R"(<interface name="org.bluez.Adapter1"><method name="StartDiscovery"/><method name="SetDiscoveryFilter"><arg name="properties" type="a{sv}" direction="in"/></method><method name="StopDiscovery"/><method name="RemoveDevice"><arg name="device" type="o" direction="in"/></method><method name="GetDiscoveryFilters"><arg name="filters" type="as" direction="out"/></method><property name="Address" type="s" access="read"/><property name="AddressType" type="s" access="read"/><property name="Name" type="s" access="read"/><property name="Alias" type="s" access="readwrite"/><property name="Class" type="u" access="read"/><property name="Powered" type="b" access="readwrite"/><property name="Discoverable" type="b" access="readwrite"/><property name="DiscoverableTimeout" type="u" access="readwrite"/><property name="Pairable" type="b" access="readwrite"/><property name="PairableTimeout" type="u" access="readwrite"/><property name="Discovering" type="b" access="read"/><property name="UUIDs" type="as" access="read"/><property name="Modalias" type="s" access="read"/><property name="Roles" type="as" access="read"/></interface>)"},
        {kDevice, R"(<interface name="org.bluez.Device1"><method name="Disconnect"/><method name="Connect"/><method name="ConnectProfile"><arg name="UUID" type="s" direction="in"/></method><method name="DisconnectProfile"><arg name="UUID" type="s" direction="in"/></method><method name="Pair"/><method name="CancelPairing"/><property name="Address" type="s" access="read"/><property name="AddressType" type="s" access="read"/><property name="Name" type="s" access="read"/><property name="Alias" type="s" access="readwrite"/><property name="Paired" type="b" access="read"/><property name="Bonded" type="b" access="read"/><property name="Trusted" type="b" access="readwrite"/><property name="Blocked" type="b" access="readwrite"/><property name="LegacyPairing" type="b" access="read"/><property name="RSSI" type="n" access="read"/><property name="Connected" type="b" access="read"/><property name="UUIDs" type="as" access="read"/><property name="Adapter" type="o" access="read"/><property name="ServicesResolved" type="b" access="read"/><property name="AdvertisingFlags" type="ay" access="read"/></interface>)"},
        {kService, R"(<interface name="org.bluez.GattService1"><property name="UUID" type="s" access="read"/><property name="Device" type="o" access="read"/><property name="Primary" type="b" access="read"/><property name="Includes" type="ao" access="read"/></interface>)"},
        {kChar, R"(<interface name="org.bluez.GattCharacteristic1"><method name="ReadValue"><arg name="options" type="a{sv}" direction="in"/><arg name="value" type="ay" direction="out"/></method><method name="WriteValue"><arg name="value" type="ay" direction="in"/><arg name="options" type="a{sv}" direction="in"/></method><method name="AcquireWrite"><arg name="options" type="a{sv}" direction="in"/><arg name="fd" type="h" direction="out"/><arg name="mtu" type="q" direction="out"/></method><method name="AcquireNotify"><arg name="options" type="a{sv}" direction="in"/><arg name="fd" type="h" direction="out"/><arg name="mtu" type="q" direction="out"/></method><method name="StartNotify"/><method name="StopNotify"/><property name="UUID" type="s" access="read"/><property name="Service" type="o" access="read"/><property name="Value" type="ay" access="read"/><property name="Notifying" type="b" access="read"/><property name="Flags" type="as" access="read"/><property name="WriteAcquired" type="b" access="read"/><property name="NotifyAcquired" type="b" access="read"/><property name="MTU" type="q" access="read"/></interface>)"},
        {kDesc, R"(<interface name="org.bluez.GattDescriptor1"><method name="ReadValue"><arg name="options" type="a{sv}" direction="in"/><arg name="value" type="ay" direction="out"/></method><method name="WriteValue"><arg name="value" type="ay" direction="in"/><arg name="options" type="a{sv}" direction="in"/></method><property name="UUID" type="s" access="read"/><property name="Characteristic" type="o" access="read"/><property name="Value" type="ay" access="read"/><property name="Flags" type="as" access="read"/></interface>)"},
        {kControl, R"(<interface name="org.quenvale.Sim1"><method name="ListDevices"><arg name="devices" type="as" direction="out"/></method><method name="SetOption"><arg name="key" type="s" direction="in"/><arg name="value" type="v" direction="in"/></method><method name="SetDeviceOption"><arg name="device" type="s" direction="in"/><arg name="key" type="s" direction="in"/><arg name="value" type="v" direction="in"/></method><method name="SetInRange"><arg name="device" type="s" direction="in"/><arg name="in_range" type="b" direction="in"/></method><method name="DisconnectDevice"><arg name="device" type="s" direction="in"/></method><method name="GetDeviceState"><arg name="device" type="s" direction="in"/><arg name="state" type="a{sv}" direction="out"/></method><method name="GetStatistics"><arg name="statistics" type="a{sv}" direction="out"/></method><method name="Quit"/></interface>)"},
    };
    return x;
}
} // namespace

QString BluezSim::introspectXml(const QString &path) const
{
    QStringList ifaces;
    const auto it = m_objects.find(path);
    if (it != m_objects.end())
        ifaces = it->second.order;
    if (path == kControlPath)
        ifaces = {kIntrospectable, kControl};
    if (path == u"/")
        ifaces = {kIntrospectable, kObjectManager};
    // Child nodes: the next element of every exported path below this one.
    QStringList all;
    for (const auto &[p, o] : m_objects)
        all.append(p);
    all.append(kControlPath);
    const QString prefix = path == u"/" ? QStringLiteral("/") : path + u'/';
    QStringList children;
    for (const QString &p : std::as_const(all)) {
        if (!p.startsWith(prefix) || p == path)
            continue;
        const QString child = p.mid(prefix.size()).section(u'/', 0, 0);
        if (!child.isEmpty() && !children.contains(child))
            children.append(child);
    }
    if (ifaces.isEmpty() && children.isEmpty())
        return {};
    QString xml = QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>");
    if (!ifaces.contains(kIntrospectable))
        ifaces.prepend(kIntrospectable);
    for (const QString &i : std::as_const(ifaces))
        xml += interfaceXml().value(i);
    for (const QString &c : std::as_const(children))
        xml += QStringLiteral("<node name=\"%1\"/>").arg(c);
    xml += QStringLiteral("</node>\n");
    return xml;
}

QString BluezSim::introspect(const QString &) const
{
    return {}; // Introspect calls are answered in handleMessage
}

bool BluezSim::handleIntrospect(const QDBusMessage &m)
{
    const QString xml = introspectXml(m.path());
    if (xml.isEmpty()) {
        unknownMethod(m, kIntrospectable);
        return true;
    }
    reply(m, {xml});
    return true;
}

// --- clients ---------------------------------------------------------------------------------

void BluezSim::watchClient(const QString &owner)
{
    if (owner.isEmpty() || m_watched.contains(owner))
        return;
    m_watched.insert(owner);
    m_watcher->addWatchedService(owner);
}

void BluezSim::clientGone(const QString &owner)
{
    m_watched.remove(owner);
    m_watcher->removeWatchedService(owner);
    m_filters.remove(owner);
    if (m_discoverers.remove(owner) && m_discoverers.isEmpty())
        discoveryStopped();
    m_agents.remove(owner);
    if (m_defaultAgent == owner)
        m_defaultAgent.clear();
    for (auto &d : m_devices) {
        for (Characteristic &c : d->chrcs) {
            if (c.acquiredFd >= 0 && c.acquiredOwner == owner)
                releaseAcquired(*d, c);
            if (c.sessions.remove(owner))
                updateNotifying(*d, c);
        }
    }
}

// --- adapter and discovery -------------------------------------------------------------------

void BluezSim::handleAdapter(const QDBusMessage &m)
{
    const QString member = m.member();
    const QString sender = m.service();
    if (m.path() != m_adapterPath || !m_adapterPresent) {
        unknownMethod(m, kAdapter);
        return;
    }
    if (member == u"GetDiscoveryFilters") {
        reply(m, {QStringList{"UUIDs", "RSSI", "Pathloss", "Transport", "DuplicateData", "Discoverable", "Pattern"}});
        return;
    }
    if (member == u"SetDiscoveryFilter") {
        if (!m_powered) {
            replyError(m, kErr + "NotReady", QStringLiteral("Resource Not Ready"));
            return;
        }
        const QVariantMap f = argMap(m.arguments().value(0));
        static const QMap<QString, QString> types = {{"UUIDs", "as"}, {"RSSI", "n"}, {"Pathloss", "q"},
                                                      {"Transport", "s"}, {"DuplicateData", "b"},
                                                      {"Discoverable", "b"}, {"Pattern", "s"}};
        for (auto it = f.begin(); it != f.end(); ++it) {
            if (!types.contains(it.key()) || signatureOf(it.value()) != types.value(it.key())) {
                replyError(m, kErr + "InvalidArguments", QStringLiteral("Invalid arguments in method call"));
                return;
            }
        }
        const QString transport = f.value(QStringLiteral("Transport"), QStringLiteral("auto")).toString();
        if ((f.contains(QStringLiteral("RSSI")) && f.contains(QStringLiteral("Pathloss")))
            || !QStringList{"auto", "bredr", "le"}.contains(transport)) {
            replyError(m, kErr + "InvalidArguments", QStringLiteral("Invalid arguments in method call"));
            return;
        }
        if (f.isEmpty())
            m_filters.remove(sender);
        else
            m_filters.insert(sender, f);
        reply(m);
        if (!m_discoverers.isEmpty()) {
            for (auto &d : m_devices)
                scheduleAppear(*d);
        }
        return;
    }
    if (member == u"StartDiscovery") {
        if (!m_powered) {
            replyError(m, kErr + "NotReady", QStringLiteral("Resource Not Ready"));
            return;
        }
        if (m_discoverers.contains(sender)) {
            replyError(m, kErr + "InProgress", QStringLiteral("Operation already in progress"));
            return;
        }
        const bool first = m_discoverers.isEmpty();
        m_discoverers.insert(sender);
        reply(m);
        if (first)
            discoveryStarted();
        for (auto &d : m_devices)
            scheduleAppear(*d);
        return;
    }
    if (member == u"StopDiscovery") {
        if (!m_powered) {
            replyError(m, kErr + "NotReady", QStringLiteral("Resource Not Ready"));
            return;
        }
        if (!m_discoverers.remove(sender)) {
            replyError(m, kErr + "Failed", QStringLiteral("No discovery started"));
            return;
        }
        reply(m);
        if (m_discoverers.isEmpty())
            discoveryStopped();
        return;
    }
    if (member == u"RemoveDevice") {
        const QString p = m.arguments().value(0).value<QDBusObjectPath>().path();
        Device *found = nullptr;
        for (auto &d : m_devices) {
            if (d->exported && d->path == p)
                found = d.get();
        }
        if (!found) {
            replyError(m, kErr + "DoesNotExist", QStringLiteral("Does Not Exist"));
            return;
        }
        reply(m);
        linkDown(*found);
        removeDevice(*found);
        return;
    }
}

bool BluezSim::deviceMatchesFilters(const Device &d) const
{
    if (m_discoverers.isEmpty() || !d.cfg.inRange)
        return false;
    QStringList advertised;
    for (const QString &u : d.cfg.advertisedUuids)
        advertised.append(fullUuid(u));
    for (const QString &client : m_discoverers) {
        const QVariantMap f = m_filters.value(client);
        if (f.value(QStringLiteral("Transport")).toString() == u"bredr")
            continue;
        const QStringList uuids = f.value(QStringLiteral("UUIDs")).toStringList();
        if (!uuids.isEmpty()) {
            bool any = false;
            for (const QString &u : uuids)
                any = any || advertised.contains(fullUuid(u));
            if (!any)
                continue;
        }
        if (f.contains(QStringLiteral("RSSI")) && d.cfg.rssi < f.value(QStringLiteral("RSSI")).toInt())
            continue;
        const QString pattern = f.value(QStringLiteral("Pattern")).toString();
        if (!pattern.isEmpty() && !d.cfg.address.startsWith(pattern, Qt::CaseInsensitive)
            && !d.cfg.name.startsWith(pattern))
            continue;
        return true;
    }
    return false;
}

void BluezSim::discoveryStarted()
{
    setProp(m_adapterPath, kAdapter, QStringLiteral("Discovering"), true);
}

void BluezSim::discoveryStopped()
{
    setProp(m_adapterPath, kAdapter, QStringLiteral("Discovering"), false);
    for (auto &d : m_devices) {
        d->appearTimer.stop();
        d->rssiTimer.stop();
        if (!d->exported)
            continue;
        if (d->rssi != 0) {
            d->rssi = 0;
            invalidateProp(d->path, kDevice, QStringLiteral("RSSI"));
        }
        if (m_settings.temporaryTimeoutMs > 0 && !d->paired && !d->trusted && !d->connected && !d->connecting)
            d->temporaryTimer.start(m_settings.temporaryTimeoutMs);
    }
}

void BluezSim::scheduleAppear(Device &d)
{
    if (m_discoverers.isEmpty() || !d.cfg.inRange || d.appearTimer.isActive() || d.rssiTimer.isActive())
        return;
    d.appearTimer.start(d.cfg.appearDelayMs);
}

void BluezSim::appear(Device &d)
{
    if (!deviceMatchesFilters(d))
        return;
    d.temporaryTimer.stop();
    d.rssi = qint16(d.cfg.rssi);
    if (!d.exported)
        exportDevice(d);
    else
        setProp(d.path, kDevice, QStringLiteral("RSSI"), QVariant::fromValue<qint16>(d.rssi));
    d.rssiTimer.start(m_settings.rssiIntervalMs);
}

QStringList BluezSim::deviceUuids(const Device &d) const
{
    QStringList u;
    for (const QString &a : d.cfg.advertisedUuids)
        u.append(fullUuid(a));
    if (d.resolved) {
        u.append(QString::fromLatin1(Uuids::GapService));
        u.append(QString::fromLatin1(Uuids::GattService));
        for (const Service &s : d.services)
            u.append(s.uuid);
    }
    u.removeDuplicates();
    std::sort(u.begin(), u.end());
    return u;
}

QVariantMap BluezSim::deviceProps(const Device &d) const
{
    QVariantMap p;
    p.insert(QStringLiteral("Address"), d.cfg.address);
    p.insert(QStringLiteral("AddressType"), d.cfg.addressType);
    if (!d.cfg.name.isEmpty())
        p.insert(QStringLiteral("Name"), d.cfg.name);
    p.insert(QStringLiteral("Alias"), d.alias.isEmpty() ? QString(d.cfg.address).replace(u':', u'-') : d.alias);
    p.insert(QStringLiteral("Paired"), d.paired);
    p.insert(QStringLiteral("Bonded"), d.paired);
    p.insert(QStringLiteral("Trusted"), d.trusted);
    p.insert(QStringLiteral("Blocked"), d.blocked);
    p.insert(QStringLiteral("LegacyPairing"), false);
    if (d.rssi != 0)
        p.insert(QStringLiteral("RSSI"), QVariant::fromValue<qint16>(d.rssi));
    p.insert(QStringLiteral("Connected"), d.connected);
    p.insert(QStringLiteral("UUIDs"), deviceUuids(d));
    p.insert(QStringLiteral("Adapter"), QVariant::fromValue(QDBusObjectPath(m_adapterPath)));
    p.insert(QStringLiteral("ServicesResolved"), d.resolved);
    p.insert(QStringLiteral("AdvertisingFlags"), QByteArray(1, char(0x06)));
    if (d.cfg.kind == DeviceConfig::Kind::Other) {
        // What a typical wearable advertises besides its name; both are dictionaries on D-Bus.
        ManufacturerData md;
        md.insert(0x0157, QDBusVariant(QByteArray::fromHex("02015a")));
        p.insert(QStringLiteral("ManufacturerData"), QVariant::fromValue(md));
        p.insert(QStringLiteral("ServiceData"),
                 QVariantMap{{QString::fromLatin1(Uuids::BatteryService), QByteArray(1, char(0x5a))}});
    }
    return p;
}

void BluezSim::exportDevice(Device &d)
{
    d.exported = true;
    exportObject(d.path, {{kDevice, deviceProps(d)}});
}

void BluezSim::unexportDeviceObjects(Device &d)
{
    d.appearTimer.stop();
    d.rssiTimer.stop();
    d.temporaryTimer.stop();
    for (Characteristic &c : d.chrcs) {
        if (c.acquiredFd >= 0)
            releaseAcquired(d, c);
        c.sessions.clear();
    }
    if (d.gattExported) {
        for (auto s = d.services.crbegin(); s != d.services.crend(); ++s) {
            for (auto c = d.chrcs.rbegin(); c != d.chrcs.rend(); ++c) {
                if (c->servicePath != s->path)
                    continue;
                if (!c->descPath.isEmpty())
                    unexportObject(c->descPath);
                unexportObject(c->path);
            }
            unexportObject(s->path);
        }
    }
    unexportObject(d.path);
    d.exported = false;
    d.gattExported = false;
    d.resolved = false;
    d.rssi = 0;
}

void BluezSim::removeDevice(Device &d)
{
    if (!d.exported)
        return;
    unexportDeviceObjects(d);
    d.paired = false;
    d.trusted = false;
    d.blocked = false;
    d.alias = d.cfg.name;
}

void BluezSim::setPowered(bool on)
{
    if (on == m_powered)
        return;
    m_powered = on;
    if (!m_adapterPresent)
        return; // taken up when the adapter comes back
    setProp(m_adapterPath, kAdapter, QStringLiteral("Powered"), on);
    if (!on)
        endLinksAndDiscovery();
}

void BluezSim::endLinksAndDiscovery()
{
    // Every link, connection attempt and discovery session (and its filter) ends.
    for (auto &d : m_devices) {
        if (d->connecting && !d->connected) {
            d->connectTimer.stop();
            d->connecting = false;
            d->connectingFor.clear();
            const auto pending = std::exchange(d->pendingConnects, {});
            for (const QDBusMessage &p : pending)
                replyError(p, kErr + "Failed", QStringLiteral("Not Powered"));
            if (d->pairing)
                finishPair(*d, kErr + "ConnectionAttemptFailed", QStringLiteral("Not Powered"));
        }
        linkDown(*d);
    }
    m_filters.clear();
    if (!m_discoverers.isEmpty()) {
        m_discoverers.clear();
        discoveryStopped();
    }
}

void BluezSim::setAdapterPresent(bool present)
{
    if (present == m_adapterPresent)
        return;
    if (present) {
        m_adapterPresent = true;
        exportAdapter();
        // Paired devices come back from storage, their GATT objects from the cache.
        for (auto &d : m_devices) {
            if (d->paired) {
                exportDevice(*d);
                exportGatt(*d);
            }
        }
        return;
    }
    // The adapter went (unplugged): its devices go first, then the adapter object itself.
    endLinksAndDiscovery();
    for (auto &d : m_devices) {
        if (d->exported)
            unexportDeviceObjects(*d);
    }
    m_adapterPresent = false;
    unexportObject(m_adapterPath);
}

// --- agents and profiles ---------------------------------------------------------------------

void BluezSim::handleAgentManager(const QDBusMessage &m)
{
    const QString sender = m.service();
    const QString path = m.arguments().value(0).value<QDBusObjectPath>().path();
    if (m.member() == u"RegisterAgent") {
        QString cap = m.arguments().value(1).toString();
        if (cap.isEmpty())
            cap = QStringLiteral("KeyboardDisplay");
        static const QStringList caps = {"DisplayOnly", "DisplayYesNo", "KeyboardOnly", "NoInputNoOutput",
                                         "KeyboardDisplay"};
        if (!caps.contains(cap)) {
            replyError(m, kErr + "InvalidArguments", QStringLiteral("Invalid arguments in method call"));
            return;
        }
        if (m_agents.contains(sender)) {
            replyError(m, kErr + "AlreadyExists", QStringLiteral("Already Exists"));
            return;
        }
        m_agents.insert(sender, {sender, path, cap});
        reply(m);
        return;
    }
    const auto it = m_agents.find(sender);
    if (it == m_agents.end() || it->path != path) {
        replyError(m, kErr + "DoesNotExist", QStringLiteral("No such Agent"));
        return;
    }
    if (m.member() == u"UnregisterAgent") {
        m_agents.erase(it);
        if (m_defaultAgent == sender)
            m_defaultAgent.clear();
    } else {
        m_defaultAgent = sender;
    }
    reply(m);
}

void BluezSim::handleProfileManager(const QDBusMessage &m)
{
    const QString key = m.service() + m.arguments().value(0).value<QDBusObjectPath>().path();
    if (m.member() == u"RegisterProfile") {
        if (m_profiles.contains(key)) {
            replyError(m, kErr + "AlreadyExists", QStringLiteral("Already Exists"));
            return;
        }
        m_profiles.insert(key);
        reply(m);
        return;
    }
    if (!m_profiles.remove(key)) {
        replyError(m, kErr + "DoesNotExist", QStringLiteral("Does Not Exist"));
        return;
    }
    reply(m);
}

// --- devices: connection and pairing ---------------------------------------------------------

void BluezSim::handleDevice(Device &d, const QDBusMessage &m)
{
    const QString member = m.member();
    if (member == u"Connect" || member == u"ConnectProfile") {
        if (!m_powered) {
            replyError(m, kErr + "NotReady", QStringLiteral("Resource Not Ready"));
            return;
        }
        if (d.connected) {
            reply(m); // an LE link that stands: bluetoothd answers at once
            return;
        }
        if (d.connecting) {
            replyError(m, kErr + "InProgress", QStringLiteral("In Progress"));
            return;
        }
        if (d.blocked) {
            replyError(m, kErr + "Failed", QStringLiteral("Blocked"));
            return;
        }
        m.setDelayedReply(true);
        d.pendingConnects.append(m);
        d.connectingFor = m.service();
        connectDevice(d);
        return;
    }
    if (member == u"Disconnect" || member == u"DisconnectProfile") {
        if (d.pairing)
            finishPair(d, kErr + "AuthenticationCanceled", QStringLiteral("Authentication Canceled"));
        if (d.connecting && !d.connected) {
            d.connectTimer.stop();
            d.connecting = false;
            const auto pending = std::exchange(d.pendingConnects, {});
            for (const QDBusMessage &p : pending)
                replyError(p, kErr + "Failed", QStringLiteral("le-connection-abort-by-local"));
        }
        if (!d.connected) {
            reply(m);
            return;
        }
        linkDown(d, &m);
        return;
    }
    if (member == u"Pair") {
        startPair(d, m);
        return;
    }
    if (member == u"CancelPairing") {
        if (!d.pairing) {
            replyError(m, kErr + "DoesNotExist", QStringLiteral("Does Not Exist"));
            return;
        }
        if (d.agentCall) {
            sendAgentCancel(d);
        }
        finishPair(d, kErr + "AuthenticationCanceled", QStringLiteral("Authentication Canceled"));
        reply(m);
        return;
    }
}

void BluezSim::connectDevice(Device &d)
{
    d.connecting = true;
    d.temporaryTimer.stop();
    d.connectTimer.disconnect();
    int delay = m_settings.connectDelayMs;
    bool fail = false;
    if (d.cfg.connectFailures > 0) {
        --d.cfg.connectFailures;
        fail = true;
    } else if (!d.cfg.inRange) {
        delay = m_settings.connectTimeoutMs;
        fail = true;
    }
    Device *dev = &d;
    connect(&d.connectTimer, &QTimer::timeout, this, [this, dev, fail] {
        if (!dev->connecting)
            return;
        if (fail) {
            dev->connecting = false;
            const auto pending = std::exchange(dev->pendingConnects, {});
            for (const QDBusMessage &p : pending)
                replyError(p, kErr + "Failed", QStringLiteral("le-connection-abort-by-local"));
            if (dev->pairing)
                finishPair(*dev, kErr + "ConnectionAttemptFailed", QStringLiteral("Page Timeout"));
            return;
        }
        linkUp(*dev);
    });
    d.connectTimer.start(delay);
}

void BluezSim::linkUp(Device &d)
{
    d.connecting = false;
    d.connected = true;
    d.connectedBy = std::exchange(d.connectingFor, QString());
    setProp(d.path, kDevice, QStringLiteral("Connected"), true);
    const auto pending = std::exchange(d.pendingConnects, {});
    for (const QDBusMessage &p : pending)
        reply(p);
    exportGatt(d);
    if (d.relay)
        d.relay->setConnected(true);
    d.resolveTimer.start(m_settings.resolveDelayMs);
    if (d.pairing)
        d.pairTimer.start(m_settings.pairDelayMs);
}

void BluezSim::resolveServices(Device &d)
{
    if (!d.connected)
        return;
    // Sessions opened before (or while disconnected) are armed again, as bluetoothd does.
    for (Characteristic &c : d.chrcs) {
        if (!c.sessions.isEmpty())
            updateNotifying(d, c);
    }
    d.resolved = true;
    setProp(d.path, kDevice, QStringLiteral("UUIDs"), deviceUuids(d));
    setProp(d.path, kDevice, QStringLiteral("ServicesResolved"), true);
}

void BluezSim::linkDown(Device &d, const QDBusMessage *disconnectCall)
{
    if (!d.connected)
        return;
    d.resolveTimer.stop();
    if (d.pairing)
        finishPair(d, kErr + "AuthenticationCanceled", QStringLiteral("Authentication Canceled"));
    if (d.resolved) {
        d.resolved = false;
        setProp(d.path, kDevice, QStringLiteral("ServicesResolved"), false);
    }
    // bluetoothd answers Disconnect once the link is down, before it announces Connected=false
    // (bleak closes its bus connection on that signal and still awaits the answer).
    if (disconnectCall)
        reply(*disconnectCall);
    d.connected = false;
    d.connectedBy.clear();
    setProp(d.path, kDevice, QStringLiteral("Connected"), false);
    for (Characteristic &c : d.chrcs) {
        if (c.acquiredFd >= 0)
            releaseAcquired(d, c);
    }
    if (d.relay)
        d.relay->setConnected(false);
    if (!d.cfg.inRange && !d.paired && !d.trusted) {
        removeDevice(d);
        return;
    }
    if (m_discoverers.isEmpty() && m_settings.temporaryTimeoutMs > 0 && !d.paired && !d.trusted)
        d.temporaryTimer.start(m_settings.temporaryTimeoutMs);
}

void BluezSim::exportGatt(Device &d)
{
    if (d.gattExported)
        return;
    d.gattExported = true;
    const QDBusObjectPath dev(d.path);
    for (const Service &s : std::as_const(d.services)) {
        exportObject(s.path, {{kService, QVariantMap{{"UUID", s.uuid},
                                                     {"Device", QVariant::fromValue(dev)},
                                                     {"Primary", true},
                                                     {"Includes", QVariant::fromValue(QList<QDBusObjectPath>())}}}});
        for (const Characteristic &c : d.chrcs) {
            if (c.servicePath != s.path)
                continue;
            QVariantMap p{{"UUID", c.uuid},
                          {"Service", QVariant::fromValue(QDBusObjectPath(s.path))},
                          {"Value", QByteArray()},
                          {"Flags", c.flags},
                          {"MTU", QVariant::fromValue<quint16>(quint16(d.cfg.mtu))}};
            if (c.notifies) {
                p.insert(QStringLiteral("Notifying"), false);
                p.insert(QStringLiteral("NotifyAcquired"), false);
            }
            if (c.flags.contains(QStringLiteral("write-without-response")))
                p.insert(QStringLiteral("WriteAcquired"), false);
            exportObject(c.path, {{kChar, p}});
            if (!c.descPath.isEmpty()) {
                exportObject(c.descPath,
                             {{kDesc, QVariantMap{{"UUID", QString::fromLatin1(Uuids::Cccd)},
                                                  {"Characteristic", QVariant::fromValue(QDBusObjectPath(c.path))},
                                                  {"Value", QByteArray()},
                                                  {"Flags", QStringList{"read", "write"}}}}});
            }
        }
    }
}

void BluezSim::startPair(Device &d, const QDBusMessage &m)
{
    if (d.paired) {
        replyError(m, kErr + "AlreadyExists", QStringLiteral("Already Exists"));
        return;
    }
    if (d.pairing) {
        replyError(m, kErr + "InProgress", QStringLiteral("In Progress"));
        return;
    }
    if (!m_powered) {
        replyError(m, kErr + "NotReady", QStringLiteral("Resource Not Ready"));
        return;
    }
    // The caller's own agent, else the default one.
    QString owner = m.service();
    if (!m_agents.contains(owner))
        owner = m_defaultAgent;
    if (owner.isEmpty() || !m_agents.contains(owner)) {
        replyError(m, kErr + "AuthenticationFailed", QStringLiteral("Authentication Failed"));
        return;
    }
    d.pairing = true;
    d.pairAgentOwner = owner;
    d.pairAgentPath = m_agents.value(owner).path;
    m.setDelayedReply(true);
    d.pendingPair = m;
    if (!d.connected) {
        if (!d.connecting) {
            d.connectingFor = m.service();
            connectDevice(d); // pairing brings the link up; linkUp continues the pairing
        }
        return;
    }
    d.pairTimer.start(m_settings.pairDelayMs);
}

void BluezSim::pairingStep(Device &d)
{
    if (!d.pairing)
        return;
    if (!d.cfg.pairingFailure.isEmpty()) {
        const QString name = d.cfg.pairingFailure.startsWith(u"org.") ? d.cfg.pairingFailure
                                                                        : kErr + d.cfg.pairingFailure;
        finishPair(d, name, QStringLiteral("Pairing failed"));
        return;
    }
    const QString method = m_settings.pairingMethod;
    if (method == u"none") {
        finishPair(d, {}, {});
        return;
    }
    // A request to the agent carries no header flags, as bluetoothd's do.
    QDBusMessage call = QDBusMessage::createMethodCall(d.pairAgentOwner, d.pairAgentPath, kAgent, method);
    if (method == u"RequestConfirmation")
        call.setArguments({QVariant::fromValue(QDBusObjectPath(d.path)),
                           QVariant::fromValue<quint32>(QRandomGenerator::global()->bounded(1000000u))});
    else
        call.setArguments({QVariant::fromValue(QDBusObjectPath(d.path))});
    auto *w = new QDBusPendingCallWatcher(m_conn.asyncCall(call, m_settings.agentTimeoutMs), this);
    d.agentCall = w;
    Device *dev = &d;
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, dev, w] {
        w->deleteLater();
        if (dev->agentCall != w || !dev->pairing)
            return; // cancelled meanwhile
        dev->agentCall = nullptr;
        const QDBusMessage r = w->reply();
        if (r.type() != QDBusMessage::ErrorMessage) {
            finishPair(*dev, {}, {});
            return;
        }
        const QString e = r.errorName();
        if (e == u"org.bluez.Error.Rejected")
            finishPair(*dev, kErr + "AuthenticationRejected", QStringLiteral("Authentication Rejected"));
        else if (e == u"org.bluez.Error.Canceled")
            finishPair(*dev, kErr + "AuthenticationCanceled", QStringLiteral("Authentication Canceled"));
        else if (e == u"org.freedesktop.DBus.Error.NoReply" || e == u"org.freedesktop.DBus.Error.Timeout") {
            sendAgentCancel(*dev);
            finishPair(*dev, kErr + "AuthenticationTimeout", QStringLiteral("Authentication Timeout"));
        } else
            finishPair(*dev, kErr + "AuthenticationFailed", QStringLiteral("Authentication Failed"));
    });
}

void BluezSim::sendAgentCancel(Device &d)
{
    // Cancel expects no reply (and says so in its flags); nothing else is set.
    QDBusMessage cancel = QDBusMessage::createMethodCall(d.pairAgentOwner, d.pairAgentPath, kAgent,
                                                         QStringLiteral("Cancel"));
    m_conn.send(cancel);
}

void BluezSim::finishPair(Device &d, const QString &errorName, const QString &errorText)
{
    if (!d.pairing)
        return;
    d.pairing = false;
    d.pairTimer.stop();
    d.agentCall = nullptr;
    const QDBusMessage m = std::exchange(d.pendingPair, QDBusMessage());
    if (errorName.isEmpty()) {
        d.paired = true;
        d.temporaryTimer.stop();
        setProp(d.path, kDevice, QStringLiteral("Paired"), true);
        setProp(d.path, kDevice, QStringLiteral("Bonded"), true);
        reply(m);
        return;
    }
    replyError(m, errorName, errorText);
}

void BluezSim::setInRange(Device &d, bool inRange)
{
    d.cfg.inRange = inRange;
    if (inRange) {
        scheduleAppear(d);
        return;
    }
    d.appearTimer.stop();
    d.rssiTimer.stop();
    if (d.connecting && !d.connected) {
        // The attempt now runs into the connection timeout.
        connectDevice(d);
    }
    linkDown(d); // link loss; removes the device unless it is paired
    if (d.exported && !d.paired && !d.trusted && !d.connected)
        removeDevice(d);
    else if (d.exported && d.rssi != 0) {
        d.rssi = 0;
        invalidateProp(d.path, kDevice, QStringLiteral("RSSI"));
    }
}

// --- GATT ------------------------------------------------------------------------------------

void BluezSim::updateNotifying(Device &d, Characteristic &c)
{
    const bool on = d.connected && (!c.sessions.isEmpty() || c.acquiredFd >= 0);
    if (d.connected || c.sessions.isEmpty())
        setProp(c.path, kChar, QStringLiteral("Notifying"), d.connected && !c.sessions.isEmpty());
    setProp(c.descPath, kDesc, kValue, QByteArray(on ? "\x01\x00" : "\x00\x00", 2));
    if (d.relay && c.relayChannel)
        d.relay->setNotifying(c.channel, on);
}

void BluezSim::handleCharacteristic(Device &d, Characteristic &c, const QDBusMessage &m)
{
    const QString member = m.member();
    const QString sender = m.service();
    if (member == u"StartNotify") {
        if (!c.notifies) {
            replyError(m, kErr + "NotSupported", QStringLiteral("Operation is not supported"));
            return;
        }
        if (c.acquiredFd >= 0) {
            replyError(m, kErr + "NotPermitted", QStringLiteral("Notify acquired"));
            return;
        }
        if (c.sessions.contains(sender)) {
            reply(m);
            return;
        }
        c.sessions.insert(sender);
        if (d.connected)
            setProp(c.path, kChar, QStringLiteral("Notifying"), true);
        reply(m);
        updateNotifying(d, c);
        return;
    }
    if (member == u"StopNotify") {
        if (!c.sessions.remove(sender)) {
            replyError(m, kErr + "Failed", QStringLiteral("No notify session started"));
            return;
        }
        reply(m);
        updateNotifying(d, c);
        return;
    }
    if (member == u"ReadValue") {
        if (!d.connected) {
            replyError(m, kErr + "Failed", QStringLiteral("Not connected"));
            return;
        }
        int offset = 0;
        if (!parseValueOptions(argMap(m.arguments().value(0)), &offset, nullptr)) {
            replyError(m, kErr + "InvalidArguments", QStringLiteral("Invalid arguments in method call"));
            return;
        }
        // The relay's own ATT answer.
        if (!c.flags.contains(QStringLiteral("read"))) {
            replyError(m, kErr + "NotPermitted", QStringLiteral("Read not permitted"));
            return;
        }
        QByteArray value = c.relayChannel ? prop(c.path, kChar, kValue).toByteArray() : QByteArray(1, char(87));
        if (offset > value.size()) {
            replyError(m, kErr + "InvalidOffset", QStringLiteral("Invalid offset"));
            return;
        }
        setProp(c.path, kChar, kValue, value, true);
        reply(m, {value.mid(offset)});
        return;
    }
    if (member == u"WriteValue") {
        const QByteArray value = m.arguments().value(0).toByteArray();
        QString type;
        int offset = 0;
        if (!d.connected) {
            replyError(m, kErr + "Failed", QStringLiteral("Not connected"));
            return;
        }
        if (c.acquiredFd >= 0 && !c.notifies) {
            replyError(m, kErr + "NotPermitted", QStringLiteral("Write acquired"));
            return;
        }
        if (!parseValueOptions(argMap(m.arguments().value(1)), &offset, &type)) {
            replyError(m, kErr + "InvalidArguments", QStringLiteral("Invalid arguments in method call"));
            return;
        }
        if (!c.writable) {
            replyError(m, kErr + "NotPermitted", QStringLiteral("Write not permitted"));
            return;
        }
        // A characteristic that only takes writes without response gets one whatever the caller
        // left unsaid; a request or reliable write, or an offset, it does not support.
        if ((!type.isEmpty() && type != u"command") || offset != 0) {
            replyError(m, kErr + "NotSupported", QStringLiteral("Operation is not supported"));
            return;
        }
        if (value.size() > d.cfg.mtu - 3) {
            replyError(m, kErr + "Failed", QStringLiteral("Failed to initiate write"));
            return;
        }
        reply(m);
        if (d.relay && c.relayChannel)
            d.relay->handleWrite(c.channel, value);
        return;
    }
    if (member == u"AcquireNotify" || member == u"AcquireWrite") {
        const bool notify = member == u"AcquireNotify";
        if (notify ? !c.notifies : !c.flags.contains(QStringLiteral("write-without-response"))) {
            replyError(m, kErr + "NotSupported", QStringLiteral("Operation is not supported"));
            return;
        }
        if (!d.connected) {
            replyError(m, kErr + "Failed", QStringLiteral("Not connected"));
            return;
        }
        if (c.acquiredFd >= 0) {
            replyError(m, kErr + "NotPermitted", notify ? QStringLiteral("Notify acquired")
                                                        : QStringLiteral("Write acquired"));
            return;
        }
        if (notify && !c.sessions.isEmpty()) {
            replyError(m, kErr + "InProgress", QStringLiteral("In Progress"));
            return;
        }
        if (!(m_conn.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
            replyError(m, kErr + "NotSupported", QStringLiteral("Operation is not supported"));
            return;
        }
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
            replyError(m, kErr + "Failed", QString::fromLocal8Bit(strerror(errno)));
            return;
        }
        c.acquiredFd = fds[0];
        c.acquiredOwner = sender;
        c.acquiredRead = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
        Device *dev = &d;
        Characteristic *ch = &c;
        connect(c.acquiredRead, &QSocketNotifier::activated, this, [this, dev, ch] {
            // Datagrams are writes (AcquireWrite); an empty read is the other end hanging up.
            char buf[1024];
            for (;;) {
                const ssize_t n = ::recv(ch->acquiredFd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    if (dev->relay && ch->relayChannel && !ch->notifies)
                        dev->relay->handleWrite(ch->channel, QByteArray(buf, int(n)));
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return;
                releaseAcquired(*dev, *ch);
                return;
            }
        });
        reply(m, {QVariant::fromValue(QDBusUnixFileDescriptor(fds[1])), QVariant::fromValue<quint16>(quint16(d.cfg.mtu))});
        ::close(fds[1]);
        setProp(c.path, kChar, notify ? QStringLiteral("NotifyAcquired") : QStringLiteral("WriteAcquired"), true);
        if (notify)
            updateNotifying(d, c);
        return;
    }
}

void BluezSim::releaseAcquired(Device &d, Characteristic &c)
{
    if (c.acquiredFd < 0)
        return;
    // Possibly called from the notifier's own signal: disable now, delete later.
    if (c.acquiredRead) {
        c.acquiredRead->setEnabled(false);
        c.acquiredRead->deleteLater();
    }
    c.acquiredRead = nullptr;
    ::shutdown(c.acquiredFd, SHUT_RDWR);
    ::close(c.acquiredFd);
    c.acquiredFd = -1;
    c.acquiredOwner.clear();
    setProp(c.path, kChar, c.notifies ? QStringLiteral("NotifyAcquired") : QStringLiteral("WriteAcquired"), false);
    if (c.notifies)
        updateNotifying(d, c);
}

void BluezSim::handleDescriptor(Device &d, Characteristic &c, const QDBusMessage &m)
{
    if (!d.connected) {
        replyError(m, kErr + "Failed", QStringLiteral("Not connected"));
        return;
    }
    const bool write = m.member() == u"WriteValue";
    int offset = 0;
    QString type;
    if (!parseValueOptions(argMap(m.arguments().value(write ? 1 : 0)), &offset, write ? &type : nullptr)) {
        replyError(m, kErr + "InvalidArguments", QStringLiteral("Invalid arguments in method call"));
        return;
    }
    if (write) {
        // Notifications are switched with StartNotify and StopNotify, never through the descriptor.
        replyError(m, kErr + "NotPermitted", QStringLiteral("Write not permitted"));
        return;
    }
    const QByteArray value = prop(c.descPath, kDesc, kValue).toByteArray();
    if (offset > value.size()) {
        replyError(m, kErr + "InvalidOffset", QStringLiteral("Invalid offset"));
        return;
    }
    reply(m, {value.mid(offset)});
}

bool BluezSim::sendValue(Device &d, Characteristic &c, const QByteArray &raw, bool mayDefer)
{
    if (!d.connected)
        return true;
    const QByteArray value = raw.left(d.cfg.mtu - 3); // one notification carries at most MTU - 3 bytes
    ++d.notifications;
    if (c.acquiredFd >= 0) {
        const ssize_t n = ::send(c.acquiredFd, value.constData(), size_t(value.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            ++m_valuesSent;
            return true;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The relay cannot see the client's socket: bluetoothd drops a value that does not fit,
            // whatever the rate, and so do we.
            ++d.dropped;
            return true;
        }
        Device *dev = &d;
        Characteristic *ch = &c;
        QTimer::singleShot(0, this, [this, dev, ch] { releaseAcquired(*dev, *ch); });
        return true;
    }
    if (c.sessions.isEmpty())
        return true;
    if (mayDefer && m_probesInFlight >= 2) {
        --d.notifications;
        return false;
    }
    auto it = m_objects.find(c.path);
    if (it != m_objects.end())
        it->second.ifaces[kChar].insert(kValue, value);
    QDBusMessage s = QDBusMessage::createSignal(c.path, kProps, QStringLiteral("PropertiesChanged"));
    s.setArguments({kChar, QVariantMap{{kValue, value}}, QStringList()});
    m_conn.send(s);
    ++m_signalsSent;
    ++m_valuesSent;
    if (++m_sinceProbe >= 256)
        sendProbe();
    return true;
}

void BluezSim::sendProbe()
{
    m_sinceProbe = 0;
    ++m_probesInFlight;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    auto *w = new QDBusPendingCallWatcher(m_conn.asyncCall(call, 60000), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w] {
        w->deleteLater();
        --m_probesInFlight;
        for (auto &d : m_devices) {
            if (d->relay)
                d->relay->sinkReady();
        }
    });
}

// --- control interface -----------------------------------------------------------------------

void BluezSim::handleControl(const QDBusMessage &m)
{
    const QString member = m.member();
    const QVariantList a = m.arguments();
    const QString bad = QStringLiteral("org.quenvale.Sim1.Error.InvalidArguments");
    if (member == u"ListDevices") {
        QStringList out;
        for (auto &d : m_devices)
            out.append(d->cfg.address);
        reply(m, {out});
        return;
    }
    if (member == u"GetStatistics") {
        // Per device: whether it is connected and which client's Connect or Pair brought the link up.
        QVariantMap devices;
        for (auto &d : m_devices)
            devices.insert(d->cfg.address, QVariantMap{{"connected", d->connected}, {"connecting", d->connecting},
                                                        {"connectedBy", d->connectedBy},
                                                        {"dropped", qulonglong(d->dropped)}});
        QVariantMap s{{"signalsSent", qulonglong(m_signalsSent)}, {"valuesSent", qulonglong(m_valuesSent)},
                      {"discovering", !m_discoverers.isEmpty()}, {"agents", int(m_agents.size())},
                      {"powered", m_powered}, {"adapterPresent", m_adapterPresent}, {"devices", devices}};
        reply(m, {s});
        return;
    }
    if (member == u"Quit") {
        reply(m);
        QTimer::singleShot(0, this, &BluezSim::quitRequested);
        return;
    }
    if (member == u"SetOption") {
        QString error;
        const QString key = a.value(0).toString();
        if (!setGlobalOption(m_settings, key, a.value(1).value<QDBusVariant>().variant(), error)) {
            replyError(m, bad, error);
            return;
        }
        reply(m);
        if (key == u"adapterPowered")
            setPowered(m_settings.adapterPowered);
        else if (key == u"adapterPresent")
            setAdapterPresent(m_settings.adapterPresent);
        return;
    }
    Device *d = findDevice(a.value(0).toString());
    if (!d) {
        replyError(m, QStringLiteral("org.quenvale.Sim1.Error.UnknownDevice"),
                   QStringLiteral("No device %1").arg(a.value(0).toString()));
        return;
    }
    if (member == u"SetDeviceOption") {
        const QString key = a.value(1).toString();
        const QVariant value = a.value(2).value<QDBusVariant>().variant();
        if (key == u"address" || key == u"kind") {
            replyError(m, bad, QStringLiteral("%1 is fixed while the simulator runs").arg(key));
            return;
        }
        if (key == u"inRange") {
            reply(m);
            setInRange(*d, value.toBool());
            return;
        }
        QString error;
        if (!setDeviceOption(d->cfg, key, value, error)) {
            replyError(m, bad, error);
            return;
        }
        reply(m);
        if (key == u"name" && d->exported) {
            setProp(d->path, kDevice, QStringLiteral("Name"), d->cfg.name);
            d->alias = d->cfg.name;
            setProp(d->path, kDevice, QStringLiteral("Alias"), d->alias);
        }
        if (key == u"mtu") {
            for (Characteristic &c : d->chrcs)
                setProp(c.path, kChar, QStringLiteral("MTU"), QVariant::fromValue<quint16>(quint16(d->cfg.mtu)));
        }
        if (d->relay) {
            if (key == u"location")
                d->relay->setLocation(d->cfg.location.toUtf8());
            d->relay->configChanged();
        }
        return;
    }
    if (member == u"SetInRange") {
        reply(m);
        setInRange(*d, a.value(1).toBool());
        return;
    }
    if (member == u"DisconnectDevice") {
        reply(m);
        linkDown(*d);
        return;
    }
    if (member == u"GetDeviceState") {
        QVariantMap s = d->relay ? d->relay->state() : QVariantMap();
        s.insert(QStringLiteral("path"), d->path);
        s.insert(QStringLiteral("exported"), d->exported);
        s.insert(QStringLiteral("connected"), d->connected);
        s.insert(QStringLiteral("connectedBy"), d->connectedBy);
        s.insert(QStringLiteral("paired"), d->paired);
        s.insert(QStringLiteral("trusted"), d->trusted);
        s.insert(QStringLiteral("inRange"), d->cfg.inRange);
        s.insert(QStringLiteral("notifications"), qulonglong(d->notifications));
        s.insert(QStringLiteral("dropped"), qulonglong(d->dropped));
        reply(m, {s});
        return;
    }
}

} // namespace Quenvale::Sim
