/*
 * Hands the platform layer a BlueZ Bluetooth backend first, then installs the Qt backend for the
 * shell.
 */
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

} // namespace Quenvale
