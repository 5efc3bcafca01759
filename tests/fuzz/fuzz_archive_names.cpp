// Device names of any kind (broken UTF-16 included) and any download start: the first lines of
// both archives keep their fields on one line, the file names can stand in any folder, and a
// name of any kind given to the folder stays inside it.
//
// Input: flags (1 byte), start time (4 bytes: seconds since 2000), then the name: UTF-16 code
// units (two bytes each) when flag bit 0 is set, else UTF-8.

#include "FuzzSupport.h"

#include "platform/Storage.h"
#include "sensor_link/ProtoTypeArchiveDevice.h"

using namespace Quenvale;
using namespace Quenvale::Code;
using namespace Quenvale::Fuzz;

namespace {

DateTime fuzzNow;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    DateTime::SetClock([] { return fuzzNow; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    const quint8 flags = in.byte();
    const quint32 seconds = in.u32();
    fuzzNow = DateTime::FromTicks(DateTime::FromParts(2000, 1, 1, 0, 0, 0)->Ticks() + qint64(seconds) * DateTime::TicksPerSecond);
    QString name;
    if (flags & 1) {
        while (in.remaining() >= 2)
            name += QChar(in.u16());
    } else {
        name = QString::fromUtf8(in.rest());
    }
    useLocale(flags >> 1);
    const QString context = QStringLiteral("name %1").arg(hex(name.toUtf8().left(64)));

    checkStorageName(Platform::FileSystemFolder::safeFileName(name), context + QStringLiteral(", as a file name"));

    ProtoTypeArchiveDevice a(nullptr);
    a.ReadArchive();
    a.ReadErrArchive();
    a.SetData(QByteArray(1, char(0x23)), Identificator());
    a.SetData(QByteArray(1, char(0x33)), Identificator());
    a.AddNameToArchive(name);
    a.AddNameToErrArchive(name);
    check(a.Archive().size() == 2 && a.ErrArchive().size() == 2, context + QStringLiteral(": lines"));
    checkFirstLine(a.Archive().at(0), false, context);
    checkFirstLine(a.ErrArchive().at(0), true, context);
    for (const QString &fileName : {a.ArchiveName(name), a.ErrArchiveName(name)})
        checkArchiveFileName(Platform::FileSystemFolder::safeFileName(fileName), context);
    return 0;
}
