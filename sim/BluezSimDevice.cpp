// A device of the simulated bluetoothd: its object, its link, its GATT objects, and going out of range.
#include "BluezSim.h"

#include "BluezSimNames.h"
#include "Protocol.h"

#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QRandomGenerator>

namespace Quenvale::Sim {

// Carries a simulated device through its life: exported on the bus, connecting, connected,
// resolved, and back. handleDevice queues a Connect call, connectDevice decides how the attempt
// ends, and linkUp answers the waiting calls and publishes the GATT objects. linkDown ends the
// link but, unless it also removes the device, leaves those objects and the notify sessions in
// place for a reconnect. removeDevice takes the whole tree off the bus.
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

// Hands the value to the first notifying relay characteristic of this channel. False comes from
// sendValue and means that the value was held back and has to be offered again; with no such
// characteristic the answer is true, so the caller does not wait.
bool Device::notify(Channel ch, const QByteArray &value, bool mayDefer)
{
    for (Characteristic &c : chrcs) {
        if (c.relayChannel && c.notifies && c.channel == ch)
            return sim.sendValue(*this, c, value, mayDefer);
    }
    return true;
}

// Before resolving, the list holds just the advertised UUIDs in full form: 180F becomes
// 0000180f-0000-1000-8000-00805f9b34fb. Once resolved is set the services join in, and one that
// was also advertised is listed once.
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
    // With an empty alias the address stands in with dashes, 00:11:22:33:44:55 giving
    // 00-11-22-33-44-55. The QString copy is needed because replace changes the string in place.
    p.insert(QStringLiteral("Alias"), d.alias.isEmpty() ? QString(d.cfg.address).replace(u':', u'-') : d.alias);
    p.insert(QStringLiteral("Paired"), d.paired);
    p.insert(QStringLiteral("Bonded"), d.paired);
    p.insert(QStringLiteral("Trusted"), d.trusted);
    p.insert(QStringLiteral("Blocked"), d.blocked);
    p.insert(QStringLiteral("LegacyPairing"), false);
    // Zero stands for no known signal strength, so the property is left out. The qint16 fixes its
    // D-Bus type, which a plain int would change.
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

// Takes the device off the bus from the leaves up: descriptor, characteristic, service, then the
// device itself, so no child outlives its parent. The paired, trusted and blocked flags are left
// alone; removeDevice clears those.
void BluezSim::unexportDeviceObjects(Device &d)
{
    d.appearTimer.stop();
    d.rssiTimer.stop();
    d.temporaryTimer.stop();
    for (Characteristic &c : d.chrcs) {
        // The socket goes first, while the characteristic is still on the bus, because
        // releaseAcquired updates its properties.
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
        // The answer comes later, from linkUp, the failing timer or a Disconnect, so QtDBus must
        // not reply when this handler returns.
        m.setDelayedReply(true);
        d.pendingConnects.append(m);
        d.connectingFor = m.service();
        connectDevice(d);
        return;
    }
    if (member == u"Disconnect" || member == u"DisconnectProfile") {
        if (d.pairing)
            finishPair(d, kErr + "AuthenticationCanceled", QStringLiteral("Authentication Canceled"));
        // An attempt still under way is cancelled: its callers get an error, and since connected
        // is false the Disconnect itself is then answered as a success below.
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

// Starts an attempt and settles its outcome now; the timer just delivers it. With connectFailures
// at 2, two attempts fail after connectDelayMs and the third depends on range, failing after
// connectTimeoutMs if the device is away.
void BluezSim::connectDevice(Device &d)
{
    d.connecting = true;
    d.temporaryTimer.stop();
    // The timer is reused, so the handler of an earlier attempt must go first; otherwise both
    // would run, the old one with its own fail value.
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

// Announces Connected before answering the Connect calls, then publishes the GATT objects.
// Resolving takes a further delay, so clients have to wait for ServicesResolved. Pairing that was
// waiting for the link goes on from here.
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
    // Set before deviceUuids, which adds the services only when resolved is true. UUIDs goes out
    // before ServicesResolved, so a client acting on the latter finds the full list.
    d.resolved = true;
    setProp(d.path, kDevice, QStringLiteral("UUIDs"), deviceUuids(d));
    setProp(d.path, kDevice, QStringLiteral("ServicesResolved"), true);
}

// disconnectCall is the Disconnect message to answer, or null when the link is lost. With no link
// this returns without answering, so handleDevice checks connected before passing a call.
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
    // Cleared before the sockets are released, because releaseAcquired leads to updateNotifying,
    // which must see the link as down. Notify sessions stay for resolveServices to arm again.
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
    // An unpaired, untrusted device lingers for a while when nobody is discovering. A timeout of 0
    // starts no timer, and a new connection attempt stops a running one.
    if (m_discoverers.isEmpty() && m_settings.temporaryTimeoutMs > 0 && !d.paired && !d.trusted)
        d.temporaryTimer.start(m_settings.temporaryTimeoutMs);
}

// Does its work once per export of the device; on a reconnect the objects are still there.
// Services precede their characteristics, and those their descriptors, so a parent exists before
// its children.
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

// Stores the flag first, since connectDevice and linkDown both read it. Coming back just schedules
// the appearance; leaving stops the appearance and RSSI timers, then deals with a running attempt,
// the link and the object in turn.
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
    // linkDown may have removed the device already, and exported is then false. A paired or
    // trusted one stays on the bus but loses its RSSI: from -60 it goes to 0 here and the property
    // is invalidated.
    if (d.exported && !d.paired && !d.trusted && !d.connected)
        removeDevice(d);
    else if (d.exported && d.rssi != 0) {
        d.rssi = 0;
        invalidateProp(d.path, kDevice, QStringLiteral("RSSI"));
    }
}

} // namespace Quenvale::Sim
