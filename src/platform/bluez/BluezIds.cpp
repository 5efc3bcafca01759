/*
 * Converts between BlueZ's text forms and the platform's values without keeping any state of its
 * own beyond compiled patterns. Parsers match the whole text and return nothing on a mismatch, and
 * the two error mappings end in a general failure code for names they do not list.
 */
#include "BluezIds.h"

#include <QRegularExpression>

namespace Quenvale::Platform::Bluez {

// The pattern demands six colon-separated pairs, so at most 48 bits reach the conversion.
// "00:00:00:00:01:0A" becomes hex 10A, which is 266.
std::optional<quint64> parseAddress(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    QString hex = text;
    hex.remove(QLatin1Char(':'));
    bool ok = false;
    const quint64 value = hex.toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    return value;
}

QString addressText(quint64 address)
{
    QStringList parts;
    // Goes from the top octet down, padding each to two digits: 266 gives "00:00:00:00:01:0A".
    // Bits above the 48th are ignored.
    for (int shift = 40; shift >= 0; shift -= 8)
        parts << QStringLiteral("%1").arg((address >> shift) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(':'));
}

QString deviceId(const QString &adapterAddress, const QString &deviceAddress)
{
    return QStringLiteral("BluetoothLE#BluetoothLE") + adapterAddress.toLower() + QLatin1Char('-')
        + deviceAddress.toLower();
}

std::optional<std::pair<QString, QString>> parseDeviceId(const QString &id)
{
    // Addresses contain no hyphen, so the one between the groups splits them without ambiguity.
    // The prefix is matched case-sensitively, the digits in either case.
    static const QRegularExpression re(
        QStringLiteral("^BluetoothLE#BluetoothLE((?:[0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2})-((?:[0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2})$"));
    const auto m = re.match(id);
    if (!m.hasMatch())
        return std::nullopt;
    return std::make_pair(m.captured(1).toUpper(), m.captured(2).toUpper());
}

bool isLeEndpointQuery(const QString &aqs)
{
    // The whole query is compared, so an added clause or different spacing makes it a different
    // query.
    return aqs.compare(QStringLiteral("(System.Devices.Aep.ProtocolId:=\"{bb7bb05e-5972-42b5-94fc-76eaa7084d49}\")"),
                       Qt::CaseInsensitive)
        == 0;
}

std::optional<quint64> parseServiceQuery(const QString &aqs)
{
    // Here the address is plain hex without colons, and leading zeros may be left out: "10A" gives
    // 266. Twelve digits at most keep it within 48 bits.
    static const QRegularExpression re(
        QStringLiteral("^\\(System\\.DeviceInterface\\.Bluetooth\\.DeviceAddress:=\"([0-9A-Fa-f]{1,12})\"\\)$"));
    const auto m = re.match(aqs);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const quint64 value = m.captured(1).toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    return value;
}

DevicePairingResultStatus pairingStatusFor(const QString &errorName, bool refusedByHandler)
{
    using S = DevicePairingResultStatus;
    // The BlueZ prefix is 16 characters long. Names from D-Bus itself keep their full form, which
    // is why they are spelled out below.
    const QString n = errorName.startsWith(QStringLiteral("org.bluez.Error.")) ? errorName.mid(16) : errorName;
    if (n == QLatin1String("AlreadyExists"))
        return S::AlreadyPaired;
    // Has to come before the general authentication cases: our own refusal surfaces under the same
    // names. AuthenticationRejected gives RejectedByHandler when we refused, otherwise
    // ConnectionRejected.
    if (refusedByHandler
        && (n == QLatin1String("AuthenticationRejected") || n == QLatin1String("AuthenticationCanceled")
            || n == QLatin1String("AuthenticationFailed") || n == QLatin1String("Failed")))
        return S::RejectedByHandler;
    if (n == QLatin1String("AuthenticationRejected"))
        return S::ConnectionRejected;
    if (n == QLatin1String("AuthenticationCanceled"))
        return S::PairingCanceled;
    if (n == QLatin1String("AuthenticationTimeout") || n == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || n == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return S::AuthenticationTimeout;
    if (n == QLatin1String("AuthenticationFailed"))
        return S::AuthenticationFailure;
    if (n == QLatin1String("ConnectionAttemptFailed"))
        return S::ConnectionRejected;
    if (n == QLatin1String("InProgress"))
        return S::OperationAlreadyInProgress;
    if (n == QLatin1String("NotReady") || n == QLatin1String("DoesNotExist")
        || n == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")
        || n == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
        || n == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        return S::NotReadyToPair;
    return S::Failed;
}

GattCommunicationStatus gattStatusFor(const QString &errorName)
{
    using S = GattCommunicationStatus;
    if (errorName.isEmpty())
        return S::Success;
    if (errorName == QLatin1String("org.bluez.Error.NotPermitted")
        || errorName == QLatin1String("org.bluez.Error.NotAuthorized"))
        return S::AccessDenied;
    // Errors of the bus itself, such as a missing reply or a vanished object, count as
    // unreachable. Other BlueZ errors, InProgress among them, end up as ProtocolError.
    if (errorName == QLatin1String("org.bluez.Error.Failed") || errorName == QLatin1String("org.bluez.Error.NotConnected")
        || errorName == QLatin1String("org.bluez.Error.NotReady")
        || errorName.startsWith(QLatin1String("org.freedesktop.DBus.Error.")))
        return S::Unreachable;
    return S::ProtocolError;
}

} // namespace Quenvale::Platform::Bluez
