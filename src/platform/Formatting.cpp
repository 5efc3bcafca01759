#include "Formatting.h"

#include <algorithm>
#include <cmath>

namespace Quenvale {

namespace {

// Number text from Qt's C-locale form with the regional decimal separator and minus sign put in.
QString localise(QString text, const QLocale &locale)
{
    const QString point = locale.decimalPoint();
    const QString minus = locale.negativeSign();
    // A locale's sign can be longer than one character, so the text is rebuilt rather than patched
    // in place.
    QString out;
    out.reserve(text.size() + 2);
    for (QChar c : text) {
        if (c == u'.')
            out += point;
        else if (c == u'-')
            out += minus;
        else
            out += c;
    }
    return out;
}

// One piece of a Qt date or time format: a run of one letter (a field such as "dd", or a letter
// Qt copies), or the literal text up to the next run, quoted text left out.
struct FormatPiece
{
    QChar letter; // null for literal text
    qsizetype count = 0;
    QString literal;
};

QList<FormatPiece> piecesOf(const QString &format)
{
    QList<FormatPiece> pieces;
    auto literal = [&pieces]() -> QString & {
        if (pieces.isEmpty() || !pieces.last().letter.isNull())
            pieces.append(FormatPiece{});
        return pieces.last().literal;
    };
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            // "''" is a quote character; anything quoted is text of the locale, never a separator,
            // but it still parts the fields around it.
            if (i + 1 < format.size() && format.at(i + 1) == u'\'') {
                literal() += c;
                i += 2;
                continue;
            }
            literal();
            ++i;
            while (i < format.size()) {
                if (format.at(i) == u'\'' && (i + 1 >= format.size() || format.at(i + 1) != u'\''))
                    break;
                i += format.at(i) == u'\'' ? 2 : 1;
            }
            ++i; // the closing quote
        } else if (c.isLetter()) {
            qsizetype run = 1;
            while (i + run < format.size() && format.at(i + run) == c)
                ++run;
            pieces.append(FormatPiece{c, run, QString()});
            i += run;
        } else {
            literal() += c;
            ++i;
        }
    }
    return pieces;
}

bool isBidiMark(QChar c)
{
    return c == QChar(0x200E) || c == QChar(0x200F) || c == QChar(0x061C);
}

// The separator a literal between two fields stands for: its one visible character once blanks
// and bidi marks are left out; none when there is no such single character.
QString separatorIn(const QString &literal)
{
    QString visible;
    for (QChar c : literal)
        if (!c.isSpace() && !isBidiMark(c))
            visible += c;
    if (visible.size() != 1)
        return QString();
    const QChar c = visible.at(0);
    if (!c.isPrint() || c.isLetterOrNumber() || c.isMark())
        return QString();
    return visible;
}

// The first separator found between two fields for which `pair` holds, with nothing but literal
// text between them; "d. M. yy." gives ".", "d MMM yyyy" none.
template<typename Pair>
QString separatorBetween(const QString &format, Pair pair, const QString &fallback)
{
    const QList<FormatPiece> pieces = piecesOf(format);
    for (qsizetype i = 0; i + 2 < pieces.size(); ++i) {
        const FormatPiece &first = pieces.at(i);
        const FormatPiece &between = pieces.at(i + 1);
        const FormatPiece &second = pieces.at(i + 2);
        if (first.letter.isNull() || !between.letter.isNull() || second.letter.isNull() || !pair(first, second))
            continue;
        const QString separator = separatorIn(between.literal);
        if (!separator.isEmpty())
            return separator;
    }
    return fallback;
}

// Day, month and year as numbers ("MMM" is a month's name, "ddd" a weekday's).
bool isNumericDateField(const FormatPiece &p)
{
    return ((p.letter == u'd' || p.letter == u'M') && p.count <= 2) || p.letter == u'y';
}

// Writes the magnitude only: -7 with width 2 gives "07", so a caller that needs a sign adds it
// first. The digits are collected last to first and then read backwards. The width must not exceed
// the 12 places of the buffer, which a 32-bit value's 10 digits also fit.
void appendPadded(QString &out, int value, int width)
{
    char buffer[12];
    int n = 0;
    unsigned v = unsigned(value < 0 ? -value : value);
    do {
        buffer[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n < width)
        buffer[n++] = '0';
    while (n > 0)
        out += QLatin1Char(buffer[--n]);
}

// Qt 6.4's long time format ends in a time-zone part ("t", in some locales bracketed: "(t)",
// "[t]"); the time shown carries none, nor the brackets.
QString longTimeFormatWithoutZone(const QLocale &locale)
{
    // Chart labels ask for thousands of times in one locale: the last answer is kept, per thread,
    // since the labels are made on a worker thread while the event loop formats the clock.
    thread_local QString lastFormat;
    thread_local QString lastResult;
    const QString format = locale.timeFormat(QLocale::LongFormat);
    if (format == lastFormat && !lastResult.isNull())
        return lastResult;
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        out += c;
    }
    if (out.contains(u'(') || out.contains(u'[')) {
        out.remove(QStringLiteral("()"));
        out.remove(QStringLiteral("[]"));
    }
    lastFormat = format;
    lastResult = out.simplified();
    return lastResult;
}

