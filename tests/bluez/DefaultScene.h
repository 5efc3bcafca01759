// What the BlueZ tests know of the simulated relay's default scene, and the backend's waits for
// them: generous, as the machine may be busy, but bounded.
#pragma once

#include "platform/Devices.h"
#include "platform/bluez/BluezBackend.h"

#include <QObject>
#include <QString>
#include <QTest>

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

// Starts the watcher and waits until it reports the device with this identifier; null when it
// does not within the time.
inline Platform::DeviceInformationPtr awaitDevice(Platform::DeviceWatcher &watcher, const QString &id,
                                                  int timeoutMs = 20000)
{
    Platform::DeviceInformationPtr found;
    QObject listening;
    QObject::connect(&watcher, &Platform::DeviceWatcher::Added, &listening,
                     [&](Platform::DeviceWatcher *, Platform::DeviceInformationPtr info) {
                         if (!found && info->Id() == id)
                             found = info;
                     });
    watcher.Start();
    QTest::qWaitFor([&] { return found != nullptr; }, timeoutMs);
    return found;
}

// Lets LE discovery find the default scene's three devices, as the discovery page would.
inline bool discoverDefaultScene(int timeoutMs = 20000)
{
    auto watcher = Platform::DeviceInformation::CreateWatcher(kLeQuery, {},
                                                             Platform::DeviceInformationKind::AssociationEndpoint);
    int count = 0;
    QObject listening;
    QObject::connect(watcher.get(), &Platform::DeviceWatcher::Added, &listening,
                     [&](Platform::DeviceWatcher *, Platform::DeviceInformationPtr) { ++count; });
    watcher->Start();
    const bool found = QTest::qWaitFor([&] { return count == 3; }, timeoutMs);
    watcher->Stop();
    return found;
}

} // namespace Quenvale::BluezTest
