/*
 * Gives the D-Bus names as inline constants, so the files that include them share one object per
 * name. The strings are part of the protocol and are compared exactly, letter case included.
 * Interface names are also the keys of the object cache, and property names the keys inside each
 * interface, so a misspelt one would simply look like missing data.
 */
#pragma once

// Every name of BlueZ's D-Bus API the backend uses: bus name, object paths, interfaces,
// properties and errors. Method names stay at their one call each.

#include <QString>

namespace Quenvale::Platform::Bluez {

// Used as the destination of calls, as the sender filter of signal subscriptions and as the name
// whose owner the cache watches.
inline const QString kService = QStringLiteral("org.bluez");

// Object paths bluetoothd fixes.
inline const QString kRootPath = QStringLiteral("/");
inline const QString kManagerPath = QStringLiteral("/org/bluez");

// Interfaces.
inline const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
// PropertiesChanged is sent from the path of the object that changed, so it is subscribed to
// without a path.
inline const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
inline const QString kDevice = QStringLiteral("org.bluez.Device1");
inline const QString kGattService = QStringLiteral("org.bluez.GattService1");
inline const QString kGattCharacteristic = QStringLiteral("org.bluez.GattCharacteristic1");
inline const QString kAgentManager = QStringLiteral("org.bluez.AgentManager1");

namespace Property {
// Adapter1 and Device1
inline const QString Address = QStringLiteral("Address");
inline const QString Powered = QStringLiteral("Powered");
inline const QString Adapter = QStringLiteral("Adapter");
inline const QString Alias = QStringLiteral("Alias");
inline const QString Name = QStringLiteral("Name");
inline const QString Paired = QStringLiteral("Paired");
inline const QString Connected = QStringLiteral("Connected");
// Turns true later than Connected. Until then the device's GATT objects may be incomplete, which
// is why a characteristic lookup waits for it.
inline const QString ServicesResolved = QStringLiteral("ServicesResolved");
// GattService1 and GattCharacteristic1
inline const QString UUID = QStringLiteral("UUID");
inline const QString Device = QStringLiteral("Device");
inline const QString Service = QStringLiteral("Service");
// The last value bluetoothd holds; a cached read is answered from it.
inline const QString Value = QStringLiteral("Value");
// A list of strings, searched for "notify" before a socket is asked for.
inline const QString Flags = QStringLiteral("Flags");
// Its presence shows that AcquireNotify can be tried; its value is not looked at there.
inline const QString NotifyAcquired = QStringLiteral("NotifyAcquired");
} // namespace Property

namespace ErrorName {
// Both prefixes end in a dot, so what follows is the short name, such as "InProgress".
inline const QString BluezPrefix = QStringLiteral("org.bluez.Error.");
inline const QString BusPrefix = QStringLiteral("org.freedesktop.DBus.Error.");
// The name alone gives no reason; the message text has to be read too.
inline const QString Failed = QStringLiteral("org.bluez.Error.Failed");
// The one error after which a write waits and tries again.
inline const QString InProgress = QStringLiteral("org.bluez.Error.InProgress");
inline const QString NotReady = QStringLiteral("org.bluez.Error.NotReady");
inline const QString NotConnected = QStringLiteral("org.bluez.Error.NotConnected");
inline const QString AlreadyConnected = QStringLiteral("org.bluez.Error.AlreadyConnected");
inline const QString AlreadyExists = QStringLiteral("org.bluez.Error.AlreadyExists");
inline const QString DoesNotExist = QStringLiteral("org.bluez.Error.DoesNotExist");
inline const QString NotPermitted = QStringLiteral("org.bluez.Error.NotPermitted");
inline const QString NotAuthorized = QStringLiteral("org.bluez.Error.NotAuthorized");
inline const QString ConnectionAttemptFailed = QStringLiteral("org.bluez.Error.ConnectionAttemptFailed");
inline const QString AuthenticationRejected = QStringLiteral("org.bluez.Error.AuthenticationRejected");
inline const QString AuthenticationCanceled = QStringLiteral("org.bluez.Error.AuthenticationCanceled");
inline const QString AuthenticationFailed = QStringLiteral("org.bluez.Error.AuthenticationFailed");
inline const QString AuthenticationTimeout = QStringLiteral("org.bluez.Error.AuthenticationTimeout");
// What an agent answers to refuse a request.
inline const QString Rejected = QStringLiteral("org.bluez.Error.Rejected");
// No answer came, which doesn't prove that the call had no effect.
inline const QString NoReply = QStringLiteral("org.freedesktop.DBus.Error.NoReply");
inline const QString Timeout = QStringLiteral("org.freedesktop.DBus.Error.Timeout");
// The path does not exist, for example because the object went away after it was looked up.
inline const QString UnknownObject = QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
inline const QString UnknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
// Nobody owns the bus name, as when bluetoothd isn't running.
inline const QString ServiceUnknown = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
} // namespace ErrorName

} // namespace Quenvale::Platform::Bluez
