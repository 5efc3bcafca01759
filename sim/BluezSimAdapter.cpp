// The adapter of the simulated bluetoothd: discovery, its filters, power, and the adapter coming and going.
#include "BluezSim.h"

#include "BluezSimNames.h"
#include "Protocol.h"

#include <QRandomGenerator>

namespace Quenvale::Sim {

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

} // namespace Quenvale::Sim
