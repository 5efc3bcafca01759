#pragma once

// The relay of the view model's tests: the shared relay with all its services, and a view model
// over it.

#include "support/RelayFixture.h"

#include "platform/FireAndForget.h"
#include "view_model/SensorsViewModel.h"

#include <QStringList>
#include <QtTest>

#include <memory>

namespace Fixture {

using namespace Quenvale;
using namespace Quenvale::Code;
using namespace Quenvale::Fakes;
using namespace Quenvale::Platform;
using namespace Quenvale::Testing;

inline const QString DeviceId = QStringLiteral("BluetoothLE#BluetoothLE00:11:22:33:44:55-a1:b2:c3:d4:e5:f6");

struct Relay : RelayFixture
{
    std::unique_ptr<SensorsViewModel> vm;
    QStringList escapes;

    explicit Relay(quint64 address = 0xA1B2C3D4E5F6ULL, QString name = QStringLiteral("Relay"))
        : RelayFixture({DeviceId, name, address, true, false})
    {
        setEscapeReporter([this](const QString &what, const QString &error) { escapes << what + QStringLiteral(": ") + error; });
        addFurtherServices();
        vm = std::make_unique<SensorsViewModel>(info);
    }

    ~Relay()
    {
        vm.reset();
        setEscapeReporter(nullptr);
        setBluetoothBackend(nullptr);
        setShellBackend(nullptr);
    }

    FakeDeviceWatcher *watcher() const { return bt->lastWatcher(); }

    // Starts and waits until the watcher stands; false when it does not come.
    bool start()
    {
        vm->StartReceivingData();
        return QTest::qWaitFor([this] { return watcher() != nullptr; }, 2000);
    }

    void report(const QString &serviceId) { watcher()->raiseAdded(serviceId); }

    bool startWith(const QStringList &serviceIds)
    {
        if (!start())
            return false;
        for (const QString &id : serviceIds)
            report(id);
        return QTest::qWaitFor([&] {
            for (const QString &id : serviceIds) {
                if (id == DataId && !(vm->LiveChannel() && dataWrites().size() >= 2))
                    return false;
                if (id == ArchId && !(vm->ArchiveChannel() && arch->characteristic(QString(ProtoTypeUUIDs::UUID_ARCH_READ))->subscriberCount() > 0))
                    return false;
                if (id == LocId && !(vm->LocationChannel() && loc->characteristic(QString(ProtoTypeUUIDs::UUID_LOC_READ))->subscriberCount() > 0))
                    return false;
            }
            return true;
        }, 2000);
    }

    // Writes on the live-data write characteristic after the set-up's version and identification requests.
    QList<QByteArray> commandWrites() const { return dataWrites().mid(2); }

    void identifyAsMotorController() { notifyData(bytes({15, 2, 0, 4, 0, 0})); }
};

} // namespace Fixture