// Qt writes dates and times in the locale's own digits (Arabic-Indic, Bengali, ...); numbers are
// written in ASCII digits everywhere, so dates follow them and one line never mixes the two.
QString asciiDigits(QString text, const QLocale &locale)
{
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return text; // the usual case, decided without asking the locale
    const QString zero = locale.zeroDigit();
    // Digits outside the 16-bit range take two code units each, so the one-unit mapping below
    // cannot handle them and the text stays as it is.
    if (zero.size() != 1 || zero.at(0) == u'0')
        return text;
    // Unicode places the ten digits of a script in a row, so the distance from zero is the value:
    // with zero at U+0660, U+0663 becomes "3".
    const char16_t z = zero.at(0).unicode();
    for (QChar &c : text)
        if (c.unicode() >= z && c.unicode() <= z + 9)
            c = QChar(u'0' + (c.unicode() - z));
    return text;
}

} // namespace

QString formatF1(double value, const QLocale &locale)
{
    return localise(QString::number(value, 'f', 1), locale);
}

QString formatTenths(qint64 tenths, const QLocale &locale)
{
    QString out;
    if (tenths < 0)
        out += locale.negativeSign();
    // The sign is written separately because -5 / 10 would lose it: -5 gives "-", then "0", the
    // point and "5". Negating as unsigned also yields the right magnitude for the smallest qint64,
    // whose positive counterpart does not fit.
    const quint64 magnitude = tenths < 0 ? quint64(0) - quint64(tenths) : quint64(tenths);
    out += QString::number(magnitude / 10);
    out += locale.decimalPoint();
    out += QLatin1Char(char('0' + magnitude % 10));
    return out;
}

QString formatGeneral(double value, const QLocale &locale)
{
    // NaN, infinities and zero leave early, since the digit and exponent split below suits finite,
    // nonzero values. Negative zero also compares equal to 0 and so loses its sign.
    if (std::isnan(value))
        return locale.toString(value);
    if (std::isinf(value))
        return value < 0 ? locale.negativeSign() + QStringLiteral("∞") : QStringLiteral("∞");
    if (value == 0)
        return QStringLiteral("0");
    // Shortest round-trip digits and their decimal exponent, then plain or exponent form by the
    // same bounds as the usual general format (plain for exponents from -4 to 14).
    const QString e = QString::number(value, 'e', QLocale::FloatingPointShortest);
    // 1234.5 arrives as "1.2345e+03" and becomes the digits "12345" with exponent 3; the point
    // then belongs after exponent + 1 digits.
    const qsizetype ePos = e.indexOf(u'e');
    const int exponent = e.mid(ePos + 1).toInt();
    QString digits = e.left(ePos);
    const bool negative = digits.startsWith(u'-');
    if (negative)
        digits.remove(0, 1);
    digits.remove(u'.');
    QString out;
    if (exponent > -5 && exponent < 15) {
        if (exponent < 0) {
            // 0.00012 has digits "12" and exponent -4, so three zeros go between the point and the
            // digits.
            out = QStringLiteral("0.") + QString(-exponent - 1, u'0') + digits;
        } else if (digits.size() <= exponent + 1) {
            // 1500 has digits "15" and exponent 3: two zeros fill it up to four places, and no
            // point is needed.
            out = digits + QString(exponent + 1 - digits.size(), u'0');
        } else {
            out = digits.left(exponent + 1) + u'.' + digits.mid(exponent + 1);
        }
    } else {
        out = digits.left(1);
        if (digits.size() > 1)
            out += u'.' + digits.mid(1);
        // The exponent's sign is written here because appendPadded drops it: 1.5e20 gives
        // "1.5E+20" and 0.00001 gives "1E-05".
        out += exponent < 0 ? QStringLiteral("E-") : QStringLiteral("E+");
        appendPadded(out, exponent, 2);
    }
    if (negative)
        out.prepend(u'-');
    // Runs last so that the point, the leading minus and the exponent's minus are all replaced in
    // one pass.
    return localise(out, locale);
}

