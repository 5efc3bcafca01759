#include "FireAndForget.h"

#include <QDebug>

#include <exception>

namespace Quenvale::Platform {

namespace {

EscapeReporter &reporter()
{
    static EscapeReporter r;
    return r;
}

int running = 0; // only ever touched on the event-loop thread

QCoro::Task<> guarded(QCoro::Task<> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        reportEscape(what, QString::fromUtf8(e.what()));
    } catch (...) {
        reportEscape(what, QStringLiteral("unknown error"));
    }
    --running;
}

} // namespace

void fireAndForget(QCoro::Task<> &&task, const QString &what)
{
    // The guard is itself dropped: a QCoro task runs to completion without an owner.
    ++running;
    guarded(std::move(task), what);
}

int runningFireAndForget()
{
    return running;
}

void setEscapeReporter(EscapeReporter r)
{
    reporter() = std::move(r);
}

void reportEscape(const QString &what, const QString &error)
{
    if (reporter())
        reporter()(what, error);
    else
        qWarning().noquote() << "Quenvale:" << what << "failed:" << error;
}

} // namespace Quenvale::Platform
