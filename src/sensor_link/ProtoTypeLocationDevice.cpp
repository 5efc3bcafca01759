#include "ProtoTypeLocationDevice.h"

#include "ProtoTypeUUIDs.h"

#include <QStringDecoder>

namespace Quenvale::Code {

ProtoTypeLocationDevice::ProtoTypeLocationDevice(Platform::GattDeviceServicePtr service, QObject *parent)
    : SensorBase(std::move(service), QString(ProtoTypeUUIDs::UUID_LOC_READ), parent)
{
}

void ProtoTypeLocationDevice::SetData(std::optional<QByteArray> data)
{
    if (!data)
        return;
    // Every byte is text: a leading EF BB BF stays U+FEFF (QString::fromUtf8 would drop it), what
    // is not UTF-8 becomes replacement characters, and the text is replaced whole.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    Location = decoder.decode(*data);
}

} // namespace Quenvale::Code
