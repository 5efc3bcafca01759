/*
 * Keeps the shared state of the BlueZ backend and turns changes in the object mirror into value
 * deliveries, link bookkeeping and wake-ups for waiting coroutines. Leases count the uses of a
 * device's link; when the last one ends, a check queued on the event loop closes the link, but
 * only if a Connect or Pair of this backend brought it up. ensureConnected marks the device as
 * connecting, calls Connect, then waits on deviceChanged until the mirror reports the services
 * resolved. Lookups read the mirror alone, so ready() has to succeed before their answers mean
 * anything.
 */
#include "BluezContext.h"

#include "BluezErrors.h"
#include "BluezGatt.h"
#include "BluezIds.h"
#include "BluezNames.h"
#include "SignalWait.h"

#include "platform/FireAndForget.h"

#include <QCoreApplication>
#include <QCoro/QCoroDBus>
#include <QCoro/QCoroTimer>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QTimer>

namespace Quenvale::Platform::Bluez {

Q_LOGGING_CATEGORY(lcBluez, "quenvale.bluez", QtInfoMsg)

namespace {

// Takes an object path in its own D-Bus type or as plain text. A missing property arrives as an
// invalid variant and gives an empty string.
QString pathOf(const QVariant &v)
{
    if (v.canConvert<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path();
    return v.toString();
}

} // namespace

BluezContext::BluezContext(QDBusConnection bus_, BluezOptions options_)
    : bus(bus_)
    , options(options_)
    , cache(bus_)
{
    connect(&cache, &ObjectCache::propertiesChanged, this, &BluezContext::onPropertiesChanged);
    connect(&cache, &ObjectCache::interfacesRemoved, this, &BluezContext::onInterfacesRemoved);
    // A device that appears also counts as a change, so that coroutines waiting on deviceChanged
    // look at the mirror again.
    connect(&cache, &ObjectCache::interfacesAdded, this, [this](const QString &path, const QStringList &ifaces) {
        if (ifaces.contains(kDevice))
            Q_EMIT deviceChanged(path);
    });
}

QCoro::Task<bool> BluezContext::ready()
{
    return cache.ready(std::chrono::milliseconds(options.callTimeoutMs));
}

void BluezContext::onPropertiesChanged(const QString &path, const QString &interface, const QVariantMap &changed,
                                       const QStringList &)
{
    if (interface == kGattCharacteristic) {
        const auto value = changed.constFind(Property::Value);
        if (value == changed.cend())
            return;
        const auto it = m_characteristics.constFind(path);
        if (it == m_characteristics.cend())
            return;
        // The registry holds weak pointers; the locked one keeps the characteristic alive while it
        // handles the value, even if its last holder lets go during the call.
        if (auto c = it->lock())
            c->valueSignalled(value->toByteArray());
    } else if (interface == kDevice) {
        const auto connected = changed.constFind(Property::Connected);
        // The map holds just the properties that changed, so a missing Connected means "as
        // before", not "down". The link's entry is settled before deviceChanged goes out, so
        // listeners find it up to date.
        if (connected != changed.cend() && !connected->toBool())
            linkGone(path);
        Q_EMIT deviceChanged(path);
    }
}

void BluezContext::onInterfacesRemoved(const QString &path, const QStringList &interfaces)
{
    if (interfaces.contains(kDevice)) {
        // A removed device object counts as a lost link; otherwise its entry would stay opened and
        // openedLinks() would go on listing it.
        linkGone(path);
        Q_EMIT deviceChanged(path);
    }
}

// ---------------------------------------------------------------------------------------------
// Links and their uses

LinkLease::LinkLease(std::shared_ptr<BluezContext> ctx, QString devicePath)
    : m_ctx(std::move(ctx))
    , m_devicePath(std::move(devicePath))
{
    // Creates the entry when this is the first use. The lease's shared pointer keeps the context
    // alive until the destructor has given the use back.
    ++m_ctx->m_links[m_devicePath].uses;
}

LinkLease::~LinkLease()
{
    m_ctx->release(m_devicePath);
}

std::unique_ptr<LinkLease> BluezContext::lease(const QString &devicePath)
{
    return std::make_unique<LinkLease>(shared_from_this(), devicePath);
}

// An entry in m_links stays as long as it has uses, is opened or is closing; whichever of
// release(), linkGone() and the end of closeLink() clears the last of these erases it.
void BluezContext::release(const QString &devicePath)
{
    const auto it = m_links.find(devicePath);
    if (it == m_links.end())
        return;
    it->uses = std::max(0, it->uses - 1);
    if (it->uses > 0)
        return;
    if (!it->opened && !it->closing) {
        m_links.erase(it);
        return;
    }
    // Not closed right here: with uses going 1, 0, 1 within one turn of the event loop, the queued
    // check sees 1 and the link stays up.
    closeWhenIdle(devicePath);
}

void BluezContext::linkOpened(const QString &devicePath)
{
    m_links[devicePath].opened = true;
    qCDebug(lcBluez).noquote() << "opened the link to" << devicePath;
}

void BluezContext::linkGone(const QString &devicePath)
{
    const auto it = m_links.find(devicePath);
    if (it == m_links.end() || !it->opened)
        return;
    it->opened = false;
    qCDebug(lcBluez).noquote() << "the link to" << devicePath << "is down";
    // While a Disconnect is pending the entry has to stay, because the coroutine in closeLink()
    // clears the closing flag and erases it when the reply comes.
    if (it->uses == 0 && !it->closing)
        m_links.erase(it);
    Q_EMIT linksChanged();
}

QStringList BluezContext::openedLinks() const
{
    QStringList result;
    for (auto it = m_links.cbegin(); it != m_links.cend(); ++it)
        if (it->opened || it->closing)
            result << it.key();
    return result;
}

void BluezContext::closeWhenIdle(const QString &devicePath)
{
    // No event loop (the process is ending): nothing can be sent any more.
    if (!QCoreApplication::instance())
        return;
    // The path is captured by value because the caller's string may be gone when the timer fires.
    // With this as the context object, the check is dropped if the context is destroyed first.
    QTimer::singleShot(0, this, [this, devicePath] { closeIfIdle(devicePath); });
}

void BluezContext::closeIfIdle(const QString &devicePath)
{
    const auto it = m_links.constFind(devicePath);
    // Everything is checked afresh, since a new lease, a lost link or a new attempt may have come
    // in since the check was queued. An attempt still running blocks the close; ensureConnected
    // queues another check when it ends.
    if (it == m_links.cend() || it->uses > 0 || !it->opened || it->closing || connecting(devicePath))
        return;
    closeLink(devicePath);
}

void BluezContext::abandonAttempt(const QString &devicePath)
{
    // bluetoothd's Disconnect also cancels a connection still being made; a link that stands
    // (another program's) is left alone.
    if (!connecting(devicePath) || cache.property(devicePath, kDevice, Property::Connected).toBool())
        return;
    // Marked as opened although it is not up yet, because closeLink() ignores links that are not
    // ours.
    linkOpened(devicePath);
    closeLink(devicePath);
}

void BluezContext::closeLink(const QString &devicePath)
{
    auto it = m_links.find(devicePath);
    if (it == m_links.end() || !it->opened || it->closing)
        return;
    // The mirror already shows the link down, so there is nothing to disconnect and only the entry
    // is settled. During an attempt the mirror proves nothing, as Connected may still be about to
    // arrive, so Disconnect is sent all the same.
    if (!connecting(devicePath) && !cache.property(devicePath, kDevice, Property::Connected).toBool()) {
        linkGone(devicePath);
        return;
    }
    it->closing = true;
    qCDebug(lcBluez).noquote() << "closing the link to" << devicePath;
    fireAndForget(
        [](ContextPtr ctx, QString path) -> QCoro::Task<> {
            const QDBusMessage reply = co_await callBluez(ctx, path, kDevice, QStringLiteral("Disconnect"));
            if (isError(reply))
                qCWarning(lcBluez).noquote() << "Disconnect of" << path << "failed:" << reply.errorName()
                                             << reply.errorMessage();
            // Looked up again, because the table may have changed during the wait and an iterator
            // from before it could be invalid.
            auto link = ctx->m_links.find(path);
            if (link == ctx->m_links.end())
                co_return;
            link->closing = false;
            // Down, or bluetoothd refused: either way it is no longer ours to close.
            link->opened = false;
            if (link->uses == 0)
                ctx->m_links.erase(link);
            Q_EMIT ctx->linksChanged();
        }(shared_from_this(), devicePath),
        QStringLiteral("closing a Bluetooth link"));
}

QString BluezContext::devicePathForId(const QString &id) const
{
    const auto addresses = parseDeviceId(id);
    if (!addresses)
        return {};
    // The same device may be known under several adapters, each with its own object, so the
    // adapter's address has to match as well as the device's.
    for (const QString &path : cache.pathsWith(kDevice)) {
        const auto props = cache.properties(path, kDevice);
        if (props.value(Property::Address).toString().toUpper() != addresses->second)
            continue;
        const QString adapter = pathOf(props.value(Property::Adapter));
        if (cache.property(adapter, kAdapter, Property::Address).toString().toUpper() == addresses->first)
            return path;
    }
    return {};
}

QString BluezContext::idForDevice(const QString &devicePath) const
{
    const auto props = cache.properties(devicePath, kDevice);
    const QString address = props.value(Property::Address).toString();
    const QString adapterAddress =
        cache.property(pathOf(props.value(Property::Adapter)), kAdapter, Property::Address).toString();
    // Both addresses must parse; otherwise the id is empty instead of half filled.
    if (!parseAddress(address) || !parseAddress(adapterAddress))
        return {};
    return deviceId(adapterAddress, address);
}

QString BluezContext::deviceName(const QString &devicePath) const
{
    const auto props = cache.properties(devicePath, kDevice);
    const QString alias = props.value(Property::Alias).toString();
    return alias.isEmpty() ? props.value(Property::Name).toString() : alias;
}

std::optional<quint64> BluezContext::deviceAddress(const QString &devicePath) const
{
    return parseAddress(cache.property(devicePath, kDevice, Property::Address).toString());
}

QString BluezContext::deviceOfService(const QString &servicePath) const
{
    return pathOf(cache.property(servicePath, kGattService, Property::Device));
}

QStringList BluezContext::servicesOf(const QString &devicePath) const
{
    QStringList result;
    // The trailing slash keeps a device path that merely begins with the same characters out of
    // the range: "/a/dev_1/" does not match "/a/dev_10/service". The sorted map lets the loop stop
    // at the first key outside the prefix.
    const QString prefix = devicePath + QLatin1Char('/');
    const auto &objects = cache.objects();
    for (auto it = objects.lowerBound(prefix); it != objects.cend() && it.key().startsWith(prefix); ++it)
        if (it->contains(kGattService) && deviceOfService(it.key()) == devicePath)
            result << it.key();
    return result;
}

std::shared_ptr<BluezCharacteristic> BluezContext::characteristic(const QString &path)
{
    if (auto existing = m_characteristics.value(path).lock())
        return existing;
    const auto props = cache.properties(path, kGattCharacteristic);
    if (props.isEmpty())
        return nullptr;
    const QString servicePath = pathOf(props.value(Property::Service));
    auto c = std::make_shared<BluezCharacteristic>(shared_from_this(), path,
                                                   QUuid::fromString(props.value(Property::UUID).toString()),
                                                   deviceOfService(servicePath));
    // The new object is still held by c here, so the sweep below cannot take its entry for an
    // expired one.
    m_characteristics.insert(path, c);
    // Forget paths whose objects are gone, so the registry does not grow without end.
    for (auto it = m_characteristics.begin(); it != m_characteristics.end();)
        it = it->expired() ? m_characteristics.erase(it) : std::next(it);
    return c;
}

std::shared_ptr<BluezService> BluezContext::service(const QString &path)
{
    if (auto existing = m_services.value(path).lock())
        return existing;
    const auto props = cache.properties(path, kGattService);
    if (props.isEmpty())
        return nullptr;
    auto s = std::make_shared<BluezService>(shared_from_this(), path,
                                            QUuid::fromString(props.value(Property::UUID).toString()),
                                            idForDevice(pathOf(props.value(Property::Device))));
    m_services.insert(path, s);
    for (auto it = m_services.begin(); it != m_services.end();)
        it = it->expired() ? m_services.erase(it) : std::next(it);
    return s;
}

bool BluezContext::isResolved(const QString &devicePath) const
{
    const auto props = cache.properties(devicePath, kDevice);
    return props.value(Property::Connected).toBool() && props.value(Property::ServicesResolved).toBool();
}

void BluezContext::setConnecting(const QString &devicePath, bool on)
{
    if (on)
        m_connecting.insert(devicePath);
    else
        m_connecting.remove(devicePath);
    Q_EMIT deviceChanged(devicePath);
}

void BluezContext::setArming(const QString &devicePath, bool on)
{
    // A count, not a flag: with two sessions arming it goes 1, 2, 1, 0, and waitResolved holds
    // back until the 0. The emission wakes the waiters at each step.
    int &n = m_arming[devicePath];
    n = std::max(0, n + (on ? 1 : -1));
    if (n == 0)
        m_arming.remove(devicePath);
    Q_EMIT deviceChanged(devicePath);
}

// Errors come back as the reply and are not thrown, so callers have to test it with isError() or
// bluezError(). The arguments are taken by value because the coroutine outlives the caller's
// expressions.
QCoro::Task<QDBusMessage> callBluez(ContextPtr ctx, QString path, QString interface, QString method, QVariantList args,
                                    int timeoutMs)
{
    auto msg = QDBusMessage::createMethodCall(kService, path, interface, method);
    msg.setArguments(args);
    const QDBusPendingCall pending = ctx->bus.asyncCall(msg, timeoutMs < 0 ? ctx->options.callTimeoutMs : timeoutMs);
    const QDBusMessage reply = co_await pending;
    if (isError(reply))
        qCDebug(lcBluez).noquote() << method << "on" << path << "failed:" << reply.errorName() << reply.errorMessage();
    co_return reply;
}

namespace {

// Waits until the device is resolved, gone, or no attempt of ours is running any more.
QCoro::Task<bool> waitResolved(ContextPtr ctx, QString devicePath, QDeadlineTimer deadline, bool whileConnecting)
{
    for (;;) {
        if (!ctx->cache.has(devicePath, kDevice))
            co_return false;
        if (ctx->isResolved(devicePath) && ctx->arming(devicePath) == 0)
            co_return true;
        // For callers that joined someone else's attempt: once it has ended, the state at that
        // moment is the answer and the deadline no longer matters.
        if (whileConnecting && !ctx->connecting(devicePath))
            co_return ctx->isResolved(devicePath);
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            co_return false;
        // deviceChanged is emitted for other devices too, so a wake-up proves nothing by itself
        // and the loop checks all conditions again, with only the remaining time left to wait.
        co_await nextEmission(ctx.get(), &BluezContext::deviceChanged, std::chrono::milliseconds(remaining));
    }
}

} // namespace

QCoro::Task<bool> ensureConnected(ContextPtr ctx, QString devicePath)
{
    if (ctx->shuttingDown || !co_await ctx->ready() || !ctx->cache.has(devicePath, kDevice))
        co_return false;
    if (ctx->isResolved(devicePath))
        co_return true;
    // One deadline covers all attempts, the pauses between them and the wait for services: with
    // 30000 ms, a Connect that takes 12000 ms leaves 18000 ms for resolving.
    const QDeadlineTimer deadline(ctx->options.connectTimeoutMs);
    if (ctx->connecting(devicePath))
        co_return co_await waitResolved(ctx, devicePath, deadline, true);

    // A link that stands (or is being made by someone else) is not ours to close later.
    const bool wasConnected = ctx->cache.property(devicePath, kDevice, Property::Connected).toBool();
    // Set before the first Connect is sent, so that callers arriving during it join this attempt.
    // Each way out of the loop leads to the reset further down, without which they would wait
    // until their deadline.
    ctx->setConnecting(devicePath, true);
    bool ok = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0 || ctx->shuttingDown)
            break;
        qCDebug(lcBluez).noquote() << "connecting" << devicePath << "attempt" << attempt + 1;
        const QDBusMessage reply =
            co_await callBluez(ctx, devicePath, kDevice, QString::fromLatin1("Connect"), QVariantList(), int(remaining));
        const BluezError error = bluezError(reply);
        // Only a successful Connect on a link that was down makes it ours. AlreadyConnected and
        // InProgress go on to the wait below but leave the link unclaimed.
        if (error == BluezError::None && !wasConnected) {
            ctx->linkOpened(devicePath);
            // Quitting may have begun while Connect was pending; the link that came up after all
            // is closed at once, and ok stays false.
            if (ctx->shuttingDown) {
                ctx->closeLink(devicePath);
                break;
            }
        }
        if (error == BluezError::None || error == BluezError::AlreadyConnected || error == BluezError::InProgress) {
            ok = true;
            break;
        }
        // A connection the controller gave up on at once is worth another try; anything else is final.
        if (error != BluezError::FailedLocalAbort)
            break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(200));
    }
    bool resolved = false;
    if (ok)
        resolved = co_await waitResolved(ctx, devicePath, deadline, false);
    if (resolved)
        qCDebug(lcBluez).noquote() << "connected to" << devicePath << "with" << ctx->servicesOf(devicePath).size()
                                   << "services resolved";
    else
        qCDebug(lcBluez).noquote() << "could not connect to" << devicePath;
    // Wakes the callers that joined. It also has to come before the idle check runs, which refuses
    // to close a link while the device is marked as connecting.
    ctx->setConnecting(devicePath, false);
    // Whoever asked may have let go meanwhile.
    ctx->closeWhenIdle(devicePath);
    co_return resolved;
}

} // namespace Quenvale::Platform::Bluez
