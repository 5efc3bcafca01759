#pragma once

namespace Quenvale {

// Puts the machine's Bluetooth stack (BlueZ on the system bus) behind the platform layer.
void installBluetoothBackend();

} // namespace Quenvale
