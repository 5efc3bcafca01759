/*
 * Opens LE devices, pairs them and watches for devices and GATT services, reading bluetoothd's
 * state from the shared context's cache and changing it through D-Bus calls. The watchers turn
 * cache signals into Added and Removed, and each remembers what it has announced so that
 * overlapping scans and signals do not announce it twice. Pairing exports a temporary agent
 * object, lets bluetoothd call back into it while Pair is pending, then combines the D-Bus error
 * with the agent's own record of a refusal. Coroutines work from local copies or a QPointer,
 * because their owner can be stopped or destroyed at any suspension.
 */
#include "BluezDevices.h"

#include "BluezGatt.h"
#include "BluezErrors.h"
#include "BluezIds.h"
#include "BluezNames.h"

#include "platform/FireAndForget.h"

#include <QCoro/QCoroDBus>
#include <QDBusConnectionInterface>

namespace Quenvale::Platform::Bluez {

// ---------------------------------------------------------------------------------------------
// LE device

BluezLEDevice::BluezLEDevice(ContextPtr ctx, QString id, QString path)
    : m_ctx(std::move(ctx))
    , m_id(std::move(id))
    , m_path(std::move(path))
    , m_lease(m_ctx->lease(m_path))
{
    // Name and address are read once here, so later changes in the cache do not show on this
    // object; an unknown address becomes 0. The lease is taken through the members, not the
    // moved-from parameters, which relies on m_ctx and m_path being declared before m_lease.
    m_name = m_ctx->deviceName(m_path);
    m_address = m_ctx->deviceAddress(m_path).value_or(0);
}

// Context and path are copied to locals before the first suspension, so the rest of the coroutine
// does not touch the device object. The services themselves come from the cache once the link
// question is settled.
QCoro::Task<GattDeviceServicesResult> BluezLEDevice::GetGattServicesAsync()
{
    auto ctx = m_ctx;
    const QString path = m_path;
    GattDeviceServicesResult result;
    if (!co_await ctx->ready() || !ctx->cache.has(path, kDevice)) {
        result.Status = GattCommunicationStatus::Unreachable;
        co_return result;
    }
    // Services bluetoothd keeps from an earlier connection answer at once, as a cached read
    // would; otherwise the device is connected and its services resolved first.
    const bool connected = ctx->cache.property(path, kDevice, Property::Connected).toBool();
    // Kept services count only while the link is down. When connected, the list may still be
    // growing: with two services exported and the device not yet resolved, cached is false and
    // ensureConnected is awaited.
    const bool cached = !ctx->servicesOf(path).isEmpty() && !connected;
    if (!cached && !ctx->isResolved(path) && !co_await ensureConnected(ctx, path))
        result.Status = GattCommunicationStatus::Unreachable;
    // This also runs after a failed connect, so a result can be Unreachable and still carry
    // services the cache knows. Paths for which the context gives no service object are left out.
    for (const QString &s : ctx->servicesOf(path))
        if (auto service = ctx->service(s))
            result.Services << service;
    qCDebug(lcBluez).noquote() << "services of" << path + QLatin1Char(':') << result.Services.size()
                               << (cached ? QString::fromLatin1("(kept by bluetoothd)") : QString());
    co_return result;
}

bool BluezLEDevice::isConnected() const
{
    return m_ctx->cache.has(m_path, kDevice)
        && m_ctx->cache.property(m_path, kDevice, Property::Connected).toBool();
}

// Replaces any earlier handler; an empty one just ends the watching. The handler runs only on a
// change from connected to not connected, so one set while the device is down stays quiet until a
// link has come and gone.
void BluezLEDevice::SetConnectionLostHandler(std::function<void()> handler)
{
    // The signal connection has m_watch as its context object, so destroying it disconnects the
    // old handler. It is a member, so the lambda's captured this cannot outlive the device either.
    m_watch.reset();
    if (!handler)
        return;
    m_watch = std::make_unique<QObject>();
    m_connected = isConnected();
    // Connected going false, and the device object gone with bluetoothd, both end the link.
    QObject::connect(m_ctx.get(), &BluezContext::deviceChanged, m_watch.get(),
                     [this, handler = std::move(handler)](const QString &devicePath) {
                         if (devicePath != m_path)
                             return;
                         const bool connected = isConnected();
                         // The old state must be compared before it is overwritten. For states
                         // true, false, false the handler runs once, at the second; the third
                         // finds m_connected already false.
                         const bool lost = m_connected && !connected;
                         m_connected = connected;
                         if (lost)
                             handler();
                     });
}

// ---------------------------------------------------------------------------------------------
// Pairing

PairingAgent::PairingAgent(BluezCustomPairing *pairing, QString devicePath)
    : m_pairing(pairing)
    , m_devicePath(std::move(devicePath))
{
}

// message().service() is the caller's unique bus name, while kService is a well-known name, so the
// latter is first resolved to its current owner. Outside a D-Bus call there is no message to
// check, hence the early return.
bool PairingAgent::fromBluetoothd()
{
    if (!calledFromDBus())
        return false;
    const QString sender = message().service();
    const auto owner = connection().interface()->serviceOwner(kService);
    return owner.isValid() && !sender.isEmpty() && sender == owner.value();
}

// Once an error reply is sent, Qt D-Bus ignores the slot's return value, so callers may return any
// placeholder afterwards.
void PairingAgent::refuse(const QString &why)
{
    sendErrorReply(ErrorName::Rejected, why);
}

// Shared by both confirmation requests. Returning without an error reply is the acceptance: Qt
// then answers the call with an empty success. Calls from another sender or about another device
// are refused without setting m_refused, so they do not alter how this pairing's result is
// reported.
void PairingAgent::confirm(const QDBusObjectPath &device, const QString &pin)
{
    if (!fromBluetoothd()) {
        refuse(QString::fromLatin1("not bluetoothd"));
        return;
    }
    if (device.path() != m_devicePath) {
        refuse(QString::fromLatin1("not the device being paired"));
        return;
    }
    // The arguments live on the stack, so a handler has to accept before its slot returns; keeping
    // the pointer for later would leave it dangling.
    DevicePairingRequestedEventArgs args(DevicePairingKinds::ConfirmOnly, pin);
    if (m_pairing)
        Q_EMIT m_pairing->PairingRequested(m_pairing.data(), &args);
    if (!args.accepted()) {
        m_refused = true;
        refuse(QString::fromLatin1("declined"));
    }
}

void PairingAgent::Release() {}

// A cancel is not a refusal by the handler, so m_refused stays as it is and the final status
// follows from the error that Pair returns.
void PairingAgent::Cancel()
{
    if (!fromBluetoothd())
        refuse(QString::fromLatin1("not bluetoothd"));
}

QString PairingAgent::RequestPinCode(const QDBusObjectPath &device)
{
    // The refusal is recorded only for a genuine request about this device. pairingStatusFor then
    // reports RejectedByHandler where the bare D-Bus error would read as an authentication
    // failure.
    if (device.path() == m_devicePath && fromBluetoothd())
        m_refused = true;
    refuse(QString::fromLatin1("confirm-only pairing"));
    return {};
}

void PairingAgent::DisplayPinCode(const QDBusObjectPath &device, const QString &)
{
    if (device.path() == m_devicePath && fromBluetoothd())
        m_refused = true;
    refuse(QString::fromLatin1("confirm-only pairing"));
}

uint PairingAgent::RequestPasskey(const QDBusObjectPath &device)
{
    if (device.path() == m_devicePath && fromBluetoothd())
        m_refused = true;
    refuse(QString::fromLatin1("confirm-only pairing"));
    return 0;
}

void PairingAgent::DisplayPasskey(const QDBusObjectPath &device, uint, ushort)
{
    if (device.path() == m_devicePath && fromBluetoothd())
        m_refused = true;
    refuse(QString::fromLatin1("confirm-only pairing"));
}

// Passkeys are six decimal digits, so shorter numbers are padded with zeros: 1234 is shown as
// 001234.
void PairingAgent::RequestConfirmation(const QDBusObjectPath &device, uint passkey)
{
    confirm(device, QString::fromLatin1("%1").arg(passkey, 6, 10, QLatin1Char('0')));
}

void PairingAgent::RequestAuthorization(const QDBusObjectPath &device)
{
    confirm(device, QString());
}

// Silence means consent here as well: with no error reply sent, bluetoothd takes the service as
// authorised. A refusal here does not count against the pairing.
void PairingAgent::AuthorizeService(const QDBusObjectPath &device, const QString &)
{
    // Services of the device being paired are what the user asked for; nothing else.
    if (!fromBluetoothd() || device.path() != m_devicePath)
        refuse(QString::fromLatin1("not authorised"));
}

BluezCustomPairing::BluezCustomPairing(ContextPtr ctx, QString deviceId)
    : m_ctx(std::move(ctx))
    , m_deviceId(std::move(deviceId))
{
}

// Runs one pairing from start to end: check the request, export the agent, register it, call Pair,
// then take everything down again. Each early return after the export must undo what was set up so
// far. The agent is held by a local and so outlives all calls bluetoothd can make to it.
QCoro::Task<DevicePairingResult> BluezCustomPairing::PairAsync(DevicePairingKinds pairingKindsSupported)
{
    auto ctx = m_ctx;
    const QString id = m_deviceId;
    QPointer<BluezCustomPairing> self = this;
    DevicePairingResult result;
    if (!(int(pairingKindsSupported) & int(DevicePairingKinds::ConfirmOnly))) {
        // Only confirmation can be answered here: PINs and passkeys are refused.
        result.Status = DevicePairingResultStatus::RequiredHandlerNotRegistered;
        co_return result;
    }
    if (!co_await ctx->ready()) {
        result.Status = DevicePairingResultStatus::NotReadyToPair;
        co_return result;
    }
    const QString devicePath = ctx->devicePathForId(id);
    // The pairing object may have gone during the wait. It has to exist here because the agent
    // emits its signal; later the agent's own QPointer covers its destruction.
    if (devicePath.isEmpty() || !self) {
        result.Status = DevicePairingResultStatus::NotReadyToPair;
        co_return result;
    }
    // Even a device the mirror shows bonded is asked: bluetoothd's AlreadyExists is the truth.
    // Pairing brings a link up when there is none; it is ours, and the lease hands it on to
    // whoever opens the device next, or closes it.
    const auto lease = ctx->lease(devicePath);
    // Read before Pair, so that a link which Pair brings up can be told from one that was already
    // there.
    const bool wasConnected = ctx->cache.property(devicePath, kDevice, Property::Connected).toBool();

    static int agentCounter = 0;
    // The counter gives each pairing its own object path, so two running at once do not collide on
    // the bus connection.
    const QString agentPath = QString::fromLatin1("/org/quenvale/pairing/agent%1").arg(++agentCounter);
    auto agent = std::make_unique<PairingAgent>(self.data(), devicePath);
    // The object must be on the bus before RegisterAgent names its path, since bluetoothd may call
    // it from then on.
    if (!ctx->bus.registerObject(agentPath, agent.get(), QDBusConnection::ExportAllSlots)) {
        result.Status = DevicePairingResultStatus::Failed;
        co_return result;
    }
    // NoInputNoOutput asks for "just works": nothing to display or type, at most a confirmation.
    const QVariant agentObject = QVariant::fromValue(QDBusObjectPath(agentPath));
    const QVariantList agentOnly{agentObject};
    const QVariantList agentAndCapability{agentObject, QString::fromLatin1("NoInputNoOutput")};
    const QDBusMessage registered =
        co_await callBluez(ctx, kManagerPath, kAgentManager, QString::fromLatin1("RegisterAgent"), agentAndCapability);
    if (isError(registered)) {
        ctx->bus.unregisterObject(agentPath);
        result.Status = DevicePairingResultStatus::Failed;
        co_return result;
    }
    // Default for the pairing only, so that requests the relay starts reach us too.
    co_await callBluez(ctx, kManagerPath, kAgentManager, QString::fromLatin1("RequestDefaultAgent"), agentOnly);

    qCDebug(lcBluez).noquote() << "pairing" << devicePath;
    const QDBusMessage paired =
        co_await callBluez(ctx, devicePath, kDevice, QString::fromLatin1("Pair"), QVariantList(), ctx->options.pairTimeoutMs);
    const BluezError error = bluezError(paired);
    // No answer within the time limit does not mean bluetoothd has stopped pairing, so it is told
    // to cancel. The call is not awaited; its outcome does not change the result.
    if (error == BluezError::NoReply || error == BluezError::Timeout) {
        auto cancel = QDBusMessage::createMethodCall(kService, devicePath, kDevice, QString::fromLatin1("CancelPairing"));
        ctx->bus.asyncCall(cancel, ctx->options.callTimeoutMs);
    }
    // linkOpened is called only for a link that appeared during the pairing, whether or not the
    // pairing succeeded. If the device was connected before, that link is not claimed.
    if (!wasConnected && ctx->cache.property(devicePath, kDevice, Property::Connected).toBool())
        ctx->linkOpened(devicePath);
    // Undone in reverse order: bluetoothd forgets the agent first, then its object leaves the bus,
    // so no request is directed at a path that is already gone.
    co_await callBluez(ctx, kManagerPath, kAgentManager, QString::fromLatin1("UnregisterAgent"), agentOnly);
    ctx->bus.unregisterObject(agentPath);

    // A refusal matters only when Pair failed; if Pair returned without an error, the status is
    // Paired whatever the agent recorded.
    result.Status = error == BluezError::None ? DevicePairingResultStatus::Paired
                                              : pairingStatusFor(error, agent->refused());
    if (error == BluezError::None)
        qCDebug(lcBluez).noquote() << "paired" << devicePath;
    co_return result;
}

// The paired flag is a snapshot. It does not follow the device, so CanPair and IsPaired keep their
// answers even after PairAsync succeeds on this object.
BluezPairing::BluezPairing(ContextPtr ctx, QString deviceId, bool paired)
    : m_paired(paired)
    , m_custom(std::move(ctx), std::move(deviceId))
{
}

// ---------------------------------------------------------------------------------------------
// LE association endpoints

LeEndpointWatcher::LeEndpointWatcher(ContextPtr ctx)
    : m_ctx(std::move(ctx))
{
}

LeEndpointWatcher::~LeEndpointWatcher()
{
    Stop();
}

// Calling it while running does nothing. After a Stop it begins afresh: the reported set is
// emptied, so devices still present are announced again.
void LeEndpointWatcher::Start()
{
    if (m_started)
        return;
    m_started = true;
    m_reported.clear();
    // Start and Stop both advance the generation. An attempt begun under 1 sees 3 after a Stop and
    // a new Start, and stands down; m_started alone would be true again and could not tell them
    // apart.
    ++m_generation;
    connect(&m_ctx->cache, &ObjectCache::interfacesAdded, this, &LeEndpointWatcher::onAdded);
    connect(&m_ctx->cache, &ObjectCache::interfacesRemoved, this, &LeEndpointWatcher::onRemoved);
    // bluetoothd appearing, or an adapter powered on: discovery starts without being asked again.
    connect(&m_ctx->cache, &ObjectCache::loadFinished, this, [this](bool ok) {
        if (ok)
            retry();
    });
    connect(&m_ctx->cache, &ObjectCache::propertiesChanged, this,
            [this](const QString &, const QString &interface, const QVariantMap &changed, const QStringList &) {
                if (interface == kAdapter && changed.contains(Property::Powered))
                    retry();
            });
    retry();
}

void LeEndpointWatcher::Stop()
{
    if (!m_started)
        return;
    m_started = false;
    ++m_generation;
    disconnect(&m_ctx->cache, nullptr, this, nullptr);
    // Empty while StartDiscovery is still awaiting its reply. In that case startDiscovery sends
    // StopDiscovery itself when it finds it is no longer current.
    if (!m_discoveringAdapter.isEmpty()) {
        auto msg = QDBusMessage::createMethodCall(kService, m_discoveringAdapter, kAdapter, QString::fromLatin1("StopDiscovery"));
        m_ctx->bus.asyncCall(msg, m_ctx->options.callTimeoutMs);
        m_discoveringAdapter.clear();
    }
}

// Keeps at most one attempt running. News that arrives during an attempt only sets a flag, so
// several events in a row lead to one further pass.
void LeEndpointWatcher::retry()
{
    if (!m_started)
        return;
    if (m_starting) {
        m_retry = true; // looked at again once the running attempt ends
        return;
    }
    fireAndForget(startDiscovery(this, m_ctx, m_generation), QString::fromLatin1("LE discovery"));
}

// Logs and signals changes only. The initial value is Available, so a first attempt that succeeds
// is silent; the message appears when discovery starts after some unavailable state.
void LeEndpointWatcher::setAvailability(BluetoothAvailability availability, const QString &why)
{
    if (availability == m_availability)
        return;
    m_availability = availability;
    if (availability == BluetoothAvailability::Available)
        qCInfo(lcBluez).noquote() << why;
    else
        qCWarning(lcBluez).noquote() << why;
    Q_EMIT AvailabilityChanged(this, availability);
}

// One pass reports known devices, picks an adapter and starts discovery there. In this do-while,
// continue goes to the condition and so ends the attempt unless retry asked for another pass,
// while break leaves at once. It is static and holds a QPointer because the watcher may be deleted
// while a call is pending.
QCoro::Task<> LeEndpointWatcher::startDiscovery(QPointer<LeEndpointWatcher> self, ContextPtr ctx, quint64 generation)
{
    auto current = [&] { return self && self->m_started && self->m_generation == generation; };
    const auto powered = [&](const QString &adapter) {
        return ctx->cache.property(adapter, kAdapter, Property::Powered).toBool();
    };
    // The task runs eagerly up to its first suspension, so self is still valid here and the flag
    // is set before retry returns.
    self->m_starting = true;
    do {
        // Cleared at the start of each pass, so that only news arriving during this pass leads to
        // another.
        self->m_retry = false;
        if (!co_await ctx->ready()) {
            // Tried again when bluetoothd takes its name on the bus.
            if (current())
                self->setAvailability(BluetoothAvailability::ServiceMissing,
                                      QString::fromLatin1("Bluetooth unavailable: bluetoothd is not running "
                                                          "(nobody owns org.bluez on the system bus)"));
            break;
        }
        if (!current())
            break;
        // Added handlers run inside report and may stop or delete the watcher, so current is
        // checked for each path and again after the loop.
        for (const QString &path : ctx->cache.pathsWith(kDevice))
            if (current())
                self->report(path);
        if (!current())
            break;
        const QString discovering = self->m_discoveringAdapter;
        if (!discovering.isEmpty() && ctx->cache.has(discovering, kAdapter) && powered(discovering))
            continue; // our session stands
        // A session on an adapter that went or was powered off ended with it.
        self->m_discoveringAdapter.clear();

        // The first powered adapter, or the first one at all.
        QString adapter;
        // With the first adapter off and the second on, the second is chosen. With both off, the
        // first is kept, so that the result is AdapterOff and not NoAdapter.
        for (const QString &path : ctx->cache.pathsWith(kAdapter)) {
            if (powered(path)) {
                adapter = path;
                break;
            }
            if (adapter.isEmpty())
                adapter = path;
        }
        if (adapter.isEmpty()) {
            self->setAvailability(BluetoothAvailability::NoAdapter, QString::fromLatin1("Bluetooth unavailable: no adapter"));
            continue;
        }
        if (!powered(adapter)) {
            self->setAvailability(BluetoothAvailability::AdapterOff,
                                  QString::fromLatin1("Bluetooth unavailable: adapter %1 is powered off").arg(adapter));
            continue;
        }
        QVariantMap filter;
        // Limits the scan to LE. The reply is not examined; discovery is started whether or not
        // the filter was taken.
        filter.insert(QString::fromLatin1("Transport"), QString::fromLatin1("le"));
        QVariantList filterArgs;
        filterArgs << filter;
        co_await callBluez(ctx, adapter, kAdapter, QString::fromLatin1("SetDiscoveryFilter"), filterArgs);
        if (!current())
            break;
        const QDBusMessage started = co_await callBluez(ctx, adapter, kAdapter, QString::fromLatin1("StartDiscovery"));
        if (!current()) {
            // The watcher was stopped or restarted while the call was pending, and Stop had no
            // adapter recorded to act on. The session just obtained is therefore ended here.
            if (!isError(started)) {
                auto msg = QDBusMessage::createMethodCall(kService, adapter, kAdapter, QString::fromLatin1("StopDiscovery"));
                ctx->bus.asyncCall(msg, ctx->options.callTimeoutMs);
            }
            break;
        }
        const BluezError error = bluezError(started);
        if (error == BluezError::NotReady) {
            // Powered off meanwhile: the Powered change brings us back here.
            self->setAvailability(BluetoothAvailability::AdapterOff,
                                  QString::fromLatin1("Bluetooth unavailable: adapter %1 is not ready (%2)")
                                      .arg(adapter, started.errorMessage()));
            continue;
        }
        // InProgress is treated as discovery running. Other errors leave the availability as it
        // was, and no adapter is recorded, so a later event can try again.
        if (error != BluezError::None && error != BluezError::InProgress) {
            // Devices bluetoothd already knows are still listed.
            qCWarning(lcBluez).noquote() << "StartDiscovery on" << adapter << "failed:" << started.errorName()
                                         << started.errorMessage();
            continue;
        }
        self->m_discoveringAdapter = adapter;
        self->setAvailability(BluetoothAvailability::Available,
                              QString::fromLatin1("Bluetooth available: discovering on %1").arg(adapter));
    } while (current() && self->m_retry);
    if (!self)
        co_return;
    // Must come before retry below, which would otherwise only set the flag again and start
    // nothing.
    self->m_starting = false;
    // A restart of the watcher, or news that came as this attempt ended, gets its own attempt.
    if (std::exchange(self->m_retry, false))
        self->retry();
}

// A device without an identifier is skipped but not recorded, so a later call can still announce
// it. The path is recorded before Added is emitted, which keeps a nested call from announcing it
// twice.
void LeEndpointWatcher::report(const QString &devicePath)
{
    if (m_reported.contains(devicePath))
        return;
    const QString id = m_ctx->idForDevice(devicePath);
    if (id.isEmpty())
        return;
    const bool paired = m_ctx->cache.property(devicePath, kDevice, Property::Paired).toBool();
    auto info = std::make_shared<DeviceInformation>(id, m_ctx->deviceName(devicePath),
                                                    std::make_shared<BluezPairing>(m_ctx, id, paired));
    m_reported.insert(devicePath, id);
    Q_EMIT Added(this, info);
}

void LeEndpointWatcher::onAdded(const QString &path, const QStringList &interfaces)
{
    if (!m_started)
        return;
    if (interfaces.contains(kDevice))
        report(path);
    if (interfaces.contains(kAdapter))
        retry();
}

void LeEndpointWatcher::onRemoved(const QString &path, const QStringList &interfaces)
{
    if (!m_started)
        return;
    if (interfaces.contains(kAdapter)) {
        // Our session went with the adapter (or with bluetoothd).
        if (path == m_discoveringAdapter)
            m_discoveringAdapter.clear();
        // The recorded adapter is cleared first; otherwise the coming attempt could take the lost
        // session as still standing.
        retry(); // another adapter, or none
    }
    if (!interfaces.contains(kDevice) || !m_reported.contains(path))
        return;
    // The identifier comes from m_reported, not the context, because the device object has already
    // gone. take removes the entry, so the same path is announced anew if it returns.
    Q_EMIT Removed(this, DeviceInformationUpdate(m_reported.take(path)));
}

// ---------------------------------------------------------------------------------------------
// GATT services of one device

ServiceWatcher::ServiceWatcher(ContextPtr ctx, quint64 address)
    : m_ctx(std::move(ctx))
    , m_address(address)
{
}

ServiceWatcher::~ServiceWatcher()
{
    Stop();
}

// The signals are connected before the first scan so that services appearing meanwhile are not
// missed. Anything found by both is filtered out in report.
void ServiceWatcher::Start()
{
    if (m_started)
        return;
    m_started = true;
    m_reported.clear();
    const quint64 generation = ++m_generation;
    connect(&m_ctx->cache, &ObjectCache::interfacesAdded, this, &ServiceWatcher::onAdded);
    connect(&m_ctx->cache, &ObjectCache::interfacesRemoved, this, &ServiceWatcher::onRemoved);
    connect(m_ctx.get(), &BluezContext::deviceChanged, this, &ServiceWatcher::onDeviceChanged);
    fireAndForget(run(this, m_ctx, generation), QString::fromLatin1("watching GATT services"));
}

// Advancing the generation makes a suspended run see that it is out of date. Dropping the leases
// gives up this watcher's hold on the links.
void ServiceWatcher::Stop()
{
    if (!m_started)
        return;
    m_started = false;
    ++m_generation;
    disconnect(&m_ctx->cache, nullptr, this, nullptr);
    disconnect(m_ctx.get(), nullptr, this, nullptr);
    m_leases.clear();
}

// Connected but unresolved is the one state that holds services back. A disconnected device
// passes, as does a resolved one.
bool ServiceWatcher::complete(const QString &devicePath) const
{
    // bluetoothd exports a connection's GATT objects one by one and says ServicesResolved once
    // all are there; objects kept from an earlier connection are complete already.
    return m_ctx->isResolved(devicePath)
        || !m_ctx->cache.property(devicePath, kDevice, Property::Connected).toBool();
}

// Catches up on services that report held back. If the first of five arrives before resolution it
// is skipped, and this call announces all five once the device is resolved.
void ServiceWatcher::onDeviceChanged(const QString &devicePath)
{
    if (!m_started || m_ctx->deviceAddress(devicePath) != m_address || !m_ctx->isResolved(devicePath))
        return;
    for (const QString &service : m_ctx->servicesOf(devicePath))
        report(service);
}

QCoro::Task<> ServiceWatcher::run(QPointer<ServiceWatcher> self, ContextPtr ctx, quint64 generation)
{
    auto current = [&] { return self && self->m_started && self->m_generation == generation; };
    if (!co_await ctx->ready() || !current())
        co_return;
    const quint64 address = self->m_address;
    QStringList devices;
    for (const QString &path : ctx->cache.pathsWith(kDevice))
        if (ctx->deviceAddress(path) == address) {
            devices << path;
            // More than one device object can carry the same address, for example one under each
            // adapter, so every match gets its own lease.
            self->m_leases.push_back(ctx->lease(path));
        }
    for (const QString &device : devices)
        if (current() && self->complete(device))
            for (const QString &service : ctx->servicesOf(device))
                if (current())
                    self->report(service);
    // The services of a device that is not connected come once it is.
    for (const QString &device : devices)
        if (!ctx->isResolved(device))
            co_await ensureConnected(ctx, device);
}

// The single gate for announcements: scan, added objects and device changes all pass through it.
// Here the information's identifier is the service's object path, not a device identifier.
void ServiceWatcher::report(const QString &servicePath)
{
    if (m_reported.contains(servicePath))
        return;
    const QString device = m_ctx->deviceOfService(servicePath);
    if (m_ctx->deviceAddress(device) != m_address || !complete(device))
        return; // reported with the others once the device's services are resolved
    const bool paired = m_ctx->cache.property(device, kDevice, Property::Paired).toBool();
    auto info = std::make_shared<DeviceInformation>(
        servicePath, m_ctx->deviceName(device), std::make_shared<BluezPairing>(m_ctx, m_ctx->idForDevice(device), paired));
    m_reported.insert(servicePath);
    qCDebug(lcBluez).noquote() << "service found:" << servicePath
                               << m_ctx->cache.property(servicePath, kGattService, Property::UUID).toString();
    Q_EMIT Added(this, info);
}

void ServiceWatcher::onAdded(const QString &path, const QStringList &interfaces)
{
    if (m_started && interfaces.contains(kGattService))
        report(path);
}

// remove returns false for a service held back or never seen, so Removed is emitted only for
// services that were announced.
void ServiceWatcher::onRemoved(const QString &path, const QStringList &interfaces)
{
    if (!m_started || !interfaces.contains(kGattService) || !m_reported.remove(path))
        return;
    Q_EMIT Removed(this, DeviceInformationUpdate(path));
}

} // namespace Quenvale::Platform::Bluez
