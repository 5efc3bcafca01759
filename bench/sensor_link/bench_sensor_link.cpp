// Decoding a stream of live messages, and decoding plus building the text of a full archive
// (65535 entries, the most the relay can announce).

#include "platform/Formatting.h"
#include "sensor_link/SensorLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace Quenvale;
using namespace Quenvale::Code;

namespace {

// Builds one live message of the given type. The same type and seed give the same bytes, so
// repeated runs decode identical input.
QByteArray liveMessage(int type, int seed)
{
    // Total length including the type byte. Of the types streamed below, 1, 2 and 8 fall through
    // to 17 bytes.
    const int length = type == 9 ? 5 : type == 15 ? 6 : type == 16 || type == 18 ? 7 : type == 6 || type == 12 ? 15 : 17;
    QByteArray m(length, 0);
    m[0] = char(type);
    // Filler that varies with seed and position: seed 1 gives (31 + 7) & 0xFF = 38 at byte 1 and
    // 45 at byte 2.
    for (int i = 1; i < length; ++i)
        m[i] = char((seed * 31 + i * 7) & 0xFF);
    // Type 8 ends in six clock bytes, 11 to 16 of its 17, so the filler there is replaced by fixed
    // values.
    if (type == 8) {
        const char clock[6] = {24, 5, 31, 12, 34, 56};
        std::copy(clock, clock + 6, m.begin() + 11);
    }
    return m;
}

// Returns the burst in the order it is fed: a start message, three records per entry, an end
// message. That makes 3 * entries + 2 messages, or 196607 for 65535 entries.
QList<QByteArray> archiveMessages(int entries, bool motor)
{
    QList<QByteArray> out;
    out.reserve(entries * 3 + 2);
    // The announced count is fixed at 0xffff, so it agrees with the records only when entries is
    // 65535.
    out << QByteArray("\x24\xff\xff", 3);
    for (int i = 0; i < entries; ++i) {
        // Entry i is stamped i seconds after midnight on day 1: i = 65534 gives 18:12:14. The day
        // wraps after 28, which keeps it valid in every month.
        const int s = i % 60, mi = (i / 60) % 60, h = (i / 3600) % 24, d = 1 + (i / 86400) % 28;
        QByteArray v(15, 0);
        v[0] = 0x20;
        // The entry index goes low byte first: i = 300 is stored as 0x2C, 0x01.
        v[1] = char(i & 0xFF);
        v[2] = char((i >> 8) & 0xFF);
        v[3] = char(230);
        v[5] = char(231);
        v[7] = char(229);
        const char date[6] = {24, 5, char(d), char(h), char(mi), char(s)};
        std::copy(date, date + 6, v.begin() + 9);
        // The 0x21 record reuses the index and date of the 0x20 record; just the type and the
        // first value change.
        QByteArray c = v;
        c[0] = 0x21;
        c[3] = char(i & 0xFF);
        // Masking the high byte keeps the value within 12 bits: i = 0x1234 becomes 0x234, or 564.
        c[4] = char((i >> 8) & 0x0F);
        QByteArray f(motor ? 13 : 10, 0);
        f[0] = 0x22;
        f[1] = 50;
        f[2] = 120;
        f[3] = char(240);
        // The date fills the last six bytes in both forms: 7 to 12 of 13, or 4 to 9 of 10.
        std::copy(date, date + 6, f.begin() + (motor ? 7 : 4));
        out << v << c << f;
    }
    out << QByteArray("\x23", 1);
    return out;
}

// Needs at least one value. It sorts its own copy, so the caller's order is kept; seven runs give
// index 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QLocale::setDefault(QLocale(QStringLiteral("ru_RU")));

    // Live data: a relay sends types 1, 8 and 12 every 500 ms plus the odd answer.
    const int types[] = {1, 8, 12, 1, 8, 12, 2, 6, 9, 15, 16, 18};
    QList<QByteArray> stream;
    // Generated before the timer starts, so only decoding is measured. Each of the 12 slots is
    // used 100,000 times.
    for (int i = 0; i < 1'200'000; ++i)
        stream << liveMessage(types[i % 12], i);
    ProtoTypeDevice live(nullptr);
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &m : stream)
        live.SetData(m);
    const qint64 liveNs = timer.nsecsElapsed();
    out << QStringLiteral("live messages decoded: %1, %2 ns per message (lists hold %3 points)\n")
               .arg(stream.size())
               .arg(double(liveNs) / stream.size(), 0, 'f', 1)
               .arg(live.MeasurementsRMSA().size());

    for (bool motor : {false, true}) {
        const QList<QByteArray> messages = archiveMessages(65535, motor);
        Identificator id;
        // Must match the form built above: board 2 goes with the 13-byte 0x22 record, board 0 with
        // the 10-byte one.
        id.SetIdentMeasurementBoard(motor ? 2 : 0);
        std::vector<double> decodeMs, textMs, fileMs;
        qsizetype bytes = 0;
        for (int run = 0; run < 7; ++run) {
            // A new object for each run, so no run decodes on top of the entries of the one
            // before.
            ProtoTypeArchiveDevice archive(nullptr);
            archive.ReadArchive();
            timer.restart();
            // Stops short of the last message, the 0x23 that completes the archive, because that
            // step is timed separately.
            for (qsizetype i = 0; i + 1 < messages.size(); ++i)
                archive.SetData(messages[i], id);
            decodeMs.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            archive.SetData(messages.last(), id); // completion: takes the text
            archive.AddNameToArchive(QStringLiteral("Relay"));
            textMs.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            bytes = archive.Archive().toUtf8Lines().size(); // what saving writes
            fileMs.push_back(timer.nsecsElapsed() / 1e6);
            // Expects one line per entry plus two more; any other count ends the bench with exit
            // code 1.
            if (archive.Archive().size() != 65537)
                return 1;
        }
        out << QStringLiteral("archive of 65535 entries, %1 form: decode %2 ms, completion with first line %3 ms, "
                              "file bytes %4 ms (medians of 7), %5 MB of text\n")
                   .arg(motor ? QStringLiteral("long") : QStringLiteral("short"))
                   .arg(median(decodeMs), 0, 'f', 1)
                   .arg(median(textMs), 0, 'f', 2)
                   .arg(median(fileMs), 0, 'f', 1)
                   .arg(bytes / 1e6, 0, 'f', 1);
    }
    // The archive charts' labels: one general date-and-time text per voltage record.
    {
        ProtoTypeArchiveDevice archive(nullptr);
        for (const QByteArray &m : archiveMessages(65535, false))
            archive.SetData(m, Identificator());
        const QList<DateTime> stamps = archive.GetTimestamps();
        std::vector<double> ms;
        for (int run = 0; run < 5; ++run) {
            timer.restart();
            // Allocating the list counts towards the time, but freeing it does not: that happens
            // after the timer is read.
            QStringList labels;
            labels.reserve(stamps.size());
            for (const DateTime &t : stamps)
                labels << formatGeneralDateTime(t);
            ms.push_back(timer.nsecsElapsed() / 1e6);
        }
        out << QStringLiteral("65535 chart labels (general date and time): %1 ms (median of 5)\n").arg(median(ms), 0, 'f', 1);
    }
    return 0;
}
