// A private D-Bus bus with relay-sim owning org.bluez on it, for tests that need a BlueZ to talk to.
//
//   Quenvale::SimTest::SimBus bus;
//   QVERIFY2(bus.start(), qPrintable(bus.errorString()));   // default scene, or start(sceneJson)
//   bus.exportAddress();            // QDBusConnection::systemBus() and child processes reach the sim
//   bus.setDeviceOption("C4:7F:51:00:04:17", "archiveSize", 65535);
//   ... ~SimBus() (or stop()) ends the sim and the bus.
//
// Link the CMake target quenvale_sim_fixture; it knows where relay-sim and the bus configuration are
// (QUENVALE_RELAY_SIM overrides the binary).
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QTemporaryFile>
#include <QVariant>

#include <memory>

namespace Quenvale::SimTest {

class SimBus
{
public:
    SimBus();
    ~SimBus();
    SimBus(const SimBus &) = delete;
    SimBus &operator=(const SimBus &) = delete;

    // Starts the bus and the sim with the default scene, or with `sceneJson` (the text of a scene
    // file). Waits at most `timeoutMs` for each; false with errorString() on failure.
    bool start(const QString &sceneJson = {}, int timeoutMs = 30000);
    bool startWithFile(const QString &sceneFile, int timeoutMs = 30000);
    // The bus alone, nobody owning org.bluez (bluetoothd not running); startSim() starts relay-sim
    // on it later, stopSim() ends relay-sim alone (bluetoothd going away).
    bool startBusOnly(int timeoutMs = 30000);
    bool startSim(const QString &sceneJson = {}, int timeoutMs = 30000);
    void stopSim();
    void stop();
    bool isRunning() const;

    QString address() const { return m_address; }
    QString errorString() const { return m_error; }
    // A connection of this process to the private bus (its own name, closed by stop()).
    QDBusConnection connection() const;
    // Points DBUS_SYSTEM_BUS_ADDRESS of this process (and so of its children) at the private bus.
    void exportAddress() const;
    // What relay-sim printed so far (stdout and stderr), for failure messages.
    QString simLog();

    // Control interface org.quenvale.Sim1 at /org/quenvale/sim; a blocking call with a timeout.
    QDBusMessage control(const QString &method, const QVariantList &args = {}, int timeoutMs = 20000) const;
    bool setOption(const QString &key, const QVariant &value) const;
    bool setDeviceOption(const QString &device, const QString &key, const QVariant &value) const;
    bool setInRange(const QString &device, bool inRange) const;
    bool disconnectDevice(const QString &device) const;
    QVariantMap deviceState(const QString &device) const;

    static QString relaySimPath();
    static QString busConfigPath();

private:
    bool startProcesses(const QString &sceneFile, int timeoutMs);
    bool writeScene(const QString &sceneJson, QString &file);
    bool startBus(int timeoutMs);
    bool startSimProcess(const QString &sceneFile, int timeoutMs);

    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_sim;
    std::unique_ptr<QTemporaryFile> m_scene;
    QString m_address;
    QString m_connectionName;
    QString m_error;
    QByteArray m_simOutput;
};

} // namespace Quenvale::SimTest
