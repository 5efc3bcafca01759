#include "Program.h"

#include "App.h"
#include "BackendSetup.h"
#include "Window.h"

#include <QApplication>

#include <cstdio>
#include <exception>

namespace Quenvale {

int Program::Main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quenvale"));
    QApplication::setOrganizationName(QStringLiteral("Quenvale"));

    try {
        installBluetoothBackend();
        App app;
        // The command line is not read; the first page gets an empty argument text.
        app.OnLaunched(LaunchActivatedEventArgs{QString(), false, ApplicationExecutionState::NotRunning});
        const int code = application.exec();
        // Closing the window on the device page still switches the relay's notifications off.
        delete Window::Current();
        return code;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quenvale: %s\n", e.what());
        return 1;
    }
}

} // namespace Quenvale
