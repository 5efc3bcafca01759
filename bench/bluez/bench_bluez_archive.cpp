// A full archive burst (65535 entries, the most the relay can announce) from the simulated relay
// at full rate, through the BlueZ backend and the archive decoder, once over one D-Bus signal per
// value and once over the socket of AcquireNotify. A BLE link carries at most about 2,000 values a
// second; the figure to beat is ten times that. Like bluetoothd, the relay drops what does not fit
// into a full acquired socket: the losses that path shows at full rate are why signals stay the
// backend's default.

#include "SimFixture.h"

#include "platform/BluetoothBackend.h"
#include "platform/Guid.h"
#include "platform/bluez/BluezBackend.h"
#include "platform/bluez/BluezIds.h"
#include "sensor_link/SensorLink.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>

#include <functional>

using namespace Quenvale;
using namespace Quenvale::Code;
using namespace Quenvale::Platform;

namespace {

const QString kMotor = QStringLiteral("C4:7F:51:00:04:17");
constexpr int kEntries = 65535;

// Tests the condition before the clock, so a condition that already holds returns true whatever
// the timeout. Between two tests the event loop gets up to 20 ms, which is when the D-Bus signals
// and socket data that the condition waits for are delivered.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct Run
{
    bool ok = false;
    QString what;
    qint64 ms = 0;
    qint64 notifications = 0;
    qsizetype entries = 0;
    qsizetype lines = 0;
    qulonglong dropped = 0;
};

Run burst(Quenvale::SimTest::SimBus &sim, bool acquire)
{
    Run run;
    Bluez::BluezOptions options;
    options.acquireNotify = acquire;
    auto backend = std::make_shared<Bluez::BluezBackend>(sim.connection(), options);
    setBluetoothBackend(backend);
    if (!QCoro::waitFor(backend->ready())) {
        run.what = QStringLiteral("bluetoothd did not answer");
        return run;
    }
    auto watcher = DeviceInformation::CreateWatcher(
        QStringLiteral("(System.Devices.Aep.ProtocolId:=\"{bb7bb05e-5972-42b5-94fc-76eaa7084d49}\")"), {},
        DeviceInformationKind::AssociationEndpoint);
    const QString id = Bluez::deviceId(QStringLiteral("5C:F3:70:A1:00:01"), kMotor);
    bool seen = false;
    QObject::connect(watcher.get(), &DeviceWatcher::Added, [&](DeviceWatcher *, DeviceInformationPtr info) {
        seen |= info->Id() == id;
    });
    watcher->Start();
    if (!waitUntil([&] { return seen; }, 10000)) {
        run.what = QStringLiteral("relay not found");
        return run;
    }
    watcher->Stop();
    auto device = QCoro::waitFor(BluetoothLEDevice::FromIdAsync(id));
    const auto services = QCoro::waitFor(device->GetGattServicesAsync());
    GattDeviceServicePtr archiveService;
    for (const auto &s : services.Services)
        if (guidText(s->Uuid()) == ProtoTypeUUIDs::UUID_ARCH_SERVICE)
            archiveService = s;
    if (!archiveService) {
        run.what = QStringLiteral("no archive service");
        return run;
    }

    Identificator ident;
    ident.SetIdentMeasurementBoard(2);
    ident.SetPcbMeasurementBoard(1);
    ident.SetIdentBTBoard(4);
    ident.SetPcbBTBoard(1);
    ident.SetProtocolVersion(1);
    ProtoTypeArchiveDevice archive(archiveService);
    QCoro::waitFor(archive.EnableNotifications());
    ProtoTypeArchiveWriteDevice command(archiveService);
    QObject::connect(&archive, &SensorBase::DataReceived, [&](SensorBase *, const DataReceivedEventArgs &e) {
        ++run.notifications;
        archive.SetData(e.Data(), ident);
    });

    archive.ReadArchive();
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(command.WriteData(QByteArray(1, char(0x73))));
    QCoro::waitFor(command.WriteData(QByteArray(1, char(0x71))));
    // A lost completion message would leave the download waiting: the relay's end of the burst
    // ends the wait as well.
    const auto burstOver = [&] {
        return timer.elapsed() > 1000 && !sim.deviceState(kMotor).value(QStringLiteral("archiveActive")).toBool();
    };
    const bool complete = waitUntil([&] { return archive.IsComplete() || burstOver(); }, 120000) && archive.IsComplete();
    run.ms = timer.elapsed();
    run.dropped = sim.deviceState(kMotor).value(QStringLiteral("dropped")).toULongLong();
    run.entries = archive.MeasurementsForm().size();
    run.lines = archive.Archive().size();
    run.ok = complete && run.entries == kEntries;
    if (!run.ok)
        run.what = QStringLiteral("incomplete: %1 entries, %2 values dropped on a full socket").arg(run.entries).arg(run.dropped);
    archive.Dispose();
    waitUntil([] { return false; }, 100);
    setBluetoothBackend(nullptr);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    Quenvale::SimTest::SimBus sim;
    if (!sim.start()) {
        out << "simulated relay did not start: " << sim.errorString() << Qt::endl;
        return 1;
    }
    sim.setDeviceOption(kMotor, QStringLiteral("archiveSize"), kEntries);
    sim.setDeviceOption(kMotor, QStringLiteral("burstRate"), 0);
    sim.setDeviceOption(kMotor, QStringLiteral("livePeriodMs"), 0);

    int failures = 0;
    for (const bool acquire : {false, true}) {
        const Run run = burst(sim, acquire);
        const QString path = acquire ? QStringLiteral("AcquireNotify socket") : QStringLiteral("D-Bus signal per value");
        if (!run.ok) {
            out << path << ": " << (acquire ? "lossy at full rate, " : "FAILED, ") << run.what << Qt::endl;
            failures += acquire && run.dropped > 0 ? 0 : 1;
            continue;
        }
        const double seconds = run.ms / 1000.0;
        out << path << ": " << kEntries << " entries, " << run.notifications << " notifications in " << run.ms
            << " ms = " << qint64(run.notifications / seconds) << " notifications/s ("
            << qint64(kEntries / seconds) << " entries/s), " << run.lines << " text lines; target 20000/s: "
            << (run.notifications / seconds >= 20000 ? "met" : "NOT met") << Qt::endl;
    }
    return failures ? 1 : 0;
}
