#include "BackendSetup.h"

#include "platform/BluetoothBackend.h"
#include "platform/bluez/BluezBackend.h"
#include "platform/qt/QtShell.h"

namespace Quenvale {

void installBluetoothBackend()
{
    Platform::setBluetoothBackend(std::make_shared<Platform::Bluez::BluezBackend>());
    Platform::installQtShellBackend();
}

void closeBluetoothLinks()
{
    // Long enough for a Disconnect that bluetoothd answers at once, short enough that quitting
    // never hangs on a stack that does not answer.
    Platform::bluetoothBackend().closeLinks(std::chrono::milliseconds(3000));
}

} // namespace Quenvale
