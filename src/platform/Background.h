#pragma once

// Work that needs no widget, run on a worker thread of the global pool, so that a long piece of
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

// Starts the work; the future can be handed on and awaited (co_await) where its result is needed.
template<typename Work>
QFuture<std::invoke_result_t<Work>> startInBackground(Work work)
{
    using Result = std::invoke_result_t<Work>;
    static_assert(!std::is_void_v<Result>, "the work hands back a result");
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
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
    co_return co_await startInBackground(std::move(work));
}

} // namespace Quenvale::Platform
