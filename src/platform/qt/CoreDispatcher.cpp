/*
 * Runs a handler from the application's event loop and lets a coroutine wait for it. RunAsync
 * wraps the handler in a QueuedCall, whose suspension posts it to the application object, and the
 * posted call resumes the coroutine when the handler is done. An exception crosses over as a
 * stored pointer and is thrown again in await_resume.
 */
#include "CoreDispatcher.h"

#include "platform/Errors.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>

namespace Quenvale::Platform {

namespace {

// Queues the handler on the application object and resumes the awaiter right after it ran.
class QueuedCall
{
public:
    explicit QueuedCall(std::function<void()> handler) : m_handler(std::move(handler)) {}

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiter)
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) {
            // Returning false resumes the coroutine at once, so await_resume throws this error to
            // the caller.
            m_error = std::make_exception_ptr(PlatformError(QStringLiteral("no application to dispatch to")));
            return false;
        }
        QMetaObject::invokeMethod(
            app,
            [this, awaiter]() {
                // An exception must not escape into the event loop.
                try {
                    m_handler();
                } catch (...) {
                    m_error = std::current_exception();
                }
                // Resuming may destroy this object with its coroutine frame, so nothing may touch
                // members after it.
                awaiter.resume();
            },
            Qt::QueuedConnection);
        return true;
    }
    void await_resume()
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    std::function<void()> m_handler;
    std::exception_ptr m_error;
};

} // namespace

QCoro::Task<> CoreDispatcher::RunAsync(CoreDispatcherPriority, std::function<void()> handler)
{
    co_await QueuedCall(std::move(handler));
}

CoreDispatcher &mainViewDispatcher()
{
    static CoreDispatcher dispatcher;
    return dispatcher;
}

} // namespace Quenvale::Platform
