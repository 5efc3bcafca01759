/*
 * Carries out GATT reads, writes and notifications as coroutines that check the object cache,
 * bring the link up through ensureConnected, call bluetoothd and turn its error into a status.
 * Notifications take one of two routes: a socket from AcquireNotify, drained by readSocket, or
 * Value signals handed to valueSignalled; m_fd and m_viaSignals tell which is in use. m_session
 * numbers the requests to switch on or off, so a coroutine that resumes late can see it was
 * superseded. When a socket ends with the link, m_rearm carries the request over to the next
 * resolved connection.
 */
#include "BluezGatt.h"

#include "BluezErrors.h"
#include "BluezIds.h"
#include "BluezNames.h"

#include "platform/FireAndForget.h"

#include <QCoro/QCoroDBus>
#include <QCoro/QCoroTimer>
#include <QDBusUnixFileDescriptor>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Quenvale::Platform::Bluez {

// The lease is taken with the members m_ctx and m_devicePath, because the parameters have been
// moved from by then. This relies on both being declared before m_lease.
BluezCharacteristic::BluezCharacteristic(ContextPtr ctx, QString path, QUuid uuid, QString devicePath)
    : m_ctx(std::move(ctx))
    , m_path(std::move(path))
    , m_uuid(uuid)
    , m_devicePath(std::move(devicePath))
    , m_lease(m_ctx->lease(m_devicePath))
{
    // An acquired socket ends with the link; the next resolved connection arms it again.
    connect(m_ctx.get(), &BluezContext::deviceChanged, this, [this](const QString &devicePath) {
        if (devicePath == m_devicePath)
            rearmWhenResolved();
    });
}

BluezCharacteristic::~BluezCharacteristic()
{
    // The descriptor is our own duplicate, which no Qt object would close for us.
    closeSocket();
}

// Called both when the device changes and when the socket ends, since either can come first.
// Whichever comes second finds the conditions met.
void BluezCharacteristic::rearmWhenResolved()
{
    if (!m_notifyOn || !m_rearm || m_fd >= 0 || !m_ctx->isResolved(m_devicePath))
        return;
    // Cleared before the attempt starts, so further device changes during it don't start a second
    // one.
    m_rearm = false;
    m_ctx->setArming(m_devicePath, true);
    // The object and session are passed as parameters, not captured: a coroutine's parameters are
    // copied into its frame, while a lambda's captures would die with the temporary closure at the
    // first suspension.
    fireAndForget(
        [](std::shared_ptr<BluezCharacteristic> self, quint64 session) -> QCoro::Task<> {
            // The session number is reused, not raised, so a switch on or off by the caller during
            // the attempt supersedes it.
            co_await self->startNotifications(session);
            self->m_ctx->setArming(self->m_devicePath, false);
        }(shared_from_this(), m_session),
        QString::fromLatin1("re-arming notifications"));
}

// Raises the value only while signals are the route in use. With a socket open, values come from
// readSocket, and a Value change in the mirror is not raised as well.
void BluezCharacteristic::valueSignalled(const QByteArray &value)
{
    if (m_notifyOn && m_fd < 0 && m_viaSignals)
        Q_EMIT ValueChanged(value);
}

QCoro::Task<GattCommunicationStatus>
BluezCharacteristic::WriteClientCharacteristicConfigurationDescriptorAsync(GattClientCharacteristicConfigurationDescriptorValue value)
{
    // A coroutine frame holds just the raw this pointer. The shared pointer keeps the object alive
    // across the suspensions, even if the caller lets go of it.
    auto keep = shared_from_this();
    if (value == GattClientCharacteristicConfigurationDescriptorValue::None)
        co_return co_await stopNotifications();
    // The mirror's standing subscription to PropertiesChanged exists since the backend started,
    // so nothing sent after StartNotify can be missed.
    m_notifyOn = true;
    // An explicit request replaces a pending re-arm, which could otherwise start a second attempt
    // beside this one.
    m_rearm = false;
    // For example, on, off and on again give sessions 1, 2 and 3. If the first start resumes only
    // then, it sees 1 against 3 and leaves the state alone.
    const quint64 session = ++m_session;
    co_return co_await startNotifications(session);
}

