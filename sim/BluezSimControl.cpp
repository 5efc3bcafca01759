// The control interface (org.quenvale.Sim1) through which tests steer the simulated bluetoothd.
#include "BluezSim.h"

#include "BluezSimNames.h"
#include "Protocol.h"

#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QRandomGenerator>

namespace Quenvale::Sim {

// Dispatches control calls by member name in two stages: calls about the whole simulator come
// first, then calls whose first argument names a device. Queries build a map from the live state,
// while commands check their input, reply and then apply the change. Replying first puts the
// caller's answer ahead of the property changes that the command sets off.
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
        // The quit signal waits for the event loop, so this handler has returned and the answer
        // has been handed to the bus before shutdown starts.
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
        // The settings already hold the new value here. These two keys also need a state change,
        // whereas a delay such as connectDelayMs is simply read by the next connectDevice.
        if (key == u"adapterPowered")
            setPowered(m_settings.adapterPowered);
        else if (key == u"adapterPresent")
            setAdapterPresent(m_settings.adapterPresent);
        return;
    }
    // A missing argument gives an invalid QVariant and so an empty address, which goes through the
    // same lookup as a wrong one.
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
        // Handled ahead of setDeviceOption because setInRange stores the flag itself and also has
        // to deal with the link, the timers and the exported object.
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
        // Writes and notifications read cfg.mtu on each use, so the new limit holds at once; this
        // loop brings the published property into line. A socket acquired earlier was handed the
        // old number in its reply.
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
        // With no call to answer, linkDown treats this as a lost link; on a device that is not
        // connected it does nothing.
        linkDown(*d);
        return;
    }
    if (member == u"GetDeviceState") {
        // The relay's map is the base and insert replaces equal keys, so on a clash the device's
        // own value wins.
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
