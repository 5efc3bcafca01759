/*
 * Serves device, service and watcher requests from one context that it shares with the devices and
 * watchers it creates. Lookups wait for the context to be ready and give an empty pointer if it is
 * not or the identifier is unknown.
 */
#include "BluezBackend.h"

#include "BluezContext.h"
#include "BluezDevices.h"
#include "BluezGatt.h"
#include "BluezIds.h"

#include "platform/Errors.h"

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
