/*
 * Turns a tick number and a seed into plausible three-phase readings and packs them into byte
 * messages. liveSample makes the numbers, which three builders lay out as live messages.
 * archiveEntry draws on the same generator, adds a time and, for the error archive, a fault, and
 * archiveRecords splits the result into three records. Nothing is remembered between calls, so
 * equal arguments give equal bytes. Words go out low byte first, and dates take six bytes.
 */
#include "Protocol.h"

#include <QtMath>

namespace Quenvale::Sim {

void putLe16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

// The caller must make sure that offset + 1 is inside the array. The casts to quint8 come before
// the shift because char may be signed: bytes E6 00 give 230, where a sign-extended E6 would spoil
// the high byte.
quint16 getLe16(const QByteArray &in, int offset)
{
    return quint16(quint8(in.at(offset)) | (quint8(in.at(offset + 1)) << 8));
}

QByteArray encodeDeviceTime(const QDateTime &t)
{
    const QDate d = t.date();
    const QTime tm = t.time();
    QByteArray out;
    // One byte holds the years 2000 to 2255; 2025 is sent as 25.
    out.append(char(quint8(d.year() - 2000)));
    out.append(char(d.month()));
    out.append(char(d.day()));
    out.append(char(tm.hour()));
    out.append(char(tm.minute()));
    out.append(char(tm.second()));
    return out;
}

QDateTime decodeDeviceTime(const QByteArray &b, int offset)
{
    // Checked first because at() must not be called past the end. With offset 1, as for a clock
    // write, seven bytes are needed.
    if (b.size() < offset + 6)
        return {};
    const auto at = [&](int i) { return int(quint8(b.at(offset + i))); };
    const QDate d(2000 + at(0), at(1), at(2));
    const QTime t(at(3), at(4), at(5));
    if (!d.isValid() || !t.isValid())
        return {};
    return QDateTime(d, t);
}

namespace {
// Small deterministic wobble in [-1, 1] so values look alive yet repeat for a given seed.
double wobble(quint64 n, double period, quint32 seed, int phase)
{
    // The phases lie 2.1 rad apart, close to a third of a turn, so the three curves don't rise and
    // fall together. The seed shifts the starting point.
    return std::sin(2.0 * M_PI * (double(n) / period) + seed * 0.37 + phase * 2.1);
}
} // namespace

LiveSample liveSample(quint64 n, quint32 seed)
{
    LiveSample s;
    for (int p = 0; p < 3; ++p) {
        // The two waves add up to at most 5.5 V either way. The amplitude below is taken from the
        // unrounded value: 230 V gives 325.
        const double v = 230.0 + 4.0 * wobble(n, 40.0, seed, p) + 1.5 * wobble(n, 7.0, seed + 3, p);
        s.rms[p] = quint16(qRound(v));
        s.amp[p] = quint16(qRound(v * M_SQRT2));
        const double i = 52.0 + 9.0 * wobble(n, 60.0, seed + 5, p) + 2.0 * wobble(n, 5.0, seed, p);
        s.current[p] = quint16(qRound(i));
        s.shiftUI[p] = quint16(qRound(30.0 + 6.0 * wobble(n, 33.0, seed + 7, p)));
    }
    s.freq = quint16(qRound(50.0 + 0.6 * wobble(n, 90.0, seed, 0)));
    s.shiftAB = quint16(qRound(120.0 + 1.2 * wobble(n, 25.0, seed + 1, 0)));
    s.shiftAC = quint16(qRound(240.0 + 1.2 * wobble(n, 25.0, seed + 2, 1)));
    s.loadCoeff = quint16(qRound(78.0 + 8.0 * wobble(n, 50.0, seed + 9, 0)));
    s.uiImbalance = quint16(qRound(3.0 + 2.0 * wobble(n, 45.0, seed + 4, 1)));
    s.evenDistribution = quint16(qRound(96.0 + 2.0 * wobble(n, 35.0, seed + 6, 2)));
    s.status = 0x8000;
    s.status2 = 0;
    return s;
}

QByteArray liveType1(const LiveSample &s)
{
    QByteArray m;
    m.append(char(1));
    putLe16(m, s.status);
    putLe16(m, s.freq);
    for (int p = 0; p < 3; ++p) {
        putLe16(m, s.rms[p]);
        putLe16(m, s.amp[p]);
    }
    return m;
}

QByteArray liveType8(const LiveSample &s, const QDateTime &clock)
{
    QByteArray m;
    m.append(char(8));
    putLe16(m, s.shiftAB);
    putLe16(m, s.shiftAC);
    for (int p = 0; p < 3; ++p)
        putLe16(m, s.current[p]);
    m.append(encodeDeviceTime(clock));
    return m;
}

QByteArray liveType12(const LiveSample &s)
{
    QByteArray m;
    m.append(char(12));
    for (int p = 0; p < 3; ++p)
        putLe16(m, s.shiftUI[p]);
    putLe16(m, s.status2);
    putLe16(m, s.loadCoeff);
    putLe16(m, s.uiImbalance);
    putLe16(m, s.evenDistribution);
    return m;
}

ArchiveEntry archiveEntry(int index, int size, const QDateTime &last, int periodSeconds, bool errorArchive,
                          quint32 seed)
{
    // Three ticks per entry make neighbouring entries differ more, and asking again for the same
    // index gives the same readings.
    const LiveSample s = liveSample(quint64(index) * 3, seed);
    ArchiveEntry e;
    for (int p = 0; p < 3; ++p) {
        e.rms[p] = s.rms[p];
        e.current[p] = s.current[p];
        e.shiftUI[p] = quint8(s.shiftUI[p]);
    }
    // The cast to one byte loses nothing: liveSample keeps the frequency within 49 to 51 and the
    // larger shift within 239 to 241.
    e.freq = quint8(s.freq);
    e.shiftAB = quint8(s.shiftAB);
    e.shiftAC = quint8(s.shiftAC);
    e.status = 0x8000;
    if (errorArchive) {
        // Each error entry records one fault: under- or overvoltage of a phase, or a missing phase.
        static const quint16 faults[] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0100, 0x0200, 0x0400};
        // The table runs in threes, so index % 3 picks the phase that matches the bit. Index 4
        // gives 0x0010 and 266 V on the second phase; index 7 gives 0x0200 and 0 V there.
        const quint16 bit = faults[index % 9];
        e.status = bit;
        if (bit & 0x0007)
            e.rms[index % 3] = quint16(170 + index % 10);
        else if (bit & 0x0038)
            e.rms[index % 3] = quint16(262 + index % 10);
        else
            e.rms[index % 3] = 0;
    }
    // Counts back from the newest entry: of 10 entries, index 9 falls on `last` and index 7 two
    // periods earlier. The qint64 keeps a long archive from overflowing int.
    e.time = last.addSecs(-qint64(size - 1 - index) * periodSeconds);
    return e;
}

