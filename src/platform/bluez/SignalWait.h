#pragma once

// co_await nextEmission(obj, &Obj::signal, timeout): resumes once, at the next emission of the
// signal or when the timeout passes, whichever comes first. QCoro's own signal awaiter queues one
// resumption per emission and may resume a finished wait when a signal fires in bursts; this one
// resumes exactly once, from the event loop, never from inside the emitter.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

namespace Quenvale::Platform::Bluez {

template<typename Obj, typename Signal>
class NextEmission
{
public:
    NextEmission(Obj *obj, Signal signal, std::chrono::milliseconds timeout)
        : m_obj(obj), m_signal(signal), m_timeout(timeout) {}

    bool await_ready() const noexcept { return !m_obj; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_context = std::make_unique<QObject>();
        auto done = std::make_shared<bool>(false);
        QObject *context = m_context.get();
        auto resume = [handle, done, context]() {
            if (*done)
                return;
            *done = true;
            QObject::disconnect(context, nullptr, nullptr, nullptr);
            QMetaObject::invokeMethod(context, [handle] { handle.resume(); }, Qt::QueuedConnection);
        };
        QObject::connect(m_obj, m_signal, context, [resume](auto &&...) { resume(); });
        // The object going away ends the wait as well.
        QObject::connect(m_obj, &QObject::destroyed, context, [resume] { resume(); });
        QTimer::singleShot(m_timeout, context, resume);
    }

    void await_resume() { m_context.reset(); }

private:
    QPointer<Obj> m_obj;
    Signal m_signal;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<QObject> m_context;
};

template<typename Obj, typename Signal>
NextEmission<Obj, Signal> nextEmission(Obj *obj, Signal signal, std::chrono::milliseconds timeout)
{
    return NextEmission<Obj, Signal>(obj, signal, timeout);
}

} // namespace Quenvale::Platform::Bluez
