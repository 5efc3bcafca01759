// The object store of the simulated bluetoothd, its ObjectManager, Properties and Introspectable interfaces.
#include "BluezSim.h"

#include "BluezSimNames.h"
#include "Protocol.h"

#include <QDBusArgument>
#include <QDBusVariant>

namespace Quenvale::Sim {

// Adds interfaces to the object at this path, creating the object on first use, and announces them
// with one InterfacesAdded signal. Calling it again for a known path is allowed: new interfaces
// are appended, while one already there gets its whole property map replaced, so properties left
// out of the new map are gone.
void BluezSim::exportObject(const QString &path, const QList<QPair<QString, QVariantMap>> &ifaces)
{
    Object &o = m_objects[path];
    // Holds just what this call brings. On a second export the signal therefore names the
    // interfaces passed in, not those the object had before.
    InterfaceMap added;
    // An empty order list marks a newly created object. It gets the two standard interfaces first,
    // with no properties, so they lead the list in introspection and in the removal signal.
    if (o.order.isEmpty()) {
        for (const QString &std : {kIntrospectable, kProps}) {
            o.order.append(std);
            o.ifaces.insert(std, {});
            added.insert(std, {});
        }
    }
    for (const auto &[name, props] : ifaces) {
        // Tested before the insert below, after which the name would count as known and would not
        // reach the order list. The test also keeps a re-exported interface from being listed
        // twice.
        if (!o.ifaces.contains(name))
            o.order.append(name);
        o.ifaces.insert(name, props);
        added.insert(name, props);
    }
    emitSignal(QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesAdded"),
               {QVariant::fromValue(QDBusObjectPath(path)), QVariant::fromValue(added)});
}

// Removes this one object and reports its interface names in export order. Objects at paths below
// it stay, so taking down a tree means removing each of them. An unknown path is ignored without a
// signal.
void BluezSim::unexportObject(const QString &path)
{
    auto it = m_objects.find(path);
    if (it == m_objects.end())
        return;
    // Copied before the erase, because the list belongs to the object that the next line destroys.
    const QStringList names = it->second.order;
    m_objects.erase(it);
    emitSignal(QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesRemoved"),
               {QVariant::fromValue(QDBusObjectPath(path)), names});
}

// Stores one property and sends PropertiesChanged for it. An equal value is normally dropped
// silently; with `always` set the signal goes out even then, which lets listeners see the same
// value arrive twice. An unknown path is ignored.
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

// Stores several properties of one interface and reports them in a single signal. Unlike setProp
// it has no way to force a signal for equal values.
void BluezSim::setProps(const QString &path, const QString &iface, const QVariantMap &changes)
{
    auto it = m_objects.find(path);
    if (it == m_objects.end())
        return;
    QVariantMap &props = it->second.ifaces[iface];
    QVariantMap changed;
    for (auto c = changes.begin(); c != changes.end(); ++c) {
        auto p = props.find(c.key());
        // Equal values are left out of the signal. If Connected and Paired are both passed as true
        // and Paired is true already, listeners hear about Connected alone.
        if (p != props.end() && *p == c.value())
            continue;
        props.insert(c.key(), c.value());
        changed.insert(c.key(), c.value());
    }
    // When nothing differed, no signal is sent at all.
    if (!changed.isEmpty())
        emitSignal(path, kProps, QStringLiteral("PropertiesChanged"), {iface, changed, QStringList()});
}

// Takes a property out of the store and names it in the invalidated list of PropertiesChanged,
// without a value. Afterwards Get answers that there is no such property, until setProp or
// setProps stores it again.
void BluezSim::invalidateProp(const QString &path, const QString &iface, const QString &name)
{
    auto it = m_objects.find(path);
    if (it == m_objects.end())
        return;
    // A property that was not there yields no signal, so repeated calls are harmless to listeners.
    if (it->second.ifaces[iface].remove(name) == 0)
        return;
    emitSignal(path, kProps, QStringLiteral("PropertiesChanged"), {iface, QVariantMap(), QStringList{name}});
}

// Reads a stored property, giving an invalid QVariant when the path, the interface or the name is
// unknown. It uses value() rather than operator[], so a lookup adds no empty interface to the
// object.
QVariant BluezSim::prop(const QString &path, const QString &iface, const QString &name) const
{
    auto it = m_objects.find(path);
    if (it == m_objects.end())
        return {};
    return it->second.ifaces.value(iface).value(name);
}

// The signals of this store go out through here, which keeps the count of sent signals right. The
// count goes up without regard to the result of the send.
void BluezSim::emitSignal(const QString &path, const QString &iface, const QString &member, const QVariantList &args)
{
    QDBusMessage s = QDBusMessage::createSignal(path, iface, member);
    s.setArguments(args);
    m_conn.send(s);
    ++m_signalsSent;
}

// Answers a call with a normal method return; with no arguments it is the plain acknowledgement a
// Set expects. Each call should get one answer, so a method that has replied must not also reach
// replyError.
void BluezSim::reply(const QDBusMessage &call, const QVariantList &args)
{
    m_conn.send(call.createReply(args));
}

void BluezSim::replyError(const QDBusMessage &call, const QString &name, const QString &text)
{
    qCDebug(lcSim).noquote() << call.member() << "on" << call.path() << "answered" << name << text;
    m_conn.send(call.createErrorReply(name, text));
}

// --- ObjectManager ---------------------------------------------------------------------------

void BluezSim::handleObjectManager(const QDBusMessage &m)
{
    // GetManagedObjects, the one method the table lets through.
    ManagedObjects all;
    // Each object is sent with its full property maps, including the two standard interfaces,
    // whose maps are empty.
    for (const auto &[p, o] : m_objects)
        all.insert(QDBusObjectPath(p), o.ifaces);
    reply(m, {QVariant::fromValue(all)});
}

// --- properties ------------------------------------------------------------------------------

bool BluezSim::handleProperties(const QDBusMessage &m)
{
    const QVariantList a = m.arguments();
    // value() yields an empty string for a missing argument, so a malformed call runs into the
    // error answers below instead of reading past the end of the list.
    const QString iface = a.value(0).toString();
    const QString path = m.path();
    auto it = m_objects.find(path);
    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    if (it == m_objects.end() || !it->second.ifaces.contains(iface)) {
        replyError(m, invalid, QStringLiteral("No such interface '%1'").arg(iface));
        return true;
    }
    // The interface is known to exist here, so operator[] adds nothing. This is a reference into
    // the store, not a copy: a Set further down changes what it shows.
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
        // Get returns the D-Bus type `v`, so the value is wrapped in QDBusVariant; without it the
        // bare value would be sent with its own type.
        reply(m, {QVariant::fromValue(QDBusVariant(props.value(name)))});
        return true;
    }
    // Set: bluetoothd's own answers for a property it lacks and for a value of the wrong type.
    if (!props.contains(name)) {
        replyError(m, QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                   QStringLiteral("No such property '%1'").arg(name));
        return true;
    }
    // Set carries its value inside a D-Bus variant, which is unwrapped here before its type is
    // compared.
    const QVariant value = a.value(2).value<QDBusVariant>().variant();
    // The stored value decides which type a property has: one that holds a boolean does not accept
    // a string. This relies on the check above, as an absent property would have no type to
    // compare with.
    if (signatureOf(value) != signatureOf(props.value(name))) {
        replyError(m, QStringLiteral("org.freedesktop.DBus.Error.InvalidSignature"),
                   QStringLiteral("Invalid signature for '%1'").arg(name));
        return true;
    }
    // On true setWritable has already replied, so the error is sent just for false. Answering in
    // both places would give the caller two replies to one call.
    if (!setWritable(m, path, iface, name, value))
        replyError(m, QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                   QStringLiteral("Property '%1' is not writable").arg(name));
    return true;
}

