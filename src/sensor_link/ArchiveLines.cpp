/*
 * Produces the text of one archive, either as strings for single lines or as UTF-8 bytes for the
 * whole file. An index runs through the front lines first and then through the entries, which are
 * formatted from the records on request. For the bytes, EntryWriter formats the entries when the
 * date pattern has the shape it knows, and appendEntry does so otherwise. Both paths must give the
 * same text, so a changed column has to be changed in both and in the two headers.
 */
#include "ArchiveLines.h"

#include "Register.h"

#include <algorithm>
#include <atomic>

namespace Quenvale::Code {

namespace {

// From "реле включено" on, the sixteen columns stand for the status bits from 15 down to 0, so
// their order is tied to the bit loop in EntryWriter::write.
const QString ShortHeader = QStringLiteral(
    "Date;Time;RMSA;RMSB;RMSC;RmsIA;RmsIB;RmsIC;Freq;сдвиг фаз A-B;сдвиг фаз A-C;реле включено;нет фазы;"
    "ошибка по сдвигу фаз A-C;ошибка по сдвигу фаз A-B;ошибка частоты сети;отсутствие фазы С;отсутствие фазы B;"
    "отсутствие фазы A;ошибка сдвига фаз;ошибка чередования фаз;превышение действующего значения напряжения фазы С;"
    "превышение действующего значения напряжения фазы В;превышение действующего значения напряжения фазы А;"
    "снижение действующего значения напряжения фазы С;снижение действующего значения напряжения фазы В;"
    "снижение действующего значения напряжения фазы А;");

// Has three more columns than the short header, between "сдвиг фаз A-C" and the status columns,
// where both writers put the ShiftUI values.
const QString LongHeader = QStringLiteral(
    "Date;Time;RMSA;RMSB;RMSC;RmsIA;RmsIB;RmsIC;Freq;сдвиг фаз A-B;сдвиг фаз A-C;сдвиг UI фаза А;сдвиг UI фаза В;"
    "сдвиг UI фаза С;реле включено;нет фазы;ошибка по сдвигу фаз A-C;ошибка по сдвигу фаз A-B;ошибка частоты сети;"
    "отсутствие фазы С;отсутствие фазы B;отсутствие фазы A;ошибка сдвига фаз;ошибка чередования фаз;"
    "превышение действующего значения напряжения фазы С;превышение действующего значения напряжения фазы В;"
    "превышение действующего значения напряжения фазы А;снижение действующего значения напряжения фазы С;"
    "снижение действующего значения напряжения фазы В;снижение действующего значения напряжения фазы А;");

// Digits come out lowest first and are then copied backwards. Twelve places hold the ten digits of
// the largest 32-bit value, and the do-while makes 0 come out as "0" instead of nothing.
void appendNumber(QString &out, unsigned value)
{
    char buffer[12];
    int n = 0;
    do {
        buffer[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        out += QLatin1Char(buffer[--n]);
}

// A whole number of tenths with one decimal: exactly what fixed-point with one decimal writes for
// tenths / 10, without the floating-point step.
void appendTenths(QString &out, unsigned tenths, const QString &point)
{
    // 123 gives "12", the point and "3"; 7 gives "0", the point and "7".
    appendNumber(out, tenths / 10);
    out += point;
    out += QLatin1Char(char('0' + tenths % 10));
}

// UTF-8 of one line, appended. The archive's lines are ASCII but for regional separators and
// device names, so runs of ASCII are copied as they are.
void appendUtf8(QByteArray &out, QStringView text)
{
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype j = i;
        while (j < text.size() && text[j].unicode() < 0x80)
            ++j;
        if (j > i) {
            const qsizetype at = out.size();
            out.resize(at + (j - i));
            char *to = out.data() + at;
            for (qsizetype k = i; k < j; ++k)
                *to++ = char(text[k].unicode());
            i = j;
        }
        // Both halves of a surrogate pair are above 0x80, so a pair stays within one run and is
        // converted whole.
        while (j < text.size() && text[j].unicode() >= 0x80)
            ++j;
        if (j > i) {
            out += text.mid(i, j - i).toUtf8();
            i = j;
        }
    }
}

// Gives each built text its own number, atomically because texts may be built on several threads.
// Copies keep the number, which is how isSameTextAs recognises them.
quint64 nextSerial()
{
    static std::atomic<quint64> serial{0};
    return ++serial;
}

} // namespace

// Even an empty text takes a serial, so two of them built separately compare equal by their lines
// but not by isSameTextAs.
ArchiveLines::ArchiveLines() : m_dateAndTime(u"dd/MM/yy;HH:mm:ss;"), m_serial(nextSerial()) {}

// The shortest list sets the number of entries: 100, 100 and 99 records give 99 lines. m_entries
// must stay declared after the three lists, because it reads the members once the parameters have
// been moved into them.
ArchiveLines::ArchiveLines(QList<ArchiveMeasurementVoltage> voltage, QList<ArchiveMeasurementCurrent> current,
                           QList<ArchiveForm> form, bool longForm, const QLocale &locale)
    : m_front{longForm ? LongHeader : ShortHeader}
    , m_voltage(std::move(voltage))
    , m_current(std::move(current))
    , m_form(std::move(form))
    , m_entries(std::min(m_form.size(), std::min(m_voltage.size(), m_current.size())))
    , m_longForm(longForm)
    , m_point(locale.decimalPoint())
    , m_dateAndTime(u"dd/MM/yy;HH:mm:ss;", locale)
    , m_serial(nextSerial())
{
}

// Joins the three records by position alone. The date and the status come from the voltage record;
// those of the other two are not looked at. The date pattern ends in ";" itself, so no separator
// is added after it.
void ArchiveLines::appendEntry(QString &line, qsizetype i) const
{
    const ArchiveMeasurementVoltage &v = m_voltage.at(i);
    const ArchiveMeasurementCurrent &c = m_current.at(i);
    const ArchiveForm &f = m_form.at(i);
    m_dateAndTime.appendTo(line, v.Timestamp());
    for (unsigned value : {unsigned(v.RmsA()), unsigned(v.RmsB()), unsigned(v.RmsC())}) {
        appendNumber(line, value);
        line += u';';
    }
    for (unsigned tenths : {unsigned(c.RmsIA()), unsigned(c.RmsIB()), unsigned(c.RmsIC())}) {
        appendTenths(line, tenths, m_point);
        line += u';';
    }
    for (unsigned value : {unsigned(f.Freq()), unsigned(f.ShiftAB()), unsigned(f.ShiftAC())}) {
        appendNumber(line, value);
        line += u';';
    }
    if (m_longForm) {
        for (unsigned value : {unsigned(f.ShiftUIA()), unsigned(f.ShiftUIB()), unsigned(f.ShiftUIC())}) {
            appendNumber(line, value);
            line += u';';
        }
    }
    Register reg;
    reg.SetStatus(v.Status());
    reg.AppendTo(line);
}

QString ArchiveLines::at(qsizetype i) const
{
    Q_ASSERT(i >= 0 && i < size());
    if (i < m_front.size())
        return m_front.at(i);
    QString line;
    line.reserve(m_longForm ? 112 : 96);
    appendEntry(line, i - m_front.size());
    // Gives back the unused part of the reserve, which would add up when toList keeps thousands of
    // lines.
    line.squeeze();
    return line;
}

// Builds a string for every entry, so this costs far more than copying the object; join and the
// conversion to QStringList go through here.
QStringList ArchiveLines::toList() const
{
    QStringList lines;
    lines.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        lines.append(at(i));
    return lines;
}

namespace {

// Writes entry lines straight as bytes: the same text as appendEntry, without a QString per line.
// Only for the date pattern's usual shape (two-digit fields between separators without digits),
// which it checks against the pattern itself before it is used.
class EntryWriter
{
public:
    // Finds the separators by searching a formatted sample whose fields all differ.
    // "03/02/01;04:05:06;" puts month at 3, year at 6, minute at 12 and second at 15, leaving "/"
    // and ":" between them. A failed search passes -1 down the chain, and m_usable then stays
    // false.
    EntryWriter(const DatePattern &pattern, const QString &point)
    {
        // 2001-02-03 04:05:06 through the pattern: "03", date separator, "02", date separator,
        // "01;04", time separator, "05", time separator, "06;".
        const QString sample = pattern.format(DateTime::FromParts(2001, 2, 3, 4, 5, 6).value());
        const qsizetype month = sample.indexOf(QStringLiteral("02"), 2);
        const qsizetype year = month < 0 ? -1 : sample.indexOf(QStringLiteral("01;04"), month + 2);
        const qsizetype minute = year < 0 ? -1 : sample.indexOf(QStringLiteral("05"), year + 5);
        const qsizetype second = minute < 0 ? -1 : sample.indexOf(QStringLiteral("06;"), minute + 2);
        if (!sample.startsWith(QStringLiteral("03")) || second < 0 || second + 3 != sample.size())
            return;
        m_dateSeparator = QStringView(sample).mid(2, month - 2).toUtf8();
        const QByteArray second2 = QStringView(sample).mid(month + 2, year - month - 2).toUtf8();
        m_timeSeparator = QStringView(sample).mid(year + 5, minute - year - 5).toUtf8();
        const QByteArray time2 = QStringView(sample).mid(minute + 2, second - minute - 2).toUtf8();
        m_point = point.toUtf8();
        // write has one date and one time separator, so both gaps of a kind must match. A digit in
        // a separator could make the searches above stop at the wrong place.
        m_usable = second2 == m_dateSeparator && time2 == m_timeSeparator
            && std::none_of(m_dateSeparator.cbegin(), m_dateSeparator.cend(), [](char c) { return c >= '0' && c <= '9'; })
            && std::none_of(m_timeSeparator.cbegin(), m_timeSeparator.cend(), [](char c) { return c >= '0' && c <= '9'; });
    }
    bool usable() const { return m_usable; }

