#pragma once

// The text of one archive's file, line by line: the lines put in front of it (the first line),
// the header, then one line per complete entry.
//
// The entry lines are not kept as text. They are written from the records when asked for, and
// the records are shared with the channel that decoded them (a record list is copied only when
// one side changes it). A 65535-entry text so costs nothing beyond its records, taking it is
// instant, and a copy can be read on any thread, for instance to write the file's bytes there.

#include "ArchiveRecords.h"
#include "platform/Formatting.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <iterator>

namespace Quenvale::Code {

class ArchiveLines
{
public:
    // No lines at all: the text of an archive that has not completed yet.
    ArchiveLines();
    // The header of the short or the long form, then one line per position that all three lists
    // hold. Numbers and dates are written as `locale` writes them.
    ArchiveLines(QList<Quenvale::ArchiveMeasurementVoltage> voltage, QList<Quenvale::ArchiveMeasurementCurrent> current,
                 QList<Quenvale::ArchiveForm> form, bool longForm, const QLocale &locale = QLocale());

    qsizetype size() const { return m_front.size() + m_entries; }
    qsizetype count() const { return size(); }
    qsizetype length() const { return size(); }
    bool isEmpty() const { return size() == 0; }
    bool empty() const { return isEmpty(); }

    QString at(qsizetype i) const;
    QString operator[](qsizetype i) const { return at(i); }
    QString value(qsizetype i, const QString &fallback = QString()) const
    {
        return i >= 0 && i < size() ? at(i) : fallback;
    }
    QString first() const { return at(0); }
    QString constFirst() const { return at(0); }
    QString front() const { return at(0); }
    QString last() const { return at(size() - 1); }
    QString constLast() const { return at(size() - 1); }
    QString back() const { return at(size() - 1); }

    // Puts a line in front of all others.
    void prepend(const QString &line) { m_front.prepend(line); }

    QStringList toList() const;
    operator QStringList() const { return toList(); }
    QString join(QStringView separator) const { return toList().join(separator); }

    // True when both hold the very same text: copies of one built text with the same lines put
    // in front. Cheap, unlike comparing the lines.
    bool isSameTextAs(const ArchiveLines &other) const { return m_serial == other.m_serial && m_front == other.m_front; }

    // The bytes of the file: every line in UTF-8, each followed by "\n", as FileIO::WriteLinesAsync
    // writes a list of lines.
    QByteArray toUtf8Lines() const;

    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = QString;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = QString;

        const_iterator() = default;
        const_iterator(const ArchiveLines *lines, qsizetype i) : m_lines(lines), m_i(i) {}
        QString operator*() const { return m_lines->at(m_i); }
        const_iterator &operator++() { ++m_i; return *this; }
        const_iterator operator++(int) { const_iterator old = *this; ++m_i; return old; }
        const_iterator &operator--() { --m_i; return *this; }
        const_iterator &operator+=(qsizetype n) { m_i += n; return *this; }
        friend const_iterator operator+(const_iterator it, qsizetype n) { return it += n; }
        friend qsizetype operator-(const const_iterator &a, const const_iterator &b) { return a.m_i - b.m_i; }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.m_i == b.m_i; }
        friend bool operator!=(const const_iterator &a, const const_iterator &b) { return a.m_i != b.m_i; }

    private:
        const ArchiveLines *m_lines = nullptr;
        qsizetype m_i = 0;
    };
    using iterator = const_iterator;
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    friend bool operator==(const ArchiveLines &a, const ArchiveLines &b);
    friend bool operator==(const ArchiveLines &a, const QStringList &b);
    friend bool operator==(const QStringList &a, const ArchiveLines &b) { return b == a; }
    friend bool operator!=(const ArchiveLines &a, const ArchiveLines &b) { return !(a == b); }
    friend bool operator!=(const ArchiveLines &a, const QStringList &b) { return !(a == b); }
    friend bool operator!=(const QStringList &a, const ArchiveLines &b) { return !(b == a); }

private:
    void appendEntry(QString &line, qsizetype entry) const;

    QStringList m_front; // the first lines and the header
    QList<Quenvale::ArchiveMeasurementVoltage> m_voltage;
    QList<Quenvale::ArchiveMeasurementCurrent> m_current;
    QList<Quenvale::ArchiveForm> m_form;
    qsizetype m_entries = 0;
    bool m_longForm = false;
    QString m_point;
    DatePattern m_dateAndTime;
    quint64 m_serial = 0; // which built text this is a copy of
};

} // namespace Quenvale::Code
