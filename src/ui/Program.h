#pragma once

namespace Quenvale {

// The process entry: installs the Bluetooth backend, starts the application and runs its loop.
class Program
{
public:
    static int Main(int argc, char **argv);
};

} // namespace Quenvale
