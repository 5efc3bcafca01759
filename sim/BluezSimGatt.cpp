// GATT characteristics and descriptors of the simulated bluetoothd: reads, writes, notify sessions and
// acquired sockets.
#include "BluezSim.h"

#include "BluezSimNames.h"
#include "Protocol.h"

#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace Quenvale::Sim {

// Serves the calls on characteristics and descriptors and carries values both ways between clients
// and the relay. A client subscribes through a notify session, kept by bus name, or through an
// acquired socket, and updateNotifying folds both into one on/off state for the descriptor and the
// relay. Outgoing values pass through sendValue, which writes to the socket or emits
// PropertiesChanged, while sendProbe tracks how far the bus has kept up. Values from clients
// arrive by writeCharacteristic or an acquired write socket, and both paths end in the relay's
// handleWrite.
void BluezSim::updateNotifying(Device &d, Characteristic &c)
{
    const bool on = d.connected && (!c.sessions.isEmpty() || c.acquiredFd >= 0);
    // Notifying covers sessions alone; a socket shows in NotifyAcquired. While disconnected with
    // sessions open, the property keeps its last value, as the sessions outlive the link.
    if (d.connected || c.sessions.isEmpty())
        setProp(c.path, kChar, QStringLiteral("Notifying"), d.connected && !c.sessions.isEmpty());
    // The value is two bytes, low one first. The explicit length is needed because of the zeros:
    // without it the literals would end at the first zero, giving one byte and none.
    setProp(c.descPath, kDesc, kValue, QByteArray(on ? "\x01\x00" : "\x00\x00", 2));
    if (d.relay && c.relayChannel)
        d.relay->setNotifying(c.channel, on);
}

void BluezSim::handleCharacteristic(Device &d, Characteristic &c, const QDBusMessage &m)
{
    const QString member = m.member();
    if (member == u"StartNotify")
        startNotify(d, c, m);
    else if (member == u"StopNotify")
        stopNotify(d, c, m);
    else if (member == u"ReadValue")
        readCharacteristic(d, c, m);
    else if (member == u"WriteValue")
        writeCharacteristic(d, c, m);
    else if (member == u"AcquireNotify")
        acquireSocket(d, c, m, true);
    else if (member == u"AcquireWrite")
        acquireSocket(d, c, m, false);
}

// Works without a link too: the session is stored and resolveServices arms it after connecting. A
// second call from the same client succeeds and changes nothing.
void BluezSim::startNotify(Device &d, Characteristic &c, const QDBusMessage &m)
{
    const QString sender = m.service();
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
    // Comes after the reply, so values the relay sends on being switched on follow the answer to
    // StartNotify.
    updateNotifying(d, c);
}

void BluezSim::stopNotify(Device &d, Characteristic &c, const QDBusMessage &m)
{
    if (!c.sessions.remove(m.service())) {
        replyError(m, kErr + "Failed", QStringLiteral("No notify session started"));
        return;
    }
    reply(m);
    updateNotifying(d, c);
}

void BluezSim::readCharacteristic(Device &d, Characteristic &c, const QDBusMessage &m)
{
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
    // A relay channel returns the last value held by its object; other readable characteristics
    // give a single byte, 87.
    QByteArray value = c.relayChannel ? prop(c.path, kChar, kValue).toByteArray() : QByteArray(1, char(87));
    // An offset equal to the size is allowed and yields an empty answer: for a value of one byte,
    // 1 gives nothing and 2 is an error.
    if (offset > value.size()) {
        replyError(m, kErr + "InvalidOffset", QStringLiteral("Invalid offset"));
        return;
    }
    setProp(c.path, kChar, kValue, value, true);
    reply(m, {value.mid(offset)});
}

void BluezSim::writeCharacteristic(Device &d, Characteristic &c, const QDBusMessage &m)
{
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
    // An ATT write spends three bytes on opcode and handle, so with an MTU of 23 a value of 20
    // bytes passes and 21 is refused.
    if (value.size() > d.cfg.mtu - 3) {
        replyError(m, kErr + "Failed", QStringLiteral("Failed to initiate write"));
        return;
    }
    reply(m);
    if (d.relay && c.relayChannel)
        d.relay->handleWrite(c.channel, value);
}

// AcquireNotify (notify) or AcquireWrite: one socket end for the client, the other for us.
void BluezSim::acquireSocket(Device &d, Characteristic &c, const QDBusMessage &m, bool notify)
{
    const QString sender = m.service();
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
    // Sequenced packets keep message boundaries, so one datagram is one value; a byte stream would
    // run values together.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        replyError(m, kErr + "Failed", QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    c.acquiredFd = fds[0];
    c.acquiredOwner = sender;
    c.acquiredRead = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    // The handler keeps raw pointers, so the device and the characteristic must stay at these
    // addresses until releaseAcquired has disabled the notifier.
    Device *dev = &d;
    Characteristic *ch = &c;
    connect(c.acquiredRead, &QSocketNotifier::activated, this, [this, dev, ch] {
        // Datagrams are writes (AcquireWrite); an empty read is the other end hanging up.
        char buf[1024];
        for (;;) {
            const ssize_t n = ::recv(ch->acquiredFd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                // Data arriving on a notify socket is read and discarded; left unread, it would
                // keep the notifier firing.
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
    // QDBusUnixFileDescriptor duplicates the descriptor it is given, so our copy of the client's
    // end is closed right after. Left open, it would hide the client's hang-up, since the socket
    // would still have a peer.
    reply(m, {QVariant::fromValue(QDBusUnixFileDescriptor(fds[1])), QVariant::fromValue<quint16>(quint16(d.cfg.mtu))});
    ::close(fds[1]);
    setProp(c.path, kChar, notify ? QStringLiteral("NotifyAcquired") : QStringLiteral("WriteAcquired"), true);
    if (notify)
        updateNotifying(d, c);
}

// Closes our end and announces it; the client sees its socket hang up. With no socket held it
// returns at once, so a second release does no harm.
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
    // WriteValue carries the value first and its options second, ReadValue just the options, hence
    // index 1 or 0. A null type makes the parser ignore that key on reads.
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

// Returns false in one case: a deferrable value held back while the bus lags, to be offered again
// after sinkReady. Sent, dropped and unwanted values return true, so the relay need not repeat
// them.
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
        // The release waits for the event loop, because it calls setNotifying on the relay, which
        // may be the caller and still in the middle of sending.
        Device *dev = &d;
        Characteristic *ch = &c;
        QTimer::singleShot(0, this, [this, dev, ch] { releaseAcquired(*dev, *ch); });
        return true;
    }
    if (c.sessions.isEmpty())
        return true;
    // A probe goes out once 256 signals have been sent since the last, so with two unanswered the
    // bus may be some 512 signals behind. The notification count is taken back because the value
    // is counted when offered again.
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

// Asks the bus daemon for a trivial answer. The daemon takes the messages of one connection in
// order, so the answer shows that the signals sent before the call have been taken in.
void BluezSim::sendProbe()
{
    m_sinceProbe = 0;
    ++m_probesInFlight;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    // The watcher also finishes on an error or after the 60 second timeout, so a lost answer
    // cannot leave the count raised and values deferred forever.
    auto *w = new QDBusPendingCallWatcher(m_conn.asyncCall(call, 60000), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w] {
        w->deleteLater();
        // Lowered before sinkReady, so a relay that sends from there already meets the smaller
        // count in sendValue.
        --m_probesInFlight;
        for (auto &d : m_devices) {
            if (d->relay)
                d->relay->sinkReady();
        }
    });
}

} // namespace Quenvale::Sim
