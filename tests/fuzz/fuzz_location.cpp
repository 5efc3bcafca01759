// Location notifications of any bytes. The text is whole UTF-16 (invalid UTF-8 becomes
// replacement characters, never a broken surrogate), never longer than the bytes, survives a
// round trip through UTF-8, and plain ASCII comes out as it went in; a missing message keeps it.

#include "FuzzSupport.h"

#include "sensor_link/ProtoTypeLocationDevice.h"

using namespace Quenvale;
using namespace Quenvale::Code;
using namespace Quenvale::Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    ProtoTypeLocationDevice d(nullptr);
    d.SetData(bytes);
    const QString text = d.Location;
    const QString context = QStringLiteral("location %1").arg(hex(bytes.left(64)));
    check(text.size() <= bytes.size(), context + QStringLiteral(": longer than its bytes"));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate())
            check(i + 1 < text.size() && text.at(++i).isLowSurrogate(), context + QStringLiteral(": broken surrogate pair"));
        else
            check(!c.isLowSurrogate(), context + QStringLiteral(": lone low surrogate"));
    }
    check(QString::fromUtf8(text.toUtf8()) == text || text.startsWith(QChar(0xFEFF)),
          context + QStringLiteral(": does not survive UTF-8"));
    if (std::all_of(bytes.begin(), bytes.end(), [](char b) { return quint8(b) < 0x80; }))
        check(text == QString::fromLatin1(bytes), context + QStringLiteral(": ASCII changed"));
    d.SetData(std::nullopt);
    check(d.Location == text, context + QStringLiteral(": a missing message changed the text"));
    return 0;
}
