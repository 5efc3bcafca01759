/*
 * Sorts D-Bus error replies into BluezError values, then maps those to the pairing and GATT
 * statuses that callers report. Classification looks at the error name first and uses the message
 * text only for a plain Failed. The two mappings are separate because the same error can mean
 * different things: NotReady gives NotReadyToPair for a pairing but Unreachable for GATT.
 */
#include "BluezErrors.h"

#include "BluezNames.h"

#include <QHash>

namespace Quenvale::Platform::Bluez {

// An empty name means no error. Names missing from the table still get a value, so callers need
// not handle an unclassified case.
BluezError bluezError(const QString &name, const QString &message)
{
    using E = BluezError;
    if (name.isEmpty())
        return E::None;
    if (name == ErrorName::Failed) {
        // bluetoothd gives these reasons only in the text of a plain Failed.
        if (message.contains(QLatin1String("le-connection-abort-by-local")))
            return E::FailedLocalAbort;
        // Checked after the local abort, so a text holding both phrases counts as
        // FailedLocalAbort. Case is ignored here, unlike in the check above.
        if (message.contains(QLatin1String("Not connected"), Qt::CaseInsensitive))
            return E::FailedNotConnected;
        return E::Failed;
    }
    static const QHash<QString, BluezError> byName = {
        {ErrorName::InProgress, E::InProgress},
        {ErrorName::NotReady, E::NotReady},
        {ErrorName::NotConnected, E::NotConnected},
        {ErrorName::AlreadyConnected, E::AlreadyConnected},
        {ErrorName::AlreadyExists, E::AlreadyExists},
        {ErrorName::DoesNotExist, E::DoesNotExist},
        {ErrorName::NotPermitted, E::NotPermitted},
        {ErrorName::NotAuthorized, E::NotAuthorized},
        {ErrorName::ConnectionAttemptFailed, E::ConnectionAttemptFailed},
        {ErrorName::AuthenticationRejected, E::AuthenticationRejected},
        {ErrorName::AuthenticationCanceled, E::AuthenticationCanceled},
        {ErrorName::AuthenticationFailed, E::AuthenticationFailed},
        {ErrorName::AuthenticationTimeout, E::AuthenticationTimeout},
        {ErrorName::NoReply, E::NoReply},
        {ErrorName::Timeout, E::Timeout},
        {ErrorName::UnknownObject, E::UnknownObject},
        {ErrorName::UnknownMethod, E::UnknownMethod},
        {ErrorName::ServiceUnknown, E::ServiceUnknown},
    };
    if (const auto it = byName.constFind(name); it != byName.cend())
        return *it;
    // Reached only after the table lookup, so bus errors with a value of their own, such as
    // NoReply, are not lumped together as OtherBusError.
    return name.startsWith(ErrorName::BusPrefix) ? E::OtherBusError : E::Other;
}

BluezError bluezError(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ErrorMessage)
        return BluezError::None;
    return bluezError(reply.errorName(), reply.errorMessage());
}

namespace {

// The two reasons read from the message text are still Failed, so code that means any Failed must
// test all three.
bool isFailed(BluezError error)
{
    return error == BluezError::Failed || error == BluezError::FailedNotConnected
        || error == BluezError::FailedLocalAbort;
}

bool isBusError(BluezError error)
{
    switch (error) {
    case BluezError::NoReply:
    case BluezError::Timeout:
    case BluezError::UnknownObject:
    case BluezError::UnknownMethod:
    case BluezError::ServiceUnknown:
    case BluezError::OtherBusError:
        return true;
    default:
        return false;
    }
}

} // namespace

// The same condition arrives in two forms: as its own error name, or as a plain Failed with a
// telling text.
bool isNotConnected(BluezError error)
{
    return error == BluezError::NotConnected || error == BluezError::FailedNotConnected;
}

// Callers deal with None first, as PairAsync does; passed in here it would fall to the default and
// read as Failed.
DevicePairingResultStatus pairingStatusFor(BluezError error, bool refusedByHandler)
{
    using E = BluezError;
    using S = DevicePairingResultStatus;
    if (error == E::AlreadyExists)
        return S::AlreadyPaired;
    // AuthenticationFailed gives RejectedByHandler after a refusal and AuthenticationFailure
    // without one. Errors outside this list keep their own meaning: a timeout stays
    // AuthenticationTimeout even if the handler had refused.
    if (refusedByHandler
        && (error == E::AuthenticationRejected || error == E::AuthenticationCanceled
            || error == E::AuthenticationFailed || isFailed(error)))
        return S::RejectedByHandler;
    switch (error) {
    case E::AuthenticationRejected:
    case E::ConnectionAttemptFailed:
        return S::ConnectionRejected;
    case E::AuthenticationCanceled:
        return S::PairingCanceled;
    case E::AuthenticationTimeout:
    case E::NoReply:
    case E::Timeout:
        return S::AuthenticationTimeout;
    case E::AuthenticationFailed:
        return S::AuthenticationFailure;
    case E::InProgress:
        return S::OperationAlreadyInProgress;
    case E::NotReady:
    case E::DoesNotExist:
    case E::UnknownObject:
    case E::UnknownMethod:
    case E::ServiceUnknown:
        return S::NotReadyToPair;
    default:
        return S::Failed;
    }
}

GattCommunicationStatus gattStatusFor(BluezError error)
{
    using E = BluezError;
    using S = GattCommunicationStatus;
    if (error == E::None)
        return S::Success;
    if (error == E::NotPermitted || error == E::NotAuthorized)
        return S::AccessDenied;
    // Everything that suggests the device or bluetoothd could not be reached goes here. What
    // remains, such as InProgress, is reported as ProtocolError.
    if (isFailed(error) || error == E::NotConnected || error == E::NotReady || isBusError(error))
        return S::Unreachable;
    return S::ProtocolError;
}

} // namespace Quenvale::Platform::Bluez
