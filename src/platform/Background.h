#pragma once

// Work that needs no widget, run on a worker thread, so that a long piece of
// it does not hold up the event loop. The awaiting coroutine goes on in its own thread (the event
// loop) with the result. The work must touch nothing but what it is given: hand it copies
// (implicitly shared Qt containers copy nothing until one side changes them).

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>

namespace Quenvale::Platform {

// The workers: two threads, kept, so that what they allocate comes from the same two arenas of
// the allocator download after download instead of from a new one each time.
inline QThreadPool &backgroundPool()
{
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(2);
        pool.setExpiryTimeout(-1);
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

// Starts the work; the future can be handed on and awaited (co_await) where its result is needed.
template<typename Work>
QFuture<std::invoke_result_t<Work>> startInBackground(Work work)
{
    using Result = std::invoke_result_t<Work>;
    static_assert(!std::is_void_v<Result>, "the work hands back a result");
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    backgroundPool().start([promise, work = std::move(work)]() mutable {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

template<typename Work>
QCoro::Task<std::invoke_result_t<Work>> runInBackground(Work work)
{
    // Named, not a temporary of the co_await expression: g++ 12 mishandles some of those.
    QFuture<std::invoke_result_t<Work>> future = startInBackground(std::move(work));
    co_return co_await future;
}

} // namespace Quenvale::Platform
