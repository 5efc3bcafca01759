#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace Quenvale::Platform {

enum class CoreDispatcherPriority { Idle = -2, Low = -1, Normal = 0, High = 1 };

// Runs work on the event-loop thread after what is already queued there.
class CoreDispatcher
{
public:
    // Queues the handler; the returned task completes once the handler has returned (an
    // exception of the handler is rethrown to the awaiter). Needs a running QCoreApplication.
    QCoro::Task<> RunAsync(CoreDispatcherPriority priority, std::function<void()> handler);
};

// The dispatcher of the application's main view.
CoreDispatcher &mainViewDispatcher();

} // namespace Quenvale::Platform
