/*
 * Converts addresses, device identifiers and device queries between text and values, keeping no
 * state but its constant patterns. Each parser checks the form first and returns nothing if it
 * doesn't fit.
 */
#include "BluezIds.h"

#include <QRegularExpression>

namespace Quenvale::Platform::Bluez {

std::optional<quint64> parseAddress(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    // For example "00:00:00:00:01:0A" becomes "00000000010A", which is 266.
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
    // Goes from the highest byte down: 266 gives four times "00", then "01" and "0A". Bits above
    // the 48th are dropped.
    for (int shift = 40; shift >= 0; shift -= 8)
        parts << QStringLiteral("%1").arg((address >> shift) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(':'));
}

// The adapter is part of the identifier, so one device seen through two adapters has two
// identifiers.
QString deviceId(const QString &adapterAddress, const QString &deviceAddress)
{
    return QStringLiteral("BluetoothLE#BluetoothLE") + adapterAddress.toLower() + QLatin1Char('-')
        + deviceAddress.toLower();
}

std::optional<std::pair<QString, QString>> parseDeviceId(const QString &id)
{
    static const QRegularExpression re(
        QStringLiteral("^BluetoothLE#BluetoothLE((?:[0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2})-((?:[0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2})$"));
    const auto m = re.match(id);
    if (!m.hasMatch())
        return std::nullopt;
    return std::make_pair(m.captured(1).toUpper(), m.captured(2).toUpper());
}

bool isLeEndpointQuery(const QString &aqs)
{
    return aqs.compare(QStringLiteral("(System.Devices.Aep.ProtocolId:=\"{bb7bb05e-5972-42b5-94fc-76eaa7084d49}\")"),
                       Qt::CaseInsensitive)
        == 0;
}

std::optional<quint64> parseServiceQuery(const QString &aqs)
{
    // Takes bare hex digits without colons, and leading zeros may be left out: "10A" gives 266.
    // Twelve digits are 48 bits, so the conversion cannot overflow.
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

} // namespace Quenvale::Platform::Bluez
