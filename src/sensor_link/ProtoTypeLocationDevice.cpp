#include "ProtoTypeLocationDevice.h"

#include "ProtoTypeUUIDs.h"

namespace Quenvale::Code {

ProtoTypeLocationDevice::ProtoTypeLocationDevice(Platform::GattDeviceServicePtr service, QObject *parent)
    : SensorBase(std::move(service), QString(ProtoTypeUUIDs::UUID_LOC_READ), parent)
{
}

void ProtoTypeLocationDevice::SetData(std::optional<QByteArray> data)
{
    if (!data)
        return;
    // QString::fromUtf8 replaces what is not UTF-8 and never fails; the text is replaced whole.
    Location = QString::fromUtf8(*data);
}

} // namespace Quenvale::Code
