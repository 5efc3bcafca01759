/*
 * Runs a private dbus-daemon and relay-sim as child processes and gives a test a connection to
 * them. Starting goes in a fixed order: the daemon prints its address, the fixture connects to it,
 * and then the sim is started with that address and awaited until it prints its ready line. The
 * control methods send blocking calls over the fixture's connection, so they need a started bus.
 * stop() undoes all of it and also runs before each full start, after failed starts and in the
 * destructor.
 */
#include "SimFixture.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QUuid>

#include <csignal>
#include <sys/prctl.h>

namespace Quenvale::SimTest {

SimBus::SimBus() = default;

SimBus::~SimBus()
{
    stop();
}

QString SimBus::relaySimPath()
{
    // A variable that is set but empty counts as unset, and the path compiled in is used.
    const QString env = qEnvironmentVariable("QUENVALE_RELAY_SIM");
    return env.isEmpty() ? QStringLiteral(QUENVALE_RELAY_SIM_PATH) : env;
}

QString SimBus::busConfigPath()
{
    return QStringLiteral(QUENVALE_SIM_BUS_CONF);
}

bool SimBus::start(const QString &sceneJson, int timeoutMs)
{
    stop();
    QString file;
    return writeScene(sceneJson, file) && startProcesses(file, timeoutMs);
}

// An empty scene leaves the file name empty, which startSimProcess() takes as a request for no
// --config argument.
bool SimBus::writeScene(const QString &sceneJson, QString &file)
{
    file.clear();
    if (sceneJson.isEmpty())
        return true;
    // The member keeps the temporary file on disk, since QTemporaryFile deletes it when destroyed;
    // stop() lets go of it after the sim has ended.
    m_scene = std::make_unique<QTemporaryFile>();
    if (!m_scene->open()) {
        m_error = QStringLiteral("cannot write the scene file");
        return false;
    }
    m_scene->write(sceneJson.toUtf8());
    // The sim is another process and would not see text still held in this one's buffer.
    m_scene->flush();
    file = m_scene->fileName();
    return true;
}

bool SimBus::startWithFile(const QString &sceneFile, int timeoutMs)
{
    stop();
    return startProcesses(sceneFile, timeoutMs);
}

namespace {
// The bus and the sim end with the test process, even when it is killed (a test timeout).
void dieWithParent(QProcess &p)
{
    // The modifier runs in the child before exec, and the death signal setting stays in force
    // across exec.
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}
} // namespace

bool SimBus::startProcesses(const QString &sceneFile, int timeoutMs)
{
    return startBus(timeoutMs) && startSimProcess(sceneFile, timeoutMs);
}

bool SimBus::startBusOnly(int timeoutMs)
{
    stop();
    return startBus(timeoutMs);
}

// Replaces a running sim and keeps the bus. If the new sim fails to start or get ready,
// startSimProcess() calls stop(), so the bus goes too and has to be started again.
bool SimBus::startSim(const QString &sceneJson, int timeoutMs)
{
    if (!m_bus || m_bus->state() != QProcess::Running) {
        m_error = QStringLiteral("no bus to start relay-sim on");
        return false;
    }
    stopSim();
    QString file;
    return writeScene(sceneJson, file) && startSimProcess(file, timeoutMs);
}

// The bus and the fixture's connection stay up. The sim gets three seconds to end after
// terminate() before it is killed.
void SimBus::stopSim()
{
    if (!m_sim)
        return;
    if (m_sim->state() != QProcess::NotRunning) {
        m_sim->terminate();
        if (!m_sim->waitForFinished(3000)) {
            m_sim->kill();
            m_sim->waitForFinished(3000);
        }
    }
    // The remaining output is taken before the process object goes, so simLog() still has it
    // afterwards.
    m_simOutput += m_sim->readAll();
    m_sim.reset();
}

bool SimBus::startBus(int timeoutMs)
{
    m_bus = std::make_unique<QProcess>();
    dieWithParent(*m_bus);
    m_bus->setProgram(QStringLiteral("dbus-daemon"));
    // With --nofork the daemon stays the process that QProcess started, so it can be watched and
    // stopped. The address goes to descriptor 1, standard output.
    m_bus->setArguments({QStringLiteral("--config-file=") + busConfigPath(), QStringLiteral("--nofork"),
                         QStringLiteral("--print-address=1")});
    // Warnings on standard error must not mix with the address line read below.
    m_bus->setProcessChannelMode(QProcess::SeparateChannels);
    m_bus->start();
    if (!m_bus->waitForStarted(timeoutMs)) {
        // The message is built before stop(), which destroys the QProcess it is read from.
        m_error = QStringLiteral("dbus-daemon did not start: %1").arg(m_bus->errorString());
        stop();
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    // Waits for a complete line, because a partial read would give a cut address.
    while (!m_bus->canReadLine() && !deadline.hasExpired())
        m_bus->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    m_address = QString::fromUtf8(m_bus->readLine()).trimmed();
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon printed no address: %1")
                      .arg(QString::fromUtf8(m_bus->readAllStandardError()));
        stop();
        return false;
    }
    m_connectionName = QStringLiteral("quenvale-sim-fixture-") + QUuid::createUuid().toString(QUuid::Id128);
    QDBusConnection c = QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!c.isConnected()) {
        m_error = QStringLiteral("cannot connect to the private bus: %1").arg(c.lastError().message());
        stop();
        return false;
    }
    return true;
}

