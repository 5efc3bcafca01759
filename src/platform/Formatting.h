#pragma once

// Number and date text in the user's regional settings (the default QLocale, which tests pin
// with QLocale::setDefault). Digits are always ASCII, as in the files and labels users exchange.

#include "DateTime.h"

#include <QLocale>
#include <QString>
#include <QStringView>

namespace Quenvale {

// "{0:F1}": fixed point, exactly one decimal, regional decimal separator, no group separator.
QString formatF1(double value, const QLocale &locale = QLocale());
// A whole number of tenths written as "{0:F1}" of value / 10 (123 gives 12.3), without any
// floating-point step; what the archive text writes for currents.
QString formatTenths(qint64 tenths, const QLocale &locale = QLocale());
// General number format: the shortest text that reads back as the same double, regional
// decimal separator, no group separator; exponent form only for very large or small values.
QString formatGeneral(double value, const QLocale &locale = QLocale());

// The regional date and time separators, as "/" and ":" stand for them in date patterns.
QString regionalDateSeparator(const QLocale &locale = QLocale());
QString regionalTimeSeparator(const QLocale &locale = QLocale());

// A custom date pattern: "dd", "MM", "yy", "yyyy", "HH", "mm", "ss" (leading zeros), "/" and ":"
// for the regional separators; every other character is copied. Compile once, format often.
class DatePattern
{
public:
    explicit DatePattern(QStringView pattern, const QLocale &locale = QLocale());

    QString format(const DateTime &value) const;
    void appendTo(QString &out, const DateTime &value) const;

private:
    enum class Piece : quint8 { Literal, Day2, Month2, Year2, Year4, Hour2, Minute2, Second2 };
    struct Item
    {
        Piece piece;
        QString literal;
    };
    QList<Item> m_items;
};

QString formatDateTime(const DateTime &value, QStringView pattern, const QLocale &locale = QLocale());

// The regional short date, the long time without a time-zone part, and both joined by a blank:
// the general date-and-time text.
QString formatShortDate(const DateTime &value, const QLocale &locale = QLocale());
QString formatLongTime(const DateTime &value, const QLocale &locale = QLocale());
QString formatGeneralDateTime(const DateTime &value, const QLocale &locale = QLocale());

} // namespace Quenvale
