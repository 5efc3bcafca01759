#include "Program.h"

#include "App.h"
#include "BackendSetup.h"
#include "Window.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Quenvale {

namespace {

int quitSignalPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(quitSignalPipe[1], &c, 1);
}

// SIGTERM (a desktop session ending) and SIGINT quit the application as closing its window does:
// the handler only wakes the event loop, which closes the window there.
void quitOnSignals(QApplication &application)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitSignalPipe) != 0)
        return;
    ::fcntl(quitSignalPipe[1], F_SETFL, ::fcntl(quitSignalPipe[1], F_GETFL) | O_NONBLOCK);
    auto *notifier = new QSocketNotifier(quitSignalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
        char c;
        while (::recv(quitSignalPipe[0], &c, 1, MSG_DONTWAIT) > 0) {
        }
        Window *window = Window::Current();
        if (window && window->isVisible())
            window->close(); // the last window closed quits the loop
        else
            QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

#if defined(QUENVALE_JEMALLOC)
// Read by jemalloc when it starts. Freed pages go back to the system at once, so that memory
// falls again after an archive, as the archive's buffers are let go of.
extern "C" {
const char *malloc_conf = "dirty_decay_ms:0,muzzy_decay_ms:0";
}
#endif

void Program::TuneAllocator()
{
#if defined(__GLIBC__) && !defined(QUENVALE_JEMALLOC)
    // glibc raises its mmap threshold each time a large mapped block is freed, so after the first
    // archive its megabyte buffers come from the heap, which does not shrink: every download left
    // megabytes behind. A fixed threshold (glibc's own default) keeps them mapped and returned.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

int Program::Main(int argc, char **argv)
{
    TuneAllocator();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quenvale"));
    QApplication::setOrganizationName(QStringLiteral("Quenvale"));

    quitOnSignals(application);
    try {
        installBluetoothBackend();
        App app;
        // The command line is not read; the first page gets an empty argument text.
        app.OnLaunched(LaunchActivatedEventArgs{QString(), false, ApplicationExecutionState::NotRunning});
        const int code = application.exec();
        // Closing the window on the device page still switches the relay's notifications off;
        // then the links the application opened are closed.
        delete Window::Current();
        closeBluetoothLinks();
        return code;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quenvale: %s\n", e.what());
        return 1;
    }
}

} // namespace Quenvale
