/*
 * Sends bytes to the relay through three channels that differ only in the characteristic UUID
 * their constructors pass to SensorBase. WriteData hands its bytes to WriteValue, which looks the
 * characteristic up on first use and keeps it for later writes.
 */
#include "WriteChannels.h"

#include "ProtoTypeUUIDs.h"

namespace Quenvale::Code {

ProtoTypeWriteDevice::ProtoTypeWriteDevice(Platform::GattDeviceServicePtr service, QObject *parent)
    : SensorBase(std::move(service), QString(ProtoTypeUUIDs::UUID_DATA_WRITE), parent)
{
}

QCoro::Task<int> ProtoTypeWriteDevice::WriteData(QByteArray data)
{
    // A failed lookup or platform call throws out of this co_await, so the 1 below is reached only
    // without an error.
    co_await WriteValue(std::move(data));
    co_return 1;
}

ProtoTypeArchiveWriteDevice::ProtoTypeArchiveWriteDevice(Platform::GattDeviceServicePtr service, QObject *parent)
    : SensorBase(std::move(service), QString(ProtoTypeUUIDs::UUID_ARCH_WRITE), parent)
{
}

QCoro::Task<int> ProtoTypeArchiveWriteDevice::WriteData(QByteArray data)
{
    co_await WriteValue(std::move(data));
    co_return 1;
}

ProtoTypeLocationWriteDevice::ProtoTypeLocationWriteDevice(Platform::GattDeviceServicePtr service, QObject *parent)
    : SensorBase(std::move(service), QString(ProtoTypeUUIDs::UUID_LOC_WRITE), parent)
{
}

QCoro::Task<int> ProtoTypeLocationWriteDevice::WriteData(QByteArray data)
{
    co_await WriteValue(std::move(data));
    co_return 1;
}

} // namespace Quenvale::Code
