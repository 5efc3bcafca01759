#pragma once

// Runs a QCoro task from a test and waits for it with a bound, keeping its result or its error.
// (QCoro::waitFor would never return from a task that throws.)

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace Quenvale::Testing {

template<typename T>
struct TaskOutcome
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    bool done = false;
    std::optional<Value> value;
    std::optional<QString> error;

    // Pumps the event loop until the task has ended or the time is up; true when it ended.
    bool wait(int milliseconds = 5000)
    {
        QDeadlineTimer deadline(milliseconds);
        while (!done && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done;
    }
};

template<typename T>
QCoro::Task<> captureOutcome(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = std::monostate{};
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (const std::exception &e) {
        outcome->error = QString::fromUtf8(e.what());
    } catch (...) {
        outcome->error = QStringLiteral("unknown error");
    }
    outcome->done = true;
}

template<typename T>
std::shared_ptr<TaskOutcome<T>> startTask(QCoro::Task<T> &&task)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    captureOutcome(std::move(task), outcome);
    return outcome;
}

} // namespace Quenvale::Testing
