/*
 * Turns a status word into 32 characters: 0x8001 starts with 1;0; and ends with 0;1;.
 */
#include "Register.h"

namespace Quenvale {

void Register::AppendTo(QString &out) const
{
    for (int bit = 15; bit >= 0; --bit) {
        out += (m_status >> bit) & 1 ? u'1' : u'0';
        out += u';';
    }
}

QString Register::ToString() const
{
    QString out;
    out.reserve(32);
    AppendTo(out);
    return out;
}

} // namespace Quenvale
