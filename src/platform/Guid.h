#pragma once

#include "Errors.h"

#include <QString>
#include <QUuid>

namespace Quenvale::Platform {

// Parses the 36-character hyphenated form (braces tolerated, any case); throws on anything else.
inline QUuid parseGuid(const QString &text)
{
    const QUuid uuid = QUuid::fromString(text);
    if (uuid.isNull() && text.trimmed() != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        throw PlatformError(QStringLiteral("not a UUID: \"%1\"").arg(text));
    return uuid;
}

// The platform's text form: lowercase, hyphenated, no braces.
inline QString guidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

} // namespace Quenvale::Platform
