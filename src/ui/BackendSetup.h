#pragma once

namespace Quenvale {

// Puts the machine's Bluetooth stack (BlueZ on the system bus) and the desktop's folders and
// dialogs behind the platform layer.
void installBluetoothBackend();

} // namespace Quenvale
