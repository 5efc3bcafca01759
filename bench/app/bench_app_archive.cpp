// The whole application, as a user runs it, against the simulated relay on a private bus: discovery,
// pairing, the device page on its archive tab, then downloads of a 65535-entry archive one after
// another (the relay's burst at full rate over one D-Bus signal per value). A 10 ms precise timer
// on the event-loop thread logs every gap between its ticks. Per download it prints:
//   - the notification rate and the longest gap while the burst streams;
//   - the longest gap from the completion message until both files are on disk (the local copy and
//     the one in the picked folder), and the time that takes;
//   - the resident memory before and after, in the same process.
// Then the median and the maximum over the downloads.
//
//   bench_app_archive [--downloads N] [--entries N] [--soak-seconds S]
// --soak-seconds runs live data only (the relay notifying every 50 ms, the page announcing every
// 500 ms on its data tab with the small charts) and prints the resident memory every 10 s.

#include "SimFixture.h"

#include "fakes/FakeShell.h"
#include "platform/FireAndForget.h"
#include "sensor_link/ProtoTypeArchiveDevice.h"
#include "ui/App.h"
#include "ui/BackendSetup.h"
#include "ui/DeviceListModel.h"
#include "ui/DevicePage.h"
#include "ui/MainPage.h"
#include "ui/Navigation.h"
#include "ui/Program.h"
#include "ui/Window.h"
#include "view_model/SensorsViewModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace Quenvale;

namespace {

const QString MotorRelay = QStringLiteral("C4:7F:51:00:04:17");

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// The fake shell, noting when the confirmation comes: the second file has been written just before.
class TimedShell : public Fakes::FakeShellBackend
{
public:
    QCoro::Task<> showMessage(QString content) override
    {
        if (!messageAt)
            messageAt = clock.nsecsElapsed();
        co_await Fakes::FakeShellBackend::showMessage(std::move(content));
    }
    QElapsedTimer clock;
    qint64 messageAt = 0;
};

// Ticks every 10 ms on the event loop and keeps the time of every tick.
struct Heartbeat
{
    QTimer timer;
    QElapsedTimer *clock = nullptr;
    QList<qint64> ticks;
    explicit Heartbeat(QElapsedTimer *c) : clock(c)
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { ticks.append(clock->nsecsElapsed()); });
    }
    // The longest gap between ticks (or the ends) that ends after `from` and starts before `to`.
    qint64 longestGap(qint64 from, qint64 to) const
    {
        QList<qint64> t{from};
        for (qint64 tick : ticks)
            if (tick > from && tick < to)
                t.append(tick);
        t.append(to);
        // The gap open at `from` began at the tick before it.
        for (qint64 tick : ticks)
            if (tick <= from)
                t[0] = tick;
        qint64 longest = 0;
        for (qsizetype i = 1; i < t.size(); ++i)
            longest = std::max(longest, t[i] - t[i - 1]);
        return longest;
    }
};

struct Download
{
    bool ok = false;
    double rate = 0;          // notifications a second while the burst streams
    double streamGapMs = 0;   // longest event-loop gap while it streams
    double finishGapMs = 0;   // longest gap from the completion message to both files on disk
    double finishMs = 0;      // completion message to both files on disk
    double wholeGapMs = 0;    // longest gap from the first notification to both files on disk
    double rssBeforeMb = 0;
    double rssAfterMb = 0;
};

template<typename T>
T *find(const char *name)
{
    return Window::Current()->Content()->Content()->findChild<T *>(QLatin1String(name));
}

DevicePage *devicePage()
{
    return qobject_cast<DevicePage *>(Window::Current()->Content()->Content());
}

