// What the BlueZ tests know of the simulated relay's default scene, and the backend's waits for
// them: generous, as the machine may be busy, but bounded.
#pragma once

#include "platform/bluez/BluezBackend.h"

#include <QString>

namespace Quenvale::BluezTest {

inline const QString kMotor = QStringLiteral("C4:7F:51:00:04:17");
inline const QString kPlain = QStringLiteral("C4:7F:51:00:09:32");
inline const QString kBand = QStringLiteral("E2:10:9A:33:5B:01");
inline const QString kAdapterAddress = QStringLiteral("5C:F3:70:A1:00:01");
inline const QString kLeQuery =
    QStringLiteral("(System.Devices.Aep.ProtocolId:=\"{bb7bb05e-5972-42b5-94fc-76eaa7084d49}\")");

inline Platform::Bluez::BluezOptions testOptions()
{
    Platform::Bluez::BluezOptions o;
    o.callTimeoutMs = 20000;
    o.connectTimeoutMs = 20000;
    o.pairTimeoutMs = 20000;
    return o;
}

} // namespace Quenvale::BluezTest