QString regionalDateSeparator(const QLocale &locale)
{
    return separatorBetween(
        locale.dateFormat(QLocale::ShortFormat),
        [](const FormatPiece &a, const FormatPiece &b) { return isNumericDateField(a) && isNumericDateField(b); },
        QStringLiteral("/"));
}

QString regionalTimeSeparator(const QLocale &locale)
{
    return separatorBetween(
        locale.timeFormat(QLocale::ShortFormat),
        [](const FormatPiece &hour, const FormatPiece &minute) {
            return (hour.letter == u'h' || hour.letter == u'H') && minute.letter == u'm';
        },
        QStringLiteral(":"));
}

// The separators are resolved here and stored as literal text, so a compiled pattern keeps its
// locale even if the default changes later.
DatePattern::DatePattern(QStringView pattern, const QLocale &locale)
{
    const QString dateSeparator = regionalDateSeparator(locale);
    const QString timeSeparator = regionalTimeSeparator(locale);
    // Neighbouring literals are merged into one item, which leaves fewer steps for each formatted
    // value.
    auto literal = [this](const QString &text) {
        if (!m_items.isEmpty() && m_items.last().piece == Piece::Literal)
            m_items.last().literal += text;
        else
            m_items.append({Piece::Literal, text});
    };
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern.at(i);
        qsizetype run = 1;
        while (i + run < pattern.size() && pattern.at(i + run) == c)
            ++run;
        Piece piece = Piece::Literal;
        qsizetype used = 1;
        if (c == u'y' && run >= 4) {
            piece = Piece::Year4;
            used = 4;
        } else if (c == u'y' && run >= 2) {
            piece = Piece::Year2;
            used = 2;
        } else if (run >= 2 && (c == u'd' || c == u'M' || c == u'H' || c == u'm' || c == u's')) {
            used = 2;
            piece = c == u'd' ? Piece::Day2
                  : c == u'M' ? Piece::Month2
                  : c == u'H' ? Piece::Hour2
                  : c == u'm' ? Piece::Minute2
                              : Piece::Second2;
        }
        if (piece != Piece::Literal)
            m_items.append({piece, QString()});
        else if (c == u'/')
            literal(dateSeparator);
        else if (c == u':')
            literal(timeSeparator);
        else
            literal(QString(c));
        // Advances by the letters used, not by the whole run, so the rest is scanned again: "ddd"
        // gives the two-digit day and then a literal "d", and "yyyyy" the four-digit year and a
        // literal "y".
        i += used;
    }
}

// Appends without clearing, so a caller can build a longer line in one buffer.
void DatePattern::appendTo(QString &out, const DateTime &value) const
{
    const QDate date = value.Date();
    for (const Item &item : m_items) {
        switch (item.piece) {
        case Piece::Literal: out += item.literal; break;
        case Piece::Day2: appendPadded(out, date.day(), 2); break;
        case Piece::Month2: appendPadded(out, date.month(), 2); break;
        // 2005 leaves 5, which the padding turns into "05".
        case Piece::Year2: appendPadded(out, date.year() % 100, 2); break;
        case Piece::Year4: appendPadded(out, date.year(), 4); break;
        case Piece::Hour2: appendPadded(out, value.Hour(), 2); break;
        case Piece::Minute2: appendPadded(out, value.Minute(), 2); break;
        case Piece::Second2: appendPadded(out, value.Second(), 2); break;
        }
    }
}

QString DatePattern::format(const DateTime &value) const
{
    QString out;
    out.reserve(24);
    appendTo(out, value);
    return out;
}

QString formatDateTime(const DateTime &value, QStringView pattern, const QLocale &locale)
{
    // Compiles the pattern on every call; for many values in one pattern, keep a DatePattern
    // instead.
    return DatePattern(pattern, locale).format(value);
}

QString formatShortDate(const DateTime &value, const QLocale &locale)
{
    return asciiDigits(locale.toString(value.Date(), locale.dateFormat(QLocale::ShortFormat)), locale);
}

QString formatLongTime(const DateTime &value, const QLocale &locale)
{
    return asciiDigits(locale.toString(value.TimeOfDay(), longTimeFormatWithoutZone(locale)), locale);
}

QString formatGeneralDateTime(const DateTime &value, const QLocale &locale)
{
    return formatShortDate(value, locale) + u' ' + formatLongTime(value, locale);
}

} // namespace Quenvale
