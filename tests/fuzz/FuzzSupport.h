#pragma once

// What the fuzz targets share: reading the fuzzer's bytes as a script, picking a locale, and the
// invariants of the archive text and file names. A broken invariant prints what broke and aborts,
// so libFuzzer keeps the input that did it.

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Quenvale::Fuzz {

// The fuzzer's bytes, taken from the front; an exhausted input reads as zeros.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_pos >= m_size; }
    size_t remaining() const { return m_size - m_pos; }
    quint8 byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    quint16 u16() { return quint16(byte() | (byte() << 8)); }
    quint32 u32() { return quint32(u16()) | (quint32(u16()) << 16); }
    // Up to `n` bytes, fewer at the end of the input.
    QByteArray bytes(size_t n);
    QByteArray rest() { return bytes(remaining()); }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

[[noreturn]] void fail(const QString &what);

// `what` is the text of the failure or something that makes it, called only on a failure, so
// that a passing check costs no string work.
template<typename What>
void check(bool condition, What &&what)
{
    if (condition)
        return;
    if constexpr (std::is_invocable_v<What>)
        fail(what());
    else
        fail(what);
}

// One of Qt's locales (the C locale included), chosen by `index`; made the default.
QLocale useLocale(quint16 index);

// A control character or a line or paragraph separator: what must never stand in a line.
bool breaksLine(QChar c);

// The header and record lines of one archive as the channel built them: `records` lines after
// the header, each with the header's field count, no empty field and nothing that breaks a line.
void checkArchiveText(const QStringList &text, qsizetype records, bool longForm, const QString &context);

// The first line put in front of an archive's text: three fields (four with "ERRORS"), on one line.
void checkFirstLine(const QString &line, bool errorArchive, const QString &context);

// A name as it goes into a folder: not empty, not "." or "..", no separator, no NUL, at most the
// bytes a file system takes.
void checkStorageName(const QString &name, const QString &context);

// An archive's file name as it goes into a folder: the storage rules, and no control character
// or other character a file name may not hold, ending in ".csv".
void checkArchiveFileName(const QString &name, const QString &context);

QString hex(const QByteArray &bytes);

} // namespace Quenvale::Fuzz
