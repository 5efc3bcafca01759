// Notifications per second that an archive burst carries through the simulated bluetoothd:
// PropertiesChanged signals over a private dbus-daemon, and datagrams over an acquired socket.
#include "SimClient.h"
#include "SimFixture.h"

#include <QCoreApplication>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSocketNotifier>

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace Quenvale::SimTest;

namespace {
const QString kMotor = QStringLiteral("C4:7F:51:00:04:17");
const QString kDevPath = QStringLiteral("/org/bluez/hci0/dev_C4_7F_51_00_04_17");
const QString kArchRead = kDevPath + QStringLiteral("/service0010/char0013");
const QString kArchWrite = kDevPath + QStringLiteral("/service0010/char0011");
const QString kChar = QStringLiteral("org.bluez.GattCharacteristic1");
constexpr int kEntries = 65535;

// Set by main for as long as the benchmarks run, because a benchmark function receives nothing but
// its state. It does not own the bus.
SimBus *g_bus = nullptr;

// Gives no sign of whether the condition or the deadline ended the wait, so a caller that cares
// must test the condition again.
void spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer dl(timeoutMs);
    while (!done() && !dl.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// The order follows the object tree: the device object exists only after discovery has found it,
// and the characteristics only after Connect. A relay that is not found within 5 s shows up here
// as an error of Connect, since its path does not exist.
bool connectMotor(SimClient &c)
{
    c.call(QStringLiteral("/org/bluez/hci0"), QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StartDiscovery"));
    spinUntil([&] { return c.managedObjects().contains(QDBusObjectPath(kDevPath)); }, 5000);
    if (!errorName(c.call(kDevPath, QStringLiteral("org.bluez.Device1"), QStringLiteral("Connect"))).isEmpty())
        return false;
    spinUntil([&] { return c.property(kDevPath, QStringLiteral("org.bluez.Device1"), QStringLiteral("ServicesResolved")).toBool(); }, 5000);
    return true;
}

void writeCommand(SimClient &c, quint8 code)
{
    c.call(kArchWrite, kChar, QStringLiteral("WriteValue"),
           {QByteArray(1, char(code)), QVariantMap{{QStringLiteral("type"), QStringLiteral("command")}}});
}

class Counter : public QObject
{
    Q_OBJECT
public:
    qint64 count = 0;
    bool done = false;
public slots:
    // Argument 1 of the signal is the map of changed properties. A one-byte value 0x23 ends the
    // burst. A change without Value is counted too, which is why the count is reset before each
    // burst.
    void onPropertiesChanged(const QDBusMessage &m)
    {
        const QVariantMap changed = toMap(m.arguments().value(1));
        const QByteArray v = changed.value(QStringLiteral("Value")).toByteArray();
        ++count;
        if (v.size() == 1 && quint8(v.at(0)) == 0x23)
            done = true;
    }
};

void BM_ArchiveOverSignals(benchmark::State &state)
{
    SimClient c(g_bus->address());
    if (!connectMotor(c)) {
        state.SkipWithError("cannot connect");
        return;
    }
    // The receiver is connected before StartNotify, so that no value can arrive without a slot to
    // count it.
    Counter counter;
    c.bus().connect(QStringLiteral("org.bluez"), kArchRead, QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("PropertiesChanged"), &counter, SLOT(onPropertiesChanged(QDBusMessage)));
    c.call(kArchRead, kChar, QStringLiteral("StartNotify"));
    qint64 total = 0;
    for (auto _ : state) {
        // Both fields are cleared before the command is written; a done left over from the
        // previous burst would end the wait at once.
        counter.count = 0;
        counter.done = false;
        QElapsedTimer t;
        t.start();
        writeCommand(c, 0x71);
        spinUntil([&] { return counter.done; }, 120000);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        total += counter.count;
    }
    // Three records for each of the 65535 entries plus the opening and the end message, 196607 in
    // all, as a reference for the measured count.
    state.counters["notifications"] = double(3 * kEntries + 2);
    state.counters["per_second"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
    c.call(kDevPath, QStringLiteral("org.bluez.Device1"), QStringLiteral("Disconnect"));
}

void BM_ArchiveOverAcquiredSocket(benchmark::State &state)
{
    SimClient c(g_bus->address());
    if (!connectMotor(c)) {
        state.SkipWithError("cannot connect");
        return;
    }
    const QDBusMessage r = c.call(kArchRead, kChar, QStringLiteral("AcquireNotify"), {QVariantMap()});
    if (!errorName(r).isEmpty()) {
        state.SkipWithError("AcquireNotify failed");
        return;
    }
    // The duplicate belongs to this function and is closed below, independent of the descriptor
    // that the reply holds.
    const int fd = ::dup(r.arguments().value(0).value<QDBusUnixFileDescriptor>().fileDescriptor());
    qint64 count = 0;
    bool done = false;
    QSocketNotifier n(fd, QSocketNotifier::Read);
    // One activation reads until the socket is empty. Each recv returns one whole datagram, which
    // is one notification, so counting calls counts values. Zero or an error ends the round.
    QObject::connect(&n, &QSocketNotifier::activated, [&] {
        char buf[64];
        for (;;) {
            const ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got <= 0)
                return;
            ++count;
            if (got == 1 && quint8(buf[0]) == 0x23)
                done = true;
        }
    });
    qint64 total = 0;
    for (auto _ : state) {
        count = 0;
        done = false;
        QElapsedTimer t;
        t.start();
        writeCommand(c, 0x71);
        spinUntil([&] { return done; }, 120000);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        total += count;
    }
    state.counters["per_second"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
    // The notifier is switched off before its descriptor is closed, or it would go on watching a
    // number that may by then belong to something else.
    n.setEnabled(false);
    ::close(fd);
    c.call(kDevPath, QStringLiteral("org.bluez.Device1"), QStringLiteral("Disconnect"));
}

// Every iteration is a full archive, so three are fixed instead of letting the library choose.
// Manual time makes it use the span from command to end message that SetIterationTime reports.
BENCHMARK(BM_ArchiveOverSignals)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveOverAcquiredSocket)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SimBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(bus.errorString()));
        return 1;
    }
    bus.setDeviceOption(kMotor, QStringLiteral("archiveSize"), kEntries);
    bus.setDeviceOption(kMotor, QStringLiteral("livePeriodMs"), 0);
    g_bus = &bus;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Cleared while bus still exists, so the pointer does not outlive its object.
    g_bus = nullptr;
    return 0;
}

#include "bench_sim_burst.moc"