QList<QByteArray> archiveRecords(const ArchiveEntry &e, quint8 base, bool motor, bool invalidDate)
{
    QByteArray date = encodeDeviceTime(e.time);
    // The date goes into all three records, so the whole entry is affected while the lengths stay
    // right. decodeDeviceTime rejects such a date.
    if (invalidDate)
        date[1] = char(13); // month 13
    QByteArray v;
    v.append(char(base));
    putLe16(v, e.status);
    for (int p = 0; p < 3; ++p)
        putLe16(v, e.rms[p]);
    v.append(date);
    QByteArray c;
    c.append(char(base + 1));
    putLe16(c, e.status);
    for (int p = 0; p < 3; ++p)
        putLe16(c, e.current[p]);
    c.append(date);
    QByteArray f;
    f.append(char(base + 2));
    f.append(char(e.freq));
    f.append(char(e.shiftAB));
    f.append(char(e.shiftAC));
    if (motor) {
        for (int p = 0; p < 3; ++p)
            f.append(char(e.shiftUI[p]));
    }
    f.append(date);
    return {v, c, f};
}

// With base 0x20 the records use 0x20 to 0x22, the completion 0x23 and the count 0x24, so the
// first byte alone tells them apart.
QByteArray archiveCount(quint8 base, quint16 count)
{
    QByteArray m;
    m.append(char(base + 4));
    putLe16(m, count);
    return m;
}

QByteArray archiveCompletion(quint8 base)
{
    return QByteArray(1, char(base + 3));
}

} // namespace Quenvale::Sim
