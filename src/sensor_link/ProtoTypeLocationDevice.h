#pragma once

#include "SensorBase.h"

#include <optional>

namespace Quenvale::Code {

// The location channel: keeps the location text that the relay last notified.
class ProtoTypeLocationDevice : public SensorBase
{
    Q_OBJECT
public:
    explicit ProtoTypeLocationDevice(Platform::GattDeviceServicePtr service, QObject *parent = nullptr);

    // The whole message is UTF-8 text; invalid bytes become replacement characters. None leaves
    // the text as it is.
    void SetData(std::optional<QByteArray> data);

    // Empty until the first location message.
    QString Location;
};

} // namespace Quenvale::Code
