#pragma once

// The three write channels: commands, archive commands and the location text, each written as
// one GATT write without response.

#include "SensorBase.h"

namespace Quenvale::Code {

class ProtoTypeWriteDevice : public SensorBase
{
    Q_OBJECT
public:
    explicit ProtoTypeWriteDevice(Platform::GattDeviceServicePtr service, QObject *parent = nullptr);
    // Yields 1 once the platform's write has completed, whatever its status.
    QCoro::Task<int> WriteData(QByteArray data);
};

class ProtoTypeArchiveWriteDevice : public SensorBase
{
    Q_OBJECT
public:
    explicit ProtoTypeArchiveWriteDevice(Platform::GattDeviceServicePtr service, QObject *parent = nullptr);
    QCoro::Task<int> WriteData(QByteArray data);
};

class ProtoTypeLocationWriteDevice : public SensorBase
{
    Q_OBJECT
public:
    explicit ProtoTypeLocationWriteDevice(Platform::GattDeviceServicePtr service, QObject *parent = nullptr);
    QCoro::Task<int> WriteData(QByteArray data);
};

} // namespace Quenvale::Code