// Tries the socket first and falls back to StartNotify. On failure m_notifyOn is cleared only if
// the session is still current; otherwise an old attempt would switch off a newer request.
QCoro::Task<GattCommunicationStatus> BluezCharacteristic::startNotifications(quint64 session)
{
    auto keep = shared_from_this();
    if (!m_ctx->cache.has(m_path, kGattCharacteristic)) {
        if (session == m_session)
            m_notifyOn = false;
        co_return GattCommunicationStatus::Unreachable;
    }
    if (!co_await ensureConnected(m_ctx, m_devicePath)) {
        if (session == m_session)
            m_notifyOn = false;
        co_return GattCommunicationStatus::Unreachable;
    }
    if (session != m_session || !m_notifyOn)
        co_return GattCommunicationStatus::Success; // switched off meanwhile

    const QStringList flags = m_ctx->cache.property(m_path, kGattCharacteristic, Property::Flags).toStringList();
    // NotifyAcquired is tested for presence, not for its value. A characteristic without the
    // "notify" flag, such as one that only indicates, goes straight to StartNotify.
    const bool canAcquire = m_ctx->options.acquireNotify && flags.contains(QString::fromLatin1("notify"))
        && m_ctx->cache.properties(m_path, kGattCharacteristic).contains(Property::NotifyAcquired);
    if (canAcquire) {
        // While the reply is awaited there is no signal session, so a stop arriving now sends no
        // StopNotify.
        m_viaSignals = false;
        const QVariantList noOptions{QVariantMap()};
        const QDBusMessage reply =
            co_await callBluez(m_ctx, m_path, kGattCharacteristic, QString::fromLatin1("AcquireNotify"), noOptions);
        if (session != m_session || !m_notifyOn)
            co_return GattCommunicationStatus::Success; // the socket in the reply closes with it
        if (!isError(reply) && acquire(reply)) {
            qCDebug(lcBluez).noquote() << "notifications on for" << m_path << "over an acquired socket, MTU" << m_mtu;
            co_return GattCommunicationStatus::Success;
        }
        // Refused (another client notifies, or no support): one signal per value instead.
    }
    // Set before the call, because values can arrive ahead of the reply, and a stop during the
    // wait must know there is a session to end.
    m_viaSignals = true;
    const QDBusMessage reply = co_await callBluez(m_ctx, m_path, kGattCharacteristic, QString::fromLatin1("StartNotify"));
    if (isError(reply)) {
        if (session == m_session)
            m_notifyOn = false;
        co_return gattStatusFor(bluezError(reply));
    }
    qCDebug(lcBluez).noquote() << "notifications on for" << m_path;
    co_return GattCommunicationStatus::Success;
}

// The state is changed before the first suspension, so a start still in flight finds itself
// superseded when it resumes.
QCoro::Task<GattCommunicationStatus> BluezCharacteristic::stopNotifications()
{
    auto keep = shared_from_this();
    m_notifyOn = false;
    m_rearm = false;
    ++m_session;
    if (m_fd >= 0) {
        // Closing our end is how an acquired session ends.
        closeSocket();
        qCDebug(lcBluez).noquote() << "notifications off for" << m_path;
        co_return GattCommunicationStatus::Success;
    }
    // Neither a socket nor a signal session exists, so a repeated stop succeeds without a call.
    if (!m_viaSignals)
        co_return GattCommunicationStatus::Success;
    m_viaSignals = false;
    const QDBusMessage reply = co_await callBluez(m_ctx, m_path, kGattCharacteristic, QString::fromLatin1("StopNotify"));
    qCDebug(lcBluez).noquote() << "notifications off for" << m_path;
    co_return gattStatusFor(bluezError(reply));
}

