#pragma once

// Pure helpers of the BlueZ backend: identifiers, addresses and device queries.

#include <QtGlobal>

#include <QString>

#include <optional>
#include <utility>

namespace Quenvale::Platform::Bluez {

// "AA:BB:CC:DD:EE:FF" (any case) to its 48-bit value; none for anything else.
std::optional<quint64> parseAddress(const QString &text);
// The 48-bit value as "AA:BB:CC:DD:EE:FF".
QString addressText(quint64 address);

// A device's identifier: "BluetoothLE#BluetoothLE" + adapter address + "-" + device address,
// both lower-case with colons. Stable across sessions (object paths are not), and its part
// after the last hyphen-minus is the device's own address.
QString deviceId(const QString &adapterAddress, const QString &deviceAddress);
// The two addresses (upper-case, as BlueZ writes them) of an identifier made by deviceId.
std::optional<std::pair<QString, QString>> parseDeviceId(const QString &id);

// The discovery query of Bluetooth LE association endpoints.
bool isLeEndpointQuery(const QString &aqs);
// The address named by the query for the GATT services of one device
// "(System.DeviceInterface.Bluetooth.DeviceAddress:=\"<hex>\")"; none for any other query.
std::optional<quint64> parseServiceQuery(const QString &aqs);

} // namespace Quenvale::Platform::Bluez
