#pragma once

// What the pages show of the relay's values: the number and unit forms and the Russian texts,
// written once for the view model's properties and the device page alike. Cyrillic and Latin
// letters are mixed on purpose ("{0} B" has a Latin B, the archive axis a Cyrillic В).

#include <QString>
#include <QtGlobal>

#include <array>

namespace Quenvale::Code::DisplayText {

// A value whose channel does not exist yet.
extern const QString NotAvailable;
// The relay type: 0 is direct, anything else reverse.
extern const QString ReleDirect;
extern const QString ReleReverse;
QString releType(quint16 raw);

// The archive charts' series, one per phase.
extern const std::array<QString, 3> SeriesTitles;
// After the file name of a saved archive, and before the name of one that could not be saved.
extern const QString SavedSuffix;
extern const QString NotSavedPrefix;

// Whole numbers: ASCII digits, like the currents, dates and archive text beside them, the
// regional minus sign, no group separator.
QString wholeNumber(qint64 value);
// A live voltage, "{0} B".
QString volts(quint16 raw);
// A live current in tenths, "{0:F1} A".
QString amperes(quint16 tenths);
// The archive charts' axes.
QString voltageLabel(double value);
QString currentLabel(double value);

} // namespace Quenvale::Code::DisplayText
