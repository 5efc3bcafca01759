#pragma once

// The X labels of an archive chart: one general date-and-time text (regional short date, long
// time) per timestamp, in order. A pure function of what it is given, so it can run on a worker
// thread with a copy of the timestamps and of the locale.

#include "platform/DateTime.h"

#include <QList>
#include <QLocale>
#include <QStringList>

namespace Quenvale::Code {

QStringList archiveLabels(const QList<DateTime> &timestamps, const QLocale &locale);

} // namespace Quenvale::Code
