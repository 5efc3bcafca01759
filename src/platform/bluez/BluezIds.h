#pragma once

// Pure helpers of the BlueZ backend: identifiers, addresses, device queries and the mapping of
// BlueZ's error names onto the platform's result codes.

#include "platform/Devices.h"
#include "platform/Gatt.h"

#include <QString>

#include <optional>
#include <utility>

namespace Quenvale::Platform::Bluez {

inline const QString kService = QStringLiteral("org.bluez");
inline const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
inline const QString kDevice = QStringLiteral("org.bluez.Device1");
inline const QString kGattService = QStringLiteral("org.bluez.GattService1");
inline const QString kGattCharacteristic = QStringLiteral("org.bluez.GattCharacteristic1");
inline const QString kAgentManager = QStringLiteral("org.bluez.AgentManager1");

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

// Device1.Pair's error; refusedByHandler when our own agent refused the request.
DevicePairingResultStatus pairingStatusFor(const QString &errorName, bool refusedByHandler);
// A GATT call's error.
GattCommunicationStatus gattStatusFor(const QString &errorName);

} // namespace Quenvale::Platform::Bluez