bool SimBus::startSimProcess(const QString &sceneFile, int timeoutMs)
{
    m_sim = std::make_unique<QProcess>();
    dieWithParent(*m_sim);
    m_sim->setProgram(relaySimPath());
    QStringList args{QStringLiteral("--bus"), m_address};
    if (!sceneFile.isEmpty())
        args << QStringLiteral("--config") << sceneFile;
    m_sim->setArguments(args);
    m_sim->setProcessChannelMode(QProcess::MergedChannels);
    m_sim->start();
    if (!m_sim->waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("%1 did not start: %2").arg(relaySimPath(), m_sim->errorString());
        stop();
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    m_simOutput.clear();
    while (!m_simOutput.contains("relay-sim ready") && !deadline.hasExpired()
           && m_sim->state() == QProcess::Running) {
        // Waits in slices of at most 100 ms, so the process state and the deadline are looked at
        // often even when nothing is printed.
        m_sim->waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(100, deadline.remainingTime()))));
        m_simOutput += m_sim->readAll();
    }
    // The text decides, not the reason the loop ended: the ready line may have come with the last
    // read before the deadline.
    if (!m_simOutput.contains("relay-sim ready")) {
        m_error = QStringLiteral("relay-sim did not get ready: %1").arg(QString::fromUtf8(m_simOutput));
        stop();
        return false;
    }
    return true;
}

// Can be called repeatedly and in any half-started state. The connection closes first, then the
// sim, then the bus the sim depends on. The error text and the sim's output are left alone, so a
// failed start can still be explained.
void SimBus::stop()
{
    if (!m_connectionName.isEmpty()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName.clear();
    }
    for (auto *p : {&m_sim, &m_bus}) {
        if (!*p)
            continue;
        if ((*p)->state() != QProcess::NotRunning) {
            (*p)->terminate();
            if (!(*p)->waitForFinished(3000)) {
                (*p)->kill();
                (*p)->waitForFinished(3000);
            }
        }
        p->reset();
    }
    m_scene.reset();
    m_address.clear();
}

bool SimBus::isRunning() const
{
    return m_sim && m_sim->state() == QProcess::Running && m_bus && m_bus->state() == QProcess::Running;
}

// The connection is looked up by name. After stop() the name is empty and the result is not
// connected.
QDBusConnection SimBus::connection() const
{
    return QDBusConnection(m_connectionName);
}

// QDBusConnection::systemBus() connects on first use and keeps that connection, so call this
// before anything in the process uses it.
void SimBus::exportAddress() const
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
}

QString SimBus::simLog()
{
    if (m_sim)
        m_simOutput += m_sim->readAll();
    return QString::fromUtf8(m_simOutput);
}

// QDBus::Block does not run the event loop, so no slot of the test runs during the call. Failures
// and timeouts come back as an error message.
QDBusMessage SimBus::control(const QString &method, const QVariantList &args, int timeoutMs) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/org/quenvale/sim"),
                                                       QStringLiteral("org.quenvale.Sim1"), method);
    call.setArguments(args);
    return connection().call(call, QDBus::Block, timeoutMs);
}

bool SimBus::setOption(const QString &key, const QVariant &value) const
{
    // The QDBusVariant wrapper makes the value travel as D-Bus type v; without it, it would be
    // sent under its own type, such as i for an int.
    return control(QStringLiteral("SetOption"), {key, QVariant::fromValue(QDBusVariant(value))}).type()
           == QDBusMessage::ReplyMessage;
}

bool SimBus::setDeviceOption(const QString &device, const QString &key, const QVariant &value) const
{
    return control(QStringLiteral("SetDeviceOption"), {device, key, QVariant::fromValue(QDBusVariant(value))}).type()
           == QDBusMessage::ReplyMessage;
}

bool SimBus::setInRange(const QString &device, bool inRange) const
{
    return control(QStringLiteral("SetInRange"), {device, inRange}).type() == QDBusMessage::ReplyMessage;
}

bool SimBus::disconnectDevice(const QString &device) const
{
    return control(QStringLiteral("DisconnectDevice"), {device}).type() == QDBusMessage::ReplyMessage;
}

// A failed call gives an empty map, in which a missing key reads as zero or false.
QVariantMap SimBus::deviceState(const QString &device) const
{
    const QDBusMessage r = control(QStringLiteral("GetDeviceState"), {device});
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return {};
    const QVariant v = r.arguments().first();
    if (v.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return v.toMap();
}

} // namespace Quenvale::SimTest
