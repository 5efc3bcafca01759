/*
 * Builds the display text of one chart point from value and time.
 */
#include "Measurement.h"

#include "platform/Formatting.h"

namespace Quenvale {

QString Measurement::ToString() const
{
    return formatGeneral(m_value) + QStringLiteral(" @ ") + formatGeneralDateTime(m_timestamp);
}

} // namespace Quenvale
