// Archive notifications as a relay might send them, in any order and of any length, with new
// downloads of either archive, completions that nobody asked for and a clock that moves in
// between. After every step the channel must hold what the messages say (a record message of its
// type's length appends one record to its own list, anything shorter changes nothing), the
// progress stays within 0 to 100, and at every completion the text, the first line and the file
// name keep their form whatever the records, the device name and the locale.
//
// Input: locale (2 bytes), device name (length byte, UTF-8), then steps: one byte picks the step,
// the bytes after it are its argument.

#include "FuzzSupport.h"

#include "platform/Storage.h"
#include "sensor_link/ProtoTypeArchiveDevice.h"

#include <algorithm>

using namespace Quenvale;
using namespace Quenvale::Code;
using namespace Quenvale::Fuzz;

namespace {

DateTime fuzzNow;

struct Counts
{
    qsizetype voltage, current, form, errVoltage, errCurrent, errForm;
    quint16 size, errSize;
    bool complete, errComplete;

    static Counts of(const ProtoTypeArchiveDevice &a)
    {
        return {a.MeasurementsVoltage().size(), a.MeasurementsCurrent().size(), a.MeasurementsForm().size(),
                a.ErrMeasurementsVoltage().size(), a.ErrMeasurementsCurrent().size(), a.ErrMeasurementsForm().size(),
                a.Size(), a.ErrSize(), a.IsComplete(), a.IsErrComplete()};
    }
    bool operator==(const Counts &) const = default;
};

// What one message must do to the counts, by the archive protocol.
Counts expectedAfter(Counts c, const QByteArray &m)
{
    if (m.isEmpty())
        return c;
    const qsizetype n = m.size();
    auto u16 = [&m] { return quint16(quint8(m[1]) | (quint8(m[2]) << 8)); };
    switch (quint8(m[0])) {
    case 0x20: c.voltage += n >= 9; break;
    case 0x21: c.current += n >= 9; break;
    case 0x22: c.form += n >= 4; break;
    case 0x23: c.complete = true; break;
    case 0x24: if (n >= 3) c.size = u16(); break;
    case 0x30: c.errVoltage += n >= 9; break;
    case 0x31: c.errCurrent += n >= 9; break;
    case 0x32: c.errForm += n >= 4; break;
    case 0x33: c.errComplete = true; break;
    case 0x34: if (n >= 3) c.errSize = u16(); break;
    default: break;
    }
    return c;
}

// The bytes written to the file are the lines, each in UTF-8 and followed by "\n".
void checkFileBytes(const ArchiveLines &text, const QString &context)
{
    QByteArray expected;
    for (const QString &line : text.toList())
        expected += line.toUtf8() + '\n';
    check(text.toUtf8Lines() == expected, [&] { return context + QStringLiteral(": the file's bytes differ from its lines"); });
}

// What the view model does with a completion: names the file, puts the first line in front.
void handleCompletion(ProtoTypeArchiveDevice &a, bool err, const QString &name, bool longForm, quint8 how,
                      const QString &context)
{
    const qsizetype records = err ? std::min({a.ErrMeasurementsVoltage().size(), a.ErrMeasurementsCurrent().size(),
                                              a.ErrMeasurementsForm().size()})
                                  : std::min({a.MeasurementsVoltage().size(), a.MeasurementsCurrent().size(),
                                              a.MeasurementsForm().size()});
    checkArchiveText(err ? a.ErrArchive() : a.Archive(), records, longForm, context);
    checkFileBytes(err ? a.ErrArchive() : a.Archive(), context);
    const QString fileName = err ? a.ErrArchiveName(name) : a.ArchiveName(name);
    checkArchiveFileName(Platform::FileSystemFolder::safeFileName(fileName), context + QStringLiteral(", file name"));
    if (how & 1) {
        if (err)
            a.AddNameToErrArchive(name);
        else
            a.AddNameToArchive(name);
        const QStringList text = err ? a.ErrArchive() : a.Archive();
        check(text.size() == records + 2, context + QStringLiteral(": first line not added once"));
        checkFirstLine(text.at(0), err, context);
        checkFileBytes(err ? a.ErrArchive() : a.Archive(), context + QStringLiteral(", with the first line"));
    }
    if (err)
        a.ClearIsErrComplete();
    else
        a.ClearIsComplete();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    DateTime::SetClock([] { return fuzzNow; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    const QLocale locale = useLocale(in.u16());
    const QString name = QString::fromUtf8(in.bytes(in.byte() % 48));
    fuzzNow = DateTime::FromParts(2026, 12, 19, 14, 49, 12).value();
    Identificator id;
    ProtoTypeArchiveDevice a(nullptr);
    int step = 0;
    while (!in.atEnd()) {
        const auto context = [&locale, step] { return QStringLiteral("%1, step %2").arg(locale.name()).arg(step); };
        ++step;
        const quint8 op = in.byte();
        switch (op % 8) {
        case 4:
        case 5: {
            const bool err = op % 8 == 5;
            if (err)
                a.ReadErrArchive();
            else
                a.ReadArchive();
            const Counts c = Counts::of(a);
            check(err ? (c.errVoltage == 0 && c.errCurrent == 0 && c.errForm == 0 && c.errSize == 0 && !c.errComplete)
                      : (c.voltage == 0 && c.current == 0 && c.form == 0 && c.size == 0 && !c.complete),
                  [&] { return context() + QStringLiteral(": a new download did not start empty"); });
            check((err ? a.ErrStamp() : a.Stamp()) == fuzzNow, [&] { return context() + QStringLiteral(": start time"); });
            break;
        }
        case 6: {
            // Seconds since 2000, or now and then the zero date.
            const quint32 seconds = in.u32();
            fuzzNow = seconds == 0 ? DateTime()
                                   : DateTime::FromTicks(DateTime::FromParts(2000, 1, 1, 0, 0, 0)->Ticks()
                                                         + qint64(seconds) * DateTime::TicksPerSecond);
            break;
        }
        case 7:
            id.SetIdentMeasurementBoard(in.byte());
            break;
        default: {
            const QByteArray message = in.bytes(in.byte() % 20);
            const Counts before = Counts::of(a);
            a.SetData(message, id);
            const Counts after = Counts::of(a);
            check(after == expectedAfter(before, message),
                  [&] { return context() + QStringLiteral(": message %1").arg(hex(message)); });
            const bool longForm = VersionControl::IsMotorController(id);
            const quint8 how = in.byte();
            const quint8 type = message.isEmpty() ? 0 : quint8(message[0]);
            if (type == 0x23)
                handleCompletion(a, false, name, longForm, how, context());
            if (type == 0x33)
                handleCompletion(a, true, name, longForm, how, context() + QStringLiteral(", errors"));
            break;
        }
        }
        for (int progress : {a.GetProgress(), a.GetErrProgress()})
            check(progress >= 0 && progress <= 100, [&] { return context() + QStringLiteral(": progress %1").arg(progress); });
    }
    return 0;
}
