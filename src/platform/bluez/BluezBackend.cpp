#include "BluezBackend.h"

#include "BluezContext.h"
#include "BluezDevices.h"
#include "BluezGatt.h"
#include "BluezErrors.h"
#include "BluezIds.h"
#include "BluezNames.h"

#include "platform/Errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace Quenvale::Platform::Bluez {

BluezBackend::BluezBackend(QDBusConnection bus, BluezOptions options)
    : m_context(std::make_shared<BluezContext>(bus, options))
{
}

BluezBackend::~BluezBackend() = default;

QCoro::Task<bool> BluezBackend::ready()
{
    // The copy in the coroutine frame keeps the context alive if the backend is destroyed during
    // the wait; the lookups below do the same.
    auto ctx = m_context;
    co_return co_await ctx->ready();
}

QCoro::Task<BluetoothLEDevicePtr> BluezBackend::leDeviceFromId(QString deviceId)
{
    auto ctx = m_context;
    if (!co_await ctx->ready())
        co_return {};
    const QString path = ctx->devicePathForId(deviceId);
    if (path.isEmpty())
        co_return {};
    co_return std::make_shared<BluezLEDevice>(ctx, deviceId, path);
}

QCoro::Task<GattDeviceServicePtr> BluezBackend::gattServiceFromId(QString deviceId)
{
    auto ctx = m_context;
    if (!co_await ctx->ready() || !ctx->cache.has(deviceId, kGattService))
        co_return {};
    co_return ctx->service(deviceId);
}

namespace {

// Runs the event loop until `done` holds or the deadline passes.
template<typename Done>
void runUntil(BluezContext *ctx, Done done, const QDeadlineTimer &deadline)
{
    if (done() || deadline.hasExpired())
        return;
    QEventLoop loop;
    const auto check = [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    };
    QObject::connect(ctx, &BluezContext::linksChanged, &loop, check, Qt::QueuedConnection);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, check);
    tick.start(10);
    // The quit that brought us here has been done; one still queued would end this wait at once.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
    loop.exec();
    // A quit asked for meanwhile (a second SIGTERM) ends exec() at once: go on by hand.
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace

void BluezBackend::closeLinks(std::chrono::milliseconds budget)
{
    BluezContext *ctx = m_context.get();
    ctx->shuttingDown = true;
    const QDeadlineTimer deadline(budget);
    const auto noneOpen = [ctx] { return ctx->openedLinks().isEmpty(); };
    // Uses that are ending now (the pages just closed switch their notifications off) close
    // their links by themselves; give them part of the budget.
    runUntil(ctx, noneOpen, QDeadlineTimer(std::min<qint64>(budget.count() / 3, deadline.remainingTime())));
    const QStringList left = ctx->openedLinks();
    for (const QString &device : left)
        ctx->closeLink(device);
    // A Connect still on its way would bring a link up after we are gone.
    QStringList abandoned;
    for (const QString &device : ctx->connectingDevices()) {
        if (!ctx->cache.property(device, kDevice, QStringLiteral("Connected")).toBool())
            abandoned << device;
        ctx->abandonAttempt(device);
    }
    // Its answer is awaited too, so that what waits for it ends before the process does.
    const auto closedAndAnswered = [ctx, abandoned] {
        return ctx->openedLinks().isEmpty()
            && std::none_of(abandoned.cbegin(), abandoned.cend(),
                            [ctx](const QString &device) { return ctx->connecting(device); });
    };
    runUntil(ctx, closedAndAnswered, deadline);
    for (const QString &device : ctx->openedLinks())
        qCWarning(lcBluez).noquote() << "the link to" << device << "did not close in time";
}

std::unique_ptr<DeviceWatcher> BluezBackend::createWatcher(const QString &aqsFilter, const QStringList &,
                                                           DeviceInformationKind)
{
    // The query text alone picks the watcher; the other two arguments are ignored, and an
    // unrecognised query throws rather than returning null.
    if (isLeEndpointQuery(aqsFilter))
        return std::make_unique<LeEndpointWatcher>(m_context);
    if (const auto address = parseServiceQuery(aqsFilter))
        return std::make_unique<ServiceWatcher>(m_context, *address);
    throw PlatformError(QStringLiteral("device query not supported: %1").arg(aqsFilter));
}

} // namespace Quenvale::Platform::Bluez
