#pragma once

#include <QString>
#include <stdexcept>

namespace Quenvale::Platform {

// Every failing platform operation throws this; `name` carries the peer's error name
// (for BlueZ the D-Bus error, e.g. "org.bluez.Error.Failed"), `message` its text.
class PlatformError : public std::runtime_error
{
public:
    explicit PlatformError(const QString &message, const QString &name = QString())
        : std::runtime_error((name.isEmpty() ? message : name + QStringLiteral(": ") + message).toStdString())
        , m_name(name)
        , m_message(message)
    {
    }

    QString name() const { return m_name; }
    QString message() const { return m_message; }

private:
    QString m_name;
    QString m_message;
};

} // namespace Quenvale::Platform