    void write(QByteArray &out, const ArchiveMeasurementVoltage &v, const ArchiveMeasurementCurrent &c,
               const ArchiveForm &f, bool longForm)
    {
        // Collects ASCII between flushes. The longest stretch, from the last current's decimal to
        // the line end, needs about 100 bytes even with ten-digit numbers.
        char buffer[160];
        char *p = buffer;
        const qint64 ticks = v.TimestampTick();
        const qint64 day = ticks / DateTime::TicksPerDay;
        // Neighbouring entries mostly share a day, so the date text is rebuilt only when the day
        // number differs from the previous entry's.
        if (day != m_day || m_dayText.isEmpty()) {
            m_day = day;
            const QDate date = v.Timestamp().Date();
            m_dayText.clear();
            two(m_dayText, date.day());
            m_dayText += m_dateSeparator;
            two(m_dayText, date.month());
            m_dayText += m_dateSeparator;
            two(m_dayText, date.year() % 100);
            m_dayText += ';';
        }
        out += m_dayText;
        // Whole seconds since midnight, with fractions dropped: 58029 gives 16, 07 and 09.
        const qint64 seconds = (ticks % DateTime::TicksPerDay) / DateTime::TicksPerSecond;
        two(p, int(seconds / 3600));
        flush(out, buffer, p);
        out += m_timeSeparator;
        two(p, int(seconds / 60 % 60));
        flush(out, buffer, p);
        out += m_timeSeparator;
        two(p, int(seconds % 60));
        *p++ = ';';
        for (unsigned value : {unsigned(v.RmsA()), unsigned(v.RmsB()), unsigned(v.RmsC())})
            number(p, value);
        for (unsigned tenths : {unsigned(c.RmsIA()), unsigned(c.RmsIB()), unsigned(c.RmsIC())}) {
            p = digits(p, tenths / 10);
            // The separators and the decimal point may take several bytes in UTF-8, so they go
            // straight to the output; what is buffered must be written before them to keep the
            // order.
            flush(out, buffer, p);
            out += m_point;
            *p++ = char('0' + tenths % 10);
            *p++ = ';';
        }
        for (unsigned value : {unsigned(f.Freq()), unsigned(f.ShiftAB()), unsigned(f.ShiftAC())})
            number(p, value);
        if (longForm)
            for (unsigned value : {unsigned(f.ShiftUIA()), unsigned(f.ShiftUIB()), unsigned(f.ShiftUIC())})
                number(p, value);
        for (int bit = 15; bit >= 0; --bit) {
            *p++ = (v.Status() >> bit) & 1 ? '1' : '0';
            *p++ = ';';
        }
        *p++ = '\n';
        flush(out, buffer, p);
    }

private:
    static void two(QByteArray &out, int value)
    {
        out += char('0' + value / 10 % 10);
        out += char('0' + value % 10);
    }
    static void two(char *&p, int value)
    {
        *p++ = char('0' + value / 10 % 10);
        *p++ = char('0' + value % 10);
    }
    static char *digits(char *p, unsigned value)
    {
        char reversed[12];
        int n = 0;
        do {
            reversed[n++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0)
            *p++ = reversed[--n];
        return p;
    }
    static void number(char *&p, unsigned value)
    {
        p = digits(p, value);
        *p++ = ';';
    }
    // Also rewinds p to the start of the buffer, so the caller can go on writing at once.
    static void flush(QByteArray &out, char *buffer, char *&p)
    {
        out.append(buffer, p - buffer);
        p = buffer;
    }

    bool m_usable = false;
    QByteArray m_dateSeparator;
    QByteArray m_timeSeparator;
    QByteArray m_point;
    // The day m_dayText was made for. This state makes write non-const; toUtf8Lines uses a writer
    // of its own for each call, so threads do not share it.
    qint64 m_day = -1;
    QByteArray m_dayText;
};

} // namespace

QByteArray ArchiveLines::toUtf8Lines() const
{
    QByteArray out;
    qsizetype front = 0;
    // One UTF-16 unit takes at most three bytes in UTF-8, plus the line feed. The sizes per entry
    // below are estimates only; the array grows if they fall short.
    for (const QString &line : m_front)
        front += line.size() * 3 + 1;
    out.reserve(front + m_entries * (m_longForm ? 104 : 92));
    for (const QString &line : m_front) {
        appendUtf8(out, line);
        out += '\n';
    }
    EntryWriter writer(m_dateAndTime, m_point);
    if (writer.usable()) {
        for (qsizetype i = 0; i < m_entries; ++i)
            writer.write(out, m_voltage.at(i), m_current.at(i), m_form.at(i), m_longForm);
        return out;
    }
    QString line;
    line.reserve(128);
    for (qsizetype i = 0; i < m_entries; ++i) {
        // Empties the string but keeps its room, so one buffer serves all entries.
        line.resize(0);
        appendEntry(line, i);
        appendUtf8(out, line);
        out += '\n';
    }
    return out;
}

namespace {
// Compares the sizes first, then formats line after line until two differ. Equal texts are thus
// the slowest case.
template <typename Lines>
bool sameLines(const ArchiveLines &a, const Lines &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.at(i) != b.at(i))
            return false;
    return true;
}
} // namespace

bool operator==(const ArchiveLines &a, const ArchiveLines &b)
{
    return sameLines(a, b);
}

bool operator==(const ArchiveLines &a, const QStringList &b)
{
    return sameLines(a, b);
}

} // namespace Quenvale::Code
