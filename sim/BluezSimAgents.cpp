// Agents and profiles of the simulated bluetoothd, and the pairing that calls the agents.
#include "BluezSim.h"

#include "BluezSimNames.h"
#include "Protocol.h"

#include <QDBusPendingCallWatcher>
#include <QRandomGenerator>

namespace Quenvale::Sim {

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

} // namespace Quenvale::Sim
