/*
 * Reads the fuzzer's bytes, sets a default locale and checks archive lines and file names against
 * fixed rules. The checks return nothing: the first broken rule ends in fail(), which aborts the
 * process, so code after a check may rely on what it tested. The line checks share checkOneLine(),
 * and checkArchiveFileName() builds on checkStorageName().
 */
#include "FuzzSupport.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace Quenvale::Fuzz {

QByteArray Input::bytes(size_t n)
{
    // Clamping to what is left keeps m_pos from passing m_size, so remaining() cannot wrap around.
    // With 5 bytes left, a request for 20 returns 5.
    const size_t take = std::min(n, remaining());
    QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(take));
    m_pos += take;
    return out;
}

void fail(const QString &what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what.toUtf8().constData());
    // abort() need not flush stdio streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

QLocale useLocale(quint16 index)
{
    static const QList<QLocale> locales = [] {
        QList<QLocale> all = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
        // The C locale comes first, so index 0, which is also what an exhausted input reads as,
        // selects it.
        all.prepend(QLocale::c());
        return all;
    }();
    const QLocale locale = locales.at(index % locales.size());
    QLocale::setDefault(locale);
    return locale;
}

bool breaksLine(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

namespace {

template<typename What>
void checkOneLine(const QString &line, What what)
{
    for (QChar c : line)
        check(!breaksLine(c), [&] {
            return QStringLiteral("%1 holds U+%2: %3").arg(what()).arg(c.unicode(), 4, 16, QChar(u'0')).arg(line);
        });
    check(line.endsWith(u';'), [&] { return QStringLiteral("%1 does not end in ';': %2").arg(what(), line); });
}

} // namespace

void checkArchiveText(const QStringList &text, qsizetype records, bool longForm, const QString &context)
{
    // Must come first: it guarantees that the header at index 0 exists, even with no records.
    check(text.size() == records + 1,
          [&] { return QStringLiteral("%1: %2 lines for %3 records").arg(context).arg(text.size()).arg(records); });
    const QString &header = text.at(0);
    const qsizetype fields = longForm ? 30 : 27;
    check(header.startsWith(QLatin1String("Date;Time;RMSA;")) && header.count(u';') == fields,
          [&] { return QStringLiteral("%1: header %2").arg(context, header); });
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QString &line = text.at(i);
        const auto what = [&] { return QStringLiteral("%1, line %2").arg(context).arg(i); };
        checkOneLine(line, what);
        const QList<QStringView> parts = QStringView(line).split(u';');
        // Each field ends in ';', so splitting leaves one empty part after the last: "a;b;" has
        // two fields but three parts. The loop below stops before that part.
        check(parts.size() == fields + 1,
              [&] { return QStringLiteral("%1 has %2 fields: %3").arg(what()).arg(parts.size() - 1).arg(line); });
        for (qsizetype f = 0; f < fields; ++f)
            check(!parts.at(f).isEmpty(),
                  [&] { return QStringLiteral("%1: field %2 is empty: %3").arg(what()).arg(f + 1).arg(line); });
    }
}

void checkFirstLine(const QString &line, bool errorArchive, const QString &context)
{
    const QString what = context + QStringLiteral(", first line");
    checkOneLine(line, [&] { return what; });
    const QStringList parts = line.split(u';');
    check(parts.size() == (errorArchive ? 5 : 4), QStringLiteral("%1 has %2 fields: %3").arg(what).arg(parts.size() - 1).arg(line));
    if (errorArchive)
        check(parts.at(1) == QLatin1String("ERRORS"), QStringLiteral("%1: no ERRORS field: %2").arg(what, line));
    // Counted from the end, past the empty last part, these are the last two fields in both forms:
    // indexes 2 and 1 of four parts, 3 and 2 of five. The field at index 0 may be empty.
    check(!parts.at(parts.size() - 2).isEmpty() && !parts.at(parts.size() - 3).isEmpty(),
          QStringLiteral("%1: a time is empty: %2").arg(what, line));
}

void checkStorageName(const QString &name, const QString &context)
{
    check(!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String(".."),
          QStringLiteral("%1: name \"%2\"").arg(context, name));
    check(!name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0)),
          QStringLiteral("%1: separator in \"%2\"").arg(context, name));
    // The limit applies to the encoded bytes, not the characters: in UTF-8, 128 two-byte letters
    // make 256 bytes and fail.
    check(QFile::encodeName(name).size() <= 255, QStringLiteral("%1: %2 bytes long").arg(context).arg(QFile::encodeName(name).size()));
}

void checkArchiveFileName(const QString &name, const QString &context)
{
    checkStorageName(name, context);
    static const QString invalid = QStringLiteral("\"<>|:*?\\/");
    for (QChar c : name) {
        check(c.category() != QChar::Other_Control && !invalid.contains(c),
              QStringLiteral("%1: U+%2 in \"%3\"").arg(context).arg(c.unicode(), 4, 16, QChar(u'0')).arg(name));
    }
    check(name.endsWith(QLatin1String(".csv")), QStringLiteral("%1: \"%2\" does not end in .csv").arg(context, name));
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace Quenvale::Fuzz