// Takes the socket and MTU out of an AcquireNotify reply. Each false return comes before any
// member is touched, so the caller can go on to StartNotify.
bool BluezCharacteristic::acquire(const QDBusMessage &reply)
{
    const auto args = reply.arguments();
    if (args.size() < 2)
        return false;
    const auto descriptor = args.at(0).value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid())
        return false;
    // The descriptor in the reply is closed along with the QDBusUnixFileDescriptor, so we keep a
    // duplicate, marked close-on-exec so that child processes started by exec don't inherit it.
    const int fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    closeSocket();
    m_fd = fd;
    m_mtu = args.at(1).value<ushort>();
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readSocket(); });
    return true;
}

// Reads until the socket has nothing more to give, raising one ValueChanged per datagram.
void BluezCharacteristic::readSocket()
{
    // One datagram per value; values larger than the link allows cannot come, but a generous
    // buffer costs nothing and never truncates one.
    char buffer[4096];
    for (;;) {
        // Checked on each pass, because a ValueChanged handler may switch notifications off and so
        // close the socket.
        if (m_fd < 0)
            return;
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            Q_EMIT ValueChanged(QByteArray(buffer, int(n)));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            // A zero-length read means either an empty datagram or the end of the session. A
            // hang-up or error reported by poll tells the second from the first.
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 0) >= 0 && !(p.revents & (POLLHUP | POLLERR))) {
                Q_EMIT ValueChanged(QByteArray()); // an empty notification
                continue;
            }
        }
        // The link went down: the session ended. Values already read were raised; the next
        // resolved connection arms notifications again.
        closeSocket();
        // The socket is closed by now, which matters because rearmWhenResolved does nothing while
        // m_fd is still open.
        if (m_notifyOn) {
            m_rearm = true;
            rearmWhenResolved(); // the link may be back already
        }
        return;
    }
}

