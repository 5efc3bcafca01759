#include "ArchiveLines.h"

#include "Register.h"

#include <algorithm>
#include <atomic>

namespace Quenvale::Code {

namespace {

const QString ShortHeader = QStringLiteral(
    "Date;Time;RMSA;RMSB;RMSC;RmsIA;RmsIB;RmsIC;Freq;сдвиг фаз A-B;сдвиг фаз A-C;реле включено;нет фазы;"
    "ошибка по сдвигу фаз A-C;ошибка по сдвигу фаз A-B;ошибка частоты сети;отсутствие фазы С;отсутствие фазы B;"
    "отсутствие фазы A;ошибка сдвига фаз;ошибка чередования фаз;превышение действующего значения напряжения фазы С;"
    "превышение действующего значения напряжения фазы В;превышение действующего значения напряжения фазы А;"
    "снижение действующего значения напряжения фазы С;снижение действующего значения напряжения фазы В;"
    "снижение действующего значения напряжения фазы А;");

const QString LongHeader = QStringLiteral(
    "Date;Time;RMSA;RMSB;RMSC;RmsIA;RmsIB;RmsIC;Freq;сдвиг фаз A-B;сдвиг фаз A-C;сдвиг UI фаза А;сдвиг UI фаза В;"
    "сдвиг UI фаза С;реле включено;нет фазы;ошибка по сдвигу фаз A-C;ошибка по сдвигу фаз A-B;ошибка частоты сети;"
    "отсутствие фазы С;отсутствие фазы B;отсутствие фазы A;ошибка сдвига фаз;ошибка чередования фаз;"
    "превышение действующего значения напряжения фазы С;превышение действующего значения напряжения фазы В;"
    "превышение действующего значения напряжения фазы А;снижение действующего значения напряжения фазы С;"
    "снижение действующего значения напряжения фазы В;снижение действующего значения напряжения фазы А;");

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
        while (j < text.size() && text[j].unicode() >= 0x80)
            ++j;
        if (j > i) {
            out += text.mid(i, j - i).toUtf8();
            i = j;
        }
    }
}

quint64 nextSerial()
{
    static std::atomic<quint64> serial{0};
    return ++serial;
}

} // namespace

ArchiveLines::ArchiveLines() : m_dateAndTime(u"dd/MM/yy;HH:mm:ss;"), m_serial(nextSerial()) {}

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
    line.squeeze();
    return line;
}

QStringList ArchiveLines::toList() const
{
    QStringList lines;
    lines.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        lines.append(at(i));
    return lines;
}

QByteArray ArchiveLines::toUtf8Lines() const
{
    QByteArray out;
    qsizetype front = 0;
    for (const QString &line : m_front)
        front += line.size() * 3 + 1;
    out.reserve(front + m_entries * (m_longForm ? 104 : 92));
    for (const QString &line : m_front) {
        appendUtf8(out, line);
        out += '\n';
    }
    QString line;
    line.reserve(128);
    for (qsizetype i = 0; i < m_entries; ++i) {
        line.resize(0);
        appendEntry(line, i);
        appendUtf8(out, line);
        out += '\n';
    }
    return out;
}

bool operator==(const ArchiveLines &a, const ArchiveLines &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.at(i) != b.at(i))
            return false;
    return true;
}

bool operator==(const ArchiveLines &a, const QStringList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.at(i) != b.at(i))
            return false;
    return true;
}

} // namespace Quenvale::Code