// Carries out a Set for the few properties a client may change. True means the call was answered
// and the change made; false means nothing was sent or changed, and the caller reports the
// property as read-only. The names accepted here have to agree with those marked readwrite in
// interfaceXml.
bool BluezSim::setWritable(const QDBusMessage &m, const QString &path, const QString &iface, const QString &name,
                           const QVariant &value)
{
    if (iface == kAdapter) {
        if (name == u"Powered") {
            // The reply goes out before the change, so the client gets its answer ahead of the
            // signals that the change causes. The other branches keep the same order.
            reply(m);
            setPowered(value.toBool());
            return true;
        }
        if (name == u"Alias" || name == u"Discoverable" || name == u"Pairable" || name == u"DiscoverableTimeout"
            || name == u"PairableTimeout") {
            QVariant v = value;
            // An empty alias means a return to the default: the adapter name from the settings is
            // stored and signalled in place of the empty string.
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
        // Only the device is of interest; the characteristic and descriptor results are filled in
        // because the lookup takes them.
        Device *d = deviceForPath(path, &c, &isDesc);
        if (!d)
            return false;
        // The flags live both in the device model and in the property store, so each change has to
        // be written to both.
        if (name == u"Trusted") {
            d->trusted = value.toBool();
        } else if (name == u"Blocked") {
            d->blocked = value.toBool();
        } else if (name == u"Alias") {
            // Alias replies and returns by itself because the stored value can differ from the
            // written one: an empty string falls back to the configured name. The shared path
            // below would store the raw value.
            d->alias = value.toString().isEmpty() ? d->cfg.name : value.toString();
            reply(m);
            setProp(path, iface, name, d->alias);
            return true;
        } else {
            return false;
        }
        reply(m);
        setProp(path, iface, name, value);
        // Blocking a device also drops its link, after the reply and the property change have gone
        // out. Unblocking does not bring the link back.
        if (name == u"Blocked" && d->blocked)
            linkDown(*d);
        return true;
    }
    return false;
}

// --- introspection ---------------------------------------------------------------------------

namespace {
// Gives the fixed introspection text for each interface name. The text does not depend on the
// store, so a property is listed even while an object has no value for it.
const QMap<QString, QString> &interfaceXml()
{
    // Built once, on the first call. An interface missing from this table adds nothing to an
    // object's introspection, since the lookup then gives an empty string.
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

// Builds the introspection document for a path: its interfaces in export order, then its direct
// children. Paths that merely lie above exported objects get a document too, so a client can walk
// down from the root. The result is empty when the path has neither interfaces nor children.
QString BluezSim::introspectXml(const QString &path) const
{
    QStringList ifaces;
    const auto it = m_objects.find(path);
    if (it != m_objects.end())
        ifaces = it->second.order;
    // The control object and the root have fixed interface lists, which replace whatever the store
    // gave.
    if (path == kControlPath)
        ifaces = {kIntrospectable, kControl};
    if (path == u"/")
        ifaces = {kIntrospectable, kObjectManager};
    // Child nodes: the next element of every exported path below this one.
    QStringList all;
    for (const auto &[p, o] : m_objects)
        all.append(p);
    // Added by hand so that the control object can be found by walking the tree as well. A
    // duplicate would do no harm, as children are listed once.
    all.append(kControlPath);
    // The closing slash makes the match end at a whole path element, so /a/b is not taken for the
    // parent of /a/bc. The root has its slash already; a second one would match nothing.
    const QString prefix = path == u"/" ? QStringLiteral("/") : path + u'/';
    QStringList children;
    for (const QString &p : std::as_const(all)) {
        if (!p.startsWith(prefix) || p == path)
            continue;
        // Keeps the first element after the prefix: for /org, the object /org/bluez/hci0 leaves
        // bluez/hci0 and yields bluez. Many objects can share that element, hence the duplicate
        // check below.
        const QString child = p.mid(prefix.size()).section(u'/', 0, 0);
        if (!child.isEmpty() && !children.contains(child))
            children.append(child);
    }
    if (ifaces.isEmpty() && children.isEmpty())
        return {};
    QString xml = QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>");
    // Purely intermediate paths have no interface list of their own, yet they do answer
    // Introspect, so they must say so.
    if (!ifaces.contains(kIntrospectable))
        ifaces.prepend(kIntrospectable);
    for (const QString &i : std::as_const(ifaces))
        xml += interfaceXml().value(i);
    // Children are named relative to this node. D-Bus path elements consist of letters, digits and
    // underscores, so they need no XML escaping.
    for (const QString &c : std::as_const(children))
        xml += QStringLiteral("<node name=\"%1\"/>").arg(c);
    xml += QStringLiteral("</node>\n");
    return xml;
}

QString BluezSim::introspect(const QString &) const
{
    return {}; // Introspect calls are answered in handleMessage
}

// Answers Introspect and returns true in either case. An empty document stands for a path that
// does not exist, which is answered as an unknown method.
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

} // namespace Quenvale::Sim
