#pragma once

#include <QString>

namespace Quenvale {

// A status word as sixteen semicolon-terminated columns, bit 15 first.
class Register
{
public:
    Register() = default;

    quint16 Status() const { return m_status; }
    void SetStatus(quint16 status) { m_status = status; }

    QString ToString() const;
    void AppendTo(QString &out) const;

private:
    quint16 m_status = 0;
};

} // namespace Quenvale
