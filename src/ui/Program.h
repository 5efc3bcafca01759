#pragma once

namespace Quenvale {

// The process entry: installs the Bluetooth backend, starts the application and runs its loop.
class Program
{
public:
    static int Main(int argc, char **argv);
    // Large buffers (an archive's records, series, labels' arrays, file bytes) go back to the
    // system when freed. Called by Main first.
    static void TuneAllocator();
};

} // namespace Quenvale
