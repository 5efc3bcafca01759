#pragma once

// BlueZ's errors as one enum, read from a reply in one place, and what they mean for the
// platform's result codes.

#include "platform/Devices.h"
#include "platform/Gatt.h"

#include <QDBusMessage>
#include <QString>

namespace Quenvale::Platform::Bluez {

enum class BluezError {
    None, // not an error
    Failed,
    // org.bluez.Error.Failed whose text alone says why.
    FailedNotConnected, // "Not connected": the GATT client's answer once the link is gone
    FailedLocalAbort,   // "le-connection-abort-by-local": the controller gave the attempt up at once
    InProgress,
    NotReady,
    NotConnected,
    AlreadyConnected,
    AlreadyExists,
    DoesNotExist,
    NotPermitted,
    NotAuthorized,
    ConnectionAttemptFailed,
    AuthenticationRejected,
    AuthenticationCanceled,
    AuthenticationFailed,
    AuthenticationTimeout,
    // The bus's own errors.
    NoReply,
    Timeout,
    UnknownObject,
    UnknownMethod,
    ServiceUnknown,
    OtherBusError,
    // Any other name (other BlueZ errors included).
    Other,
};

// The one reading of an error: its name, and for org.bluez.Error.Failed its text.
BluezError bluezError(const QString &name, const QString &message = {});
// None for a reply that is not an error.
BluezError bluezError(const QDBusMessage &reply);

// The link is not (or no longer) up, whichever way BlueZ says so.
bool isNotConnected(BluezError error);

// Device1.Pair's error; refusedByHandler when our own agent refused the request.
DevicePairingResultStatus pairingStatusFor(BluezError error, bool refusedByHandler);
// A GATT call's error.
GattCommunicationStatus gattStatusFor(BluezError error);

} // namespace Quenvale::Platform::Bluez
