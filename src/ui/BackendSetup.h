#pragma once

namespace Quenvale {

// Puts the machine's Bluetooth stack (BlueZ on the system bus) and the desktop's folders and
// dialogs behind the platform layer.
void installBluetoothBackend();

// At quitting, once the window is gone: closes the Bluetooth links the application opened,
// within a bounded wait.
void closeBluetoothLinks();

} // namespace Quenvale
