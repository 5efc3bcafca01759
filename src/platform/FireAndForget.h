#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace Quenvale::Platform {

// A task nobody awaits would swallow its exception silently; every fire-and-forget operation
// goes through here so that what escapes it is reported and ends only that operation.
void fireAndForget(QCoro::Task<> &&task, const QString &what);

// How many of them have started and not yet ended: a test waits for 0 before it ends, so that
// no operation is left waiting on a timer or a peer when the process exits.
int runningFireAndForget();

// Where escaped failures go: the diagnostic output by default; tests install their own.
using EscapeReporter = std::function<void(const QString &what, const QString &error)>;
void setEscapeReporter(EscapeReporter reporter);
void reportEscape(const QString &what, const QString &error);

} // namespace Quenvale::Platform
