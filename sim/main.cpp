// relay-sim: bluetoothd with one adapter and relays in range, on a private D-Bus bus.
#include "BluezSim.h"
#include "Scene.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quenvale::Sim;

namespace {
// Joins onSignal to the event loop: the handler writes to end 1 and the notifier in main watches
// end 0. Both are -1 until socketpair has filled them.
int g_signalFd[2] = {-1, -1};

void onSignal(int)
{
    // A signal handler may call only async-signal-safe functions. write is one and Qt's quit is
    // not, so the handler sends a byte and leaves quitting to the event loop.
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalFd[1], &c, 1);
}

// The machine's system bus by its well-known socket, also when reached through another path.
bool looksLikeSystemBus(const QString &address)
{
    // The plain text checks come first and need no file access. An empty address also counts as
    // the system bus.
    if (address.isEmpty() || address.contains(QLatin1String("/run/dbus/system_bus_socket"))
        || address == QLatin1String("system"))
        return true;
    struct stat system {};
    // Without a socket at the well-known path there is nothing to compare with, so the answer is
    // no.
    if (::stat("/run/dbus/system_bus_socket", &system) != 0)
        return false;
    // A D-Bus address may list alternatives split by semicolons, each a transport, a colon and
    // key=value pairs. From "unix:path=/tmp/bus,guid=1" the section call keeps
    // "path=/tmp/bus,guid=1", and the comma split then isolates the path.
    for (const QString &part : address.split(u';')) {
        for (const QString &kv : part.section(u':', 1).split(u',')) {
            if (!kv.startsWith(QLatin1String("path=")))
                continue;
            struct stat st {};
            const QByteArray path = QByteArray::fromPercentEncoding(kv.mid(5).toUtf8());
            // Equal device and inode numbers mean the same file, so a symbolic link to the system
            // socket is recognised too. The path is percent-decoded first, as D-Bus addresses
            // escape special characters.
            if (::stat(path.constData(), &st) == 0 && st.st_dev == system.st_dev && st.st_ino == system.st_ino)
                return true;
        }
    }
    return false;
}
} // namespace

// Exits with 2 when the bus address or the scene is unusable, with 1 when connecting or starting
// fails, and otherwise with the result of the event loop.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("relay-sim"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "Simulated bluetoothd: owns org.bluez on a private D-Bus bus with one adapter and relays in range."));
    cli.addHelpOption();
    const QCommandLineOption busOpt(QStringLiteral("bus"),
                                    QStringLiteral("D-Bus address to serve on (default: $DBUS_SYSTEM_BUS_ADDRESS)."),
                                    QStringLiteral("ADDRESS"));
    const QCommandLineOption configOpt(QStringLiteral("config"), QStringLiteral("Scene file (JSON)."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption forceOpt(QStringLiteral("force-system-bus"),
                                      QStringLiteral("Serve even on what looks like the machine's system bus."));
    cli.addOption(busOpt);
    cli.addOption(configOpt);
    cli.addOption(forceOpt);
    cli.process(app);

    QString address = cli.isSet(busOpt) ? cli.value(busOpt) : qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    if (address.isEmpty()) {
        std::fprintf(stderr, "relay-sim: no bus given (--bus ADDRESS or DBUS_SYSTEM_BUS_ADDRESS)\n");
        return 2;
    }
    if (looksLikeSystemBus(address) && !cli.isSet(forceOpt)) {
        std::fprintf(stderr, "relay-sim: %s is the machine's system bus; refusing (use a private bus, or "
                             "--force-system-bus)\n", qPrintable(address));
        return 2;
    }

    // The defaults must be in place before loadScene, which changes only what the file names.
    SimSettings settings = defaultScene();
    if (cli.isSet(configOpt)) {
        QString error;
        if (!loadScene(cli.value(configOpt), settings, error)) {
            std::fprintf(stderr, "relay-sim: %s\n", qPrintable(error));
            return 2;
        }
    }

    QDBusConnection conn = QDBusConnection::connectToBus(address, QStringLiteral("relay-sim"));
    if (!conn.isConnected()) {
        std::fprintf(stderr, "relay-sim: cannot connect to %s: %s\n", qPrintable(address),
                     qPrintable(conn.lastError().message()));
        return 1;
    }

    BluezSim sim(conn, settings);
    QString error;
    if (!sim.start(error)) {
        std::fprintf(stderr, "relay-sim: %s\n", qPrintable(error));
        return 1;
    }
    QObject::connect(&sim, &BluezSim::quitRequested, &app, &QCoreApplication::quit);

    // Stop cleanly on SIGTERM / SIGINT, and when the bus goes away.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFd) == 0) {
        auto *n = new QSocketNotifier(g_signalFd[0], QSocketNotifier::Read, &app);
        QObject::connect(n, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        // The handlers are installed only once the socket pair exists, so onSignal has a valid
        // descriptor to write to. If socketpair fails, both signals keep their previous action.
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    // By default, writing to a closed pipe or socket would end the process through this signal;
    // ignored, it turns into an ordinary write error.
    std::signal(SIGPIPE, SIG_IGN);
    QTimer busCheck;
    QObject::connect(&busCheck, &QTimer::timeout, &app, [&conn] {
        if (!conn.isConnected())
            QCoreApplication::quit();
    });
    busCheck.start(500);

    std::printf("relay-sim ready: org.bluez on %s\n", qPrintable(address));
    // Output to a pipe is buffered in full, so without the flush a parent process waiting for this
    // line might not see it until exit.
    std::fflush(stdout);
    const int rc = app.exec();
    // connectToBus registered the connection under this name, so it is released by the same name,
    // after the event loop has ended.
    QDBusConnection::disconnectFromBus(QStringLiteral("relay-sim"));
    return rc;
}
