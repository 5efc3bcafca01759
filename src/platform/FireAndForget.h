#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace Quenvale::Platform {

// A task nobody awaits would swallow its exception silently; every fire-and-forget operation
// goes through here so that what escapes it is reported and ends only that operation.
void fireAndForget(QCoro::Task<> &&task, const QString &what);

// Where escaped failures go: the diagnostic output by default; tests install their own.
using EscapeReporter = std::function<void(const QString &what, const QString &error)>;
void setEscapeReporter(EscapeReporter reporter);
void reportEscape(const QString &what, const QString &error);

} // namespace Quenvale::Platform
