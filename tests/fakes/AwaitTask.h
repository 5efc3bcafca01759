#pragma once

// Runs a task to its end from a test, with a bounded wait: the event loop turns until the task
// has finished; its result is returned and its exception rethrown.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace Quenvale::Fakes {

namespace detail {
template<typename T>
struct AwaitState
{
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
};

template<typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            state->value.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}
} // namespace detail

template<typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 5000)
{
    auto state = std::make_shared<detail::AwaitState<T>>();
    detail::runInto<T>(std::move(task), state);
    QDeadlineTimer deadline(timeoutMs);
    while (!state->done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!state->done)
        throw std::runtime_error("task did not finish in time");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

} // namespace Quenvale::Fakes
