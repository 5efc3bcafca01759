#include "BackendSetup.h"

#include "platform/BluetoothBackend.h"
#include "platform/bluez/BluezBackend.h"

namespace Quenvale {

void installBluetoothBackend()
{
    Platform::setBluetoothBackend(std::make_shared<Platform::Bluez::BluezBackend>());
}

} // namespace Quenvale