// May be called again at any time, as both parts check for and reset their member.
void BluezCharacteristic::closeSocket()
{
    if (m_notifier) {
        // Disabled before the descriptor is closed, since its number may be reused at once.
        // Deletion is deferred because this can run inside the notifier's own activated signal.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// A cached read returns without touching the link if the mirror holds a value; without one it goes
// on to a real read.
QCoro::Task<GattReadResult> BluezCharacteristic::ReadValueAsync(BluetoothCacheMode cacheMode)
{
    auto keep = shared_from_this();
    GattReadResult result;
    if (cacheMode == BluetoothCacheMode::Cached) {
        const QVariant cached = m_ctx->cache.property(m_path, kGattCharacteristic, Property::Value);
        if (cached.isValid()) {
            result.Value = cached.toByteArray();
            co_return result;
        }
    }
    if (!m_ctx->cache.has(m_path, kGattCharacteristic) || !co_await ensureConnected(m_ctx, m_devicePath)) {
        result.Status = GattCommunicationStatus::Unreachable;
        co_return result;
    }
    const QVariantList noOptions{QVariantMap()};
    QDBusMessage reply = co_await callBluez(m_ctx, m_path, kGattCharacteristic, QString::fromLatin1("ReadValue"), noOptions);
    // The link may have dropped since the check above, so the read is repeated once. If
    // reconnecting fails, the first reply's error is the one reported.
    if (isNotConnected(bluezError(reply)) && co_await ensureConnected(m_ctx, m_devicePath))
        reply = co_await callBluez(m_ctx, m_path, kGattCharacteristic, QString::fromLatin1("ReadValue"), noOptions);
    if (isError(reply)) {
        result.Status = gattStatusFor(bluezError(reply));
        co_return result;
    }
    if (!reply.arguments().isEmpty())
        result.Value = reply.arguments().at(0).toByteArray();
    qCDebug(lcBluez).noquote() << "read" << m_path + QLatin1Char(':') << result.Value.value_or(QByteArray()).toHex(' ');
    co_return result;
}

QCoro::Task<GattCommunicationStatus> BluezCharacteristic::WriteValueAsync(QByteArray value, GattWriteOption option)
{
    auto keep = shared_from_this();
    if (!m_ctx->cache.has(m_path, kGattCharacteristic) || !co_await ensureConnected(m_ctx, m_devicePath))
        co_return GattCommunicationStatus::Unreachable;
    const QString type = option == GattWriteOption::WriteWithoutResponse ? QString::fromLatin1("command") : QString::fromLatin1("request");
    const QVariantList valueAndOptions{value, QVariantMap{{QString::fromLatin1("type"), type}}};
    bool reconnected = false;
    // Counts every pass, the one after a reconnect included. With writeRetries at 3 and a device
    // that stays busy, attempts 0 to 2 wait and attempt 3 returns the error: four calls in all.
    for (int attempt = 0;; ++attempt) {
        qCDebug(lcBluez).noquote() << "writing" << m_path << QString::fromLatin1("(%1):").arg(type) << value.toHex(' ');
        const QDBusMessage reply =
            co_await callBluez(m_ctx, m_path, kGattCharacteristic, QString::fromLatin1("WriteValue"), valueAndOptions);
        const BluezError error = bluezError(reply);
        if (error == BluezError::None)
            co_return GattCommunicationStatus::Success;
        // The link went down after we last looked: connect again, once.
        if (!reconnected && isNotConnected(error)) {
            reconnected = true;
            if (!co_await ensureConnected(m_ctx, m_devicePath))
                co_return GattCommunicationStatus::Unreachable;
            continue;
        }
        // BlueZ takes one write at a time; a busy answer is worth a bounded number of retries.
        if (error != BluezError::InProgress || attempt >= m_ctx->options.writeRetries)
            co_return gattStatusFor(error);
        // The wait grows with each attempt: a delay setting of 100 gives 100, 200, then 300 ms.
        co_await QCoro::sleepFor(std::chrono::milliseconds(m_ctx->options.writeRetryDelayMs * (attempt + 1)));
    }
}

BluezService::BluezService(ContextPtr ctx, QString path, QUuid uuid, QString deviceId)
    : m_ctx(std::move(ctx))
    , m_path(std::move(path))
    , m_uuid(uuid)
    , m_deviceId(std::move(deviceId))
    , m_lease(m_ctx->lease(m_ctx->deviceOfService(m_path)))
{
}

// Works on local copies of the context and path. Nothing here keeps the service object alive, so
// no member is used after the first suspension.
QCoro::Task<GattCharacteristicsResult> BluezService::GetCharacteristicsForUuidAsync(QUuid characteristicUuid)
{
    auto ctx = m_ctx;
    const QString servicePath = m_path;
    GattCharacteristicsResult result;
    if (!co_await ctx->ready() || !ctx->cache.has(servicePath, kGattService)) {
        result.Status = GattCommunicationStatus::Unreachable;
        co_return result;
    }
    // A connection still resolving may not have exported every characteristic yet.
    const QString devicePath = ctx->deviceOfService(servicePath);
    // A device that is not connected is left so, and the lookup uses whatever objects the mirror
    // holds. The outcome of the wait is not used; the check that follows decides.
    if (ctx->cache.property(devicePath, kDevice, Property::Connected).toBool() && !ctx->isResolved(devicePath))
        co_await ensureConnected(ctx, devicePath);
    // The service may have been removed during the wait.
    if (!ctx->cache.has(servicePath, kGattService)) {
        result.Status = GattCommunicationStatus::Unreachable;
        co_return result;
    }
    // Characteristics live right under their service's object.
    const QString prefix = servicePath + QLatin1Char('/');
    const auto &objects = ctx->cache.objects();
    // The map is sorted by path, so everything under the prefix is adjacent. The trailing slash in
    // the prefix keeps ".../service0010" out of the results for ".../service001".
    for (auto it = objects.lowerBound(prefix); it != objects.cend() && it.key().startsWith(prefix); ++it) {
        const auto props = it->value(kGattCharacteristic);
        if (props.isEmpty())
            continue;
        // Compared as QUuid values, so letter case in the text doesn't matter. No match leaves the
        // list empty and sets no error status.
        if (QUuid::fromString(props.value(Property::UUID).toString()) == characteristicUuid)
            if (auto c = ctx->characteristic(it.key()))
                result.Characteristics << c;
    }
    co_return result;
}

} // namespace Quenvale::Platform::Bluez