bool openTheRelay()
{
    auto *main = qobject_cast<MainPage *>(Window::Current()->Content()->Content());
    if (!main)
        return false;
    int row = -1;
    const bool listed = QTest::qWaitFor([&] {
        for (int i = 0; i < main->DeviceList()->Count(); ++i)
            if (main->DeviceList()->at(i)->Name() == QLatin1String("QV-Relay-M 0417"))
                row = i;
        return row >= 0;
    }, 30000);
    if (!listed)
        return false;
    QListView *view = main->DeviceListView();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(row, 0)).center());
    return QTest::qWaitFor([] { return devicePage() != nullptr; }, 30000)
        && QTest::qWaitFor([] { return devicePage()->ViewModel()->IsMotorController()
                                       && devicePage()->ViewModel()->ArchiveChannel(); }, 30000);
}

Download download(TimedShell &shell, int entries)
{
    Download d;
    const QString picked = shell.newPickableDir();
    shell.answerFolder(picked);
    shell.messageAt = 0;
    const int localBefore = int(QDir(shell.localPath()).entryList(QDir::Files).size());
    QTest::qWait(300);
    d.rssBeforeMb = residentMb();

    QElapsedTimer &clock = shell.clock;
    Code::ProtoTypeArchiveDevice *channel = devicePage()->ViewModel()->ArchiveChannel();
    qint64 first = 0, completion = 0, previousEnd = 0, notifications = 0;
    Heartbeat heartbeat(&clock);
    // Connected after the view model's own handler, so the completion message's arrival is taken as
    // the end of the notification before it (they come back to back): never later than it was.
    const auto connection = QObject::connect(channel, &Code::SensorBase::DataReceived, [&](Code::SensorBase *,
                                                                                         const Code::DataReceivedEventArgs &e) {
        const qint64 now = clock.nsecsElapsed();
        if (!first)
            first = now;
        ++notifications;
        if (!completion && !e.Data().isEmpty() && quint8(e.Data().at(0)) == 0x23)
            completion = previousEnd ? previousEnd : now;
        previousEnd = clock.nsecsElapsed();
    });
    heartbeat.timer.start();

    QTest::mouseClick(find<QPushButton>("archiveGetButton"), Qt::LeftButton);
    const bool saved = QTest::qWaitFor([&] { return shell.messageAt != 0; }, 180000);
    heartbeat.timer.stop();
    if (completion) {
        d.streamGapMs = heartbeat.longestGap(first, completion) / 1e6;
        d.finishGapMs = heartbeat.longestGap(completion, shell.messageAt) / 1e6;
        d.wholeGapMs = heartbeat.longestGap(first, shell.messageAt) / 1e6;
    }
    QObject::disconnect(connection);

    const QStringList local = QDir(shell.localPath()).entryList(QDir::Files, QDir::Time);
    const QStringList there = QDir(picked).entryList(QDir::Files);
    const bool files = int(local.size()) == localBefore + 1 && there.size() == 1
        && QFileInfo(QDir(picked).filePath(there.value(0))).size() > 0;
    d.ok = saved && completion && files;
    if (completion && first < completion)
        d.rate = double(notifications - 1) / ((completion - first) / 1e9);
    d.finishMs = (shell.messageAt - completion) / 1e6;
    QTest::qWait(1000);
    d.rssAfterMb = residentMb();
    if (!d.ok)
        out() << "download FAILED: saved " << saved << ", completion " << bool(completion) << ", files " << files << Qt::endl;
    Q_UNUSED(entries);
    return d;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

double maximum(const QList<double> &v)
{
    return v.isEmpty() ? 0 : *std::max_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    Program::TuneAllocator(); // as the application's own entry does
    QApplication qapp(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    int downloads = 5;
    int entries = 65535;
    int soakSeconds = 0;
    const QStringList args = qapp.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--downloads"))
            downloads = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--entries"))
            entries = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--soak-seconds"))
            soakSeconds = args[i + 1].toInt();
    }
    QStringList escaped;
    Platform::setEscapeReporter([&](const QString &what, const QString &error) { escaped << what + ": " + error; });

    SimTest::SimBus bus;
    if (!bus.start()) {
        out() << "simulated relay did not start: " << bus.errorString() << Qt::endl;
        return 1;
    }
    bus.setDeviceOption(MotorRelay, QStringLiteral("archiveSize"), entries);
    bus.setDeviceOption(MotorRelay, QStringLiteral("burstRate"), 0);
    if (soakSeconds)
        bus.setDeviceOption(MotorRelay, QStringLiteral("livePeriodMs"), 50);
    bus.exportAddress();

    installBluetoothBackend();
    auto shell = std::make_shared<TimedShell>();
    shell->clock.start();
    Platform::setShellBackend(shell);
    auto app = std::make_unique<App>();
    app->OnLaunched(LaunchActivatedEventArgs{});
    if (!Window::Current() || !QTest::qWaitForWindowExposed(Window::Current()) || !openTheRelay()) {
        out() << "the device page did not come up" << Qt::endl;
        return 1;
    }
    const QSize windowSize = Window::Current()->size();
    out() << "load average " << loadAverage() << "; window " << windowSize.width() << "x" << windowSize.height()
          << "; " << entries << "-entry archive" << Qt::endl;

    auto *pivot = find<QTabWidget>("devicePivot");
    if (soakSeconds) {
        pivot->setCurrentWidget(find<QWidget>("VoltageGraphPage"));
        QTest::qWait(2000);
        const double start = residentMb();
        double peak = start;
        out() << "live data soak, relay notifying every 50 ms: " << start << " MB at start" << Qt::endl;
        for (int s = 10; s <= soakSeconds; s += 10) {
            QTest::qWait(10000);
            const double now = residentMb();
            peak = std::max(peak, now);
            out() << "  " << s << " s: " << now << " MB" << Qt::endl;
        }
        out() << "soak " << soakSeconds << " s: start " << start << " MB, end " << residentMb() << " MB, peak " << peak
              << " MB" << Qt::endl;
    } else {
        pivot->setCurrentWidget(find<QWidget>("ArchivePage"));
        QTest::qWait(1000);
        const double processStart = residentMb();
        QList<double> rate, streamGap, finishGap, wholeGap, finish, added;
        double previous = processStart;
        bool allOk = true;
        for (int i = 0; i < downloads; ++i) {
            const Download d = download(*shell, entries);
            allOk &= d.ok;
            rate << d.rate;
            streamGap << d.streamGapMs;
            finishGap << d.finishGapMs;
            wholeGap << d.wholeGapMs;
            finish << d.finishMs;
            added << d.rssAfterMb - d.rssBeforeMb;
            out() << "download " << i + 1 << ": " << qint64(d.rate) << " notifications/s, longest gap while streaming "
                  << d.streamGapMs << " ms; completion to both files " << d.finishMs << " ms, longest gap meanwhile "
                  << d.finishGapMs << " ms (whole download " << d.wholeGapMs << " ms); resident " << d.rssBeforeMb << " -> " << d.rssAfterMb << " MB (+"
                  << d.rssAfterMb - previous << " over the previous download)" << Qt::endl;
            previous = d.rssAfterMb;
        }
        out() << "median / max over " << downloads << ": rate " << qint64(median(rate)) << " / min "
              << qint64(rate.isEmpty() ? 0 : *std::min_element(rate.begin(), rate.end())) << " notifications/s; gap while streaming "
              << median(streamGap) << " / " << maximum(streamGap) << " ms; completion to files " << median(finish) << " / "
              << maximum(finish) << " ms; gap from completion to files " << median(finishGap) << " / " << maximum(finishGap)
              << " ms; longest gap first notification to files " << median(wholeGap) << " / " << maximum(wholeGap) << " ms"
              << Qt::endl;
        out() << "resident: " << processStart << " MB before the first download, " << previous << " MB after the last; "
              << "first download added " << added.value(0) << " MB" << Qt::endl;
        out() << "load average " << loadAverage() << Qt::endl;
        if (!allOk)
            return 1;
    }
    for (const QString &e : escaped)
        out() << "escaped: " << e << Qt::endl;
    delete Window::Current();
    app.reset();
    return 0;
}
