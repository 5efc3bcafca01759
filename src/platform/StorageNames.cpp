// File names as they may stand in a folder; apart from the file operations, so that the name
// rules can be fuzzed with coverage.

#include "Storage.h"

#include <QFile>

#include <algorithm>

namespace Quenvale::Platform {

QString FileSystemFolder::safeFileName(const QString &desiredName)
{
    QString name = desiredName;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0)
            name[i] = QLatin1Char('_');
        else if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            // What the file system gets for it; the name then reads as it is stored, and its
            // length below counts the bytes really written.
            name[i] = QChar::ReplacementCharacter;
    }
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("_");
    // File systems take at most 255 bytes per name; a long device name is shortened before the
    // extension, leaving room for a " (n)" of a unique name.
    constexpr qsizetype MaxNameBytes = 255 - 8;
    if (QFile::encodeName(name).size() > MaxNameBytes) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString extension = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
        const QString base = name.left(name.size() - extension.size());
        // The end of the base (an archive's date and time) is kept; the head gives way.
        qsizetype tailSize = std::min<qsizetype>(base.size(), 32);
        if (tailSize < base.size() && base.at(base.size() - tailSize).isLowSurrogate())
            ++tailSize;
        const QString tail = base.right(tailSize);
        QString head = base.left(base.size() - tailSize);
        while (!head.isEmpty() && QFile::encodeName(head + tail + extension).size() > MaxNameBytes) {
            head.chop(1);
            if (!head.isEmpty() && head.back().isHighSurrogate())
                head.chop(1);
        }
        name = head + tail + extension;
    }
    return name;
}

} // namespace Quenvale::Platform
