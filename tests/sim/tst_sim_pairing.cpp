// Pairing through the simulated bluetoothd: agents, the configured agent method, and the error
// names bluetoothd answers with.
#include "SimClient.h"
#include "SimFixture.h"

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QtTest>

using namespace Quenvale::SimTest;

namespace {
// Tests what Pair, CancelPairing and agent registration answer over D-Bus. Around each test init()
// and cleanup() start and stop the shared bus; a test then opens clients on its address, usually
// exports a TestAgent through registerAgent(), waits for the motor with discover() and calls
// pair(). The agent runs on the test's own thread, so its slots are reached only while the event
// loop turns, which is why the waits poll instead of blocking. Simulator options are set before
// the pairing they affect.
const QString kMotor = QStringLiteral("C4:7F:51:00:04:17");
const QString kAdapter = QStringLiteral("/org/bluez/hci0");
const QString kDev = QStringLiteral("org.bluez.Device1");
const QString kAgentManager = QStringLiteral("org.bluez.AgentManager1");
const QString kAgentPath = QStringLiteral("/test/agent");

QString devPath(const QString &address)
{
    // Works on a copy because replace() changes the string in place: C4:7F:51:00:04:17 gives
    // /org/bluez/hci0/dev_C4_7F_51_00_04_17.
    return kAdapter + QStringLiteral("/dev_") + QString(address).replace(u':', u'_');
}
} // namespace

// A client's agent: answers as told and records what bluetoothd asked.
class TestAgent : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.Agent1")
public:
    enum class Answer { Accept, Reject, Cancel, Never };
    Answer answer = Answer::Accept;
    // One entry per incoming call, in arrival order. Tests compare the whole list or its size, so
    // an unexpected extra call fails them too.
    QStringList calls;
    // Bus name of the last caller that went through respond(); Release and Cancel leave it
    // unchanged.
    QString callerOf;

public slots:
    void Release() { calls.append(QStringLiteral("Release")); }
    void Cancel() { calls.append(QStringLiteral("Cancel")); }
    // QtDBus picks the slot by name and argument types, so the name and the object path plus uint
    // signature have to stay as bluetoothd sends them.
    void RequestConfirmation(const QDBusObjectPath &device, uint passkey)
    {
        // Records only whether the passkey fits six digits, so the expected text stays constant:
        // 999999 gives "six-digit", 1000000 gives "too-long".
        calls.append(QStringLiteral("RequestConfirmation %1 %2").arg(device.path(), passkey < 1000000 ? QStringLiteral("six-digit") : QStringLiteral("too-long")));
        respond();
    }
    void RequestAuthorization(const QDBusObjectPath &device)
    {
        calls.append(QStringLiteral("RequestAuthorization %1").arg(device.path()));
        respond();
    }

private:
    // Must run inside a slot that D-Bus invoked, since message() and the reply functions refer to
    // the call being handled.
    void respond()
    {
        callerOf = message().service();
        switch (answer) {
        // Returning normally is the acceptance: QtDBus then sends the empty reply by itself.
        case Answer::Accept: break;
        case Answer::Reject: sendErrorReply(QStringLiteral("org.bluez.Error.Rejected"), QStringLiteral("no")); break;
        case Answer::Cancel: sendErrorReply(QStringLiteral("org.bluez.Error.Canceled"), QStringLiteral("cancel")); break;
        // Suppresses the automatic reply, and none is sent later, so the caller keeps waiting
        // until it gives up or is cancelled.
        case Answer::Never: setDelayedReply(true); break;
        }
    }
};

class TestSimPairing : public QObject
{
    Q_OBJECT

private:
    SimBus m_bus;

    // Polls the object tree for up to 20 seconds. The StartDiscovery reply is ignored, so an error
    // there only shows as false at the end; the last lookup still counts a device that appeared
    // right at the deadline.
    bool discover(SimClient &c, const QString &device)
    {
        c.call(kAdapter, QStringLiteral("org.bluez.Adapter1"), QStringLiteral("StartDiscovery"));
        QDeadlineTimer dl(20000);
        while (!dl.hasExpired() && !c.managedObjects().contains(QDBusObjectPath(devPath(device))))
            QTest::qWait(20);
        return c.managedObjects().contains(QDBusObjectPath(devPath(device)));
    }

    static bool registerAgent(SimClient &c, TestAgent &agent, const QString &capability = QStringLiteral("DisplayYesNo"))
    {
        // Exported before RegisterAgent so that the object exists once bluetoothd may call it. A
        // path already taken on this connection makes this return false, so a second
        // registerAgent() on the same client never reaches bluetoothd.
        if (!c.bus().registerObject(kAgentPath, &agent, QDBusConnection::ExportAllSlots))
            return false;
        return errorName(c.call(QStringLiteral("/org/bluez"), kAgentManager, QStringLiteral("RegisterAgent"),
                                {QVariant::fromValue(QDBusObjectPath(kAgentPath)), capability}))
            .isEmpty();
    }

    // Pair without blocking the event loop (the agent answers on this same thread).
    static QDBusMessage pair(SimClient &c, const QString &device, int timeoutMs = 20000)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), devPath(device), kDev,
                                                        QStringLiteral("Pair"));
        QDBusPendingCall pc = c.bus().asyncCall(m, timeoutMs);
        // One second longer than the call's own timeout, 21000 ms against 20000, so a D-Bus
        // timeout arrives as a reply before the loop gives up.
        QDeadlineTimer dl(timeoutMs + 1000);
        while (!pc.isFinished() && !dl.hasExpired())
            QTest::qWait(10);
        return pc.reply();
    }

private slots:
    void init()
    {
        // A failure here makes Qt Test skip the test function, so tests may assume a running bus.
        QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
    }

    void cleanup()
    {
        m_bus.stop();
    }

    // An empty error means pairing succeeds, and an empty agentCall means the agent must not be
    // asked. Answers travel as int because the enum is not registered as a metatype.
    void pairingFollowsTheAgentMethod_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("agentCall");
        const QString dev = devPath(kMotor);
        const QString conf = QStringLiteral("RequestConfirmation %1 six-digit").arg(dev);
        const QString auth = QStringLiteral("RequestAuthorization %1").arg(dev);
        // The agent would reject if asked, so success proves that the method "none" bypasses it.
        QTest::newRow("just works") << "none" << int(TestAgent::Answer::Reject) << QString() << QString();
        QTest::newRow("confirmation accepted") << "RequestConfirmation" << int(TestAgent::Answer::Accept) << QString() << conf;
        QTest::newRow("confirmation rejected") << "RequestConfirmation" << int(TestAgent::Answer::Reject)
                                               << "org.bluez.Error.AuthenticationRejected" << conf;
        QTest::newRow("confirmation canceled") << "RequestConfirmation" << int(TestAgent::Answer::Cancel)
                                               << "org.bluez.Error.AuthenticationCanceled" << conf;
        QTest::newRow("authorization accepted") << "RequestAuthorization" << int(TestAgent::Answer::Accept) << QString() << auth;
        QTest::newRow("authorization rejected") << "RequestAuthorization" << int(TestAgent::Answer::Reject)
                                                << "org.bluez.Error.AuthenticationRejected" << auth;
    }

    void pairingFollowsTheAgentMethod()
    {
        QFETCH(QString, method);
        QFETCH(int, answer);
        QFETCH(QString, error);
        QFETCH(QString, agentCall);
        QVERIFY(m_bus.setOption(QStringLiteral("pairingMethod"), method));
        SimClient c(m_bus.address());
        TestAgent agent;
        agent.answer = TestAgent::Answer(answer);
        QVERIFY(registerAgent(c, agent));
        QVERIFY(discover(c, kMotor));
        const QDBusMessage r = pair(c, kMotor);
        QCOMPARE(errorName(r), error);
        // Exact comparison: one request at most, and no Cancel or Release alongside it.
        QCOMPARE(agent.calls, agentCall.isEmpty() ? QStringList() : QStringList{agentCall});
        // Paired and Bonded follow the outcome, while Connected is expected in every row, so a
        // rejected pairing leaves the link up.
        QCOMPARE(c.property(devPath(kMotor), kDev, QStringLiteral("Paired")).toBool(), error.isEmpty());
        QCOMPARE(c.property(devPath(kMotor), kDev, QStringLiteral("Bonded")).toBool(), error.isEmpty());
        // Pairing brought the link up, as it does over LE.
        QVERIFY(c.property(devPath(kMotor), kDev, QStringLiteral("Connected")).toBool());
        if (!agentCall.isEmpty())
            QVERIFY(agent.callerOf.startsWith(u':')); // the call came from org.bluez's owner
        // A repeated Pair on a bonded device is refused, which can only be tried in the rows that
        // succeeded.
        if (error.isEmpty())
            QCOMPARE(errorName(pair(c, kMotor)), QStringLiteral("org.bluez.Error.AlreadyExists"));
    }

    void pairingWithoutAnyAgentFails()
    {
        SimClient c(m_bus.address());
        QVERIFY(discover(c, kMotor));
        QCOMPARE(errorName(pair(c, kMotor)), QStringLiteral("org.bluez.Error.AuthenticationFailed"));
        QVERIFY(!c.property(devPath(kMotor), kDev, QStringLiteral("Paired")).toBool());
    }

    // The pairing client has no agent of its own, so the request has to go to the default agent on
    // the owner's connection. Both connections live on this thread, so the loop in pair() also
    // serves the owner's agent.
    void defaultAgentOfAnotherClientIsAsked()
    {
        SimClient owner(m_bus.address());
        TestAgent agent;
        QVERIFY(registerAgent(owner, agent));
        // Only its own client may make it the default.
        SimClient other(m_bus.address());
        // The same path means nothing here: registrations belong to a client, and this one has
        // none.
        QCOMPARE(errorName(other.call(QStringLiteral("/org/bluez"), kAgentManager, QStringLiteral("RequestDefaultAgent"),
                                      {QVariant::fromValue(QDBusObjectPath(kAgentPath))})),
                 QStringLiteral("org.bluez.Error.DoesNotExist"));
        QVERIFY(errorName(owner.call(QStringLiteral("/org/bluez"), kAgentManager, QStringLiteral("RequestDefaultAgent"),
                                     {QVariant::fromValue(QDBusObjectPath(kAgentPath))})).isEmpty());
        QVERIFY(discover(other, kMotor));
        QVERIFY(errorName(pair(other, kMotor)).isEmpty());
        QCOMPARE(agent.calls.size(), 1);
    }

    void agentRegistrationRules()
    {
        SimClient c(m_bus.address());
        TestAgent agent;
        QVERIFY(registerAgent(c, agent, QString())); // "" stands for KeyboardDisplay
        // Sent directly because registerAgent() would already stop at the occupied object path.
        QCOMPARE(errorName(c.call(QStringLiteral("/org/bluez"), kAgentManager, QStringLiteral("RegisterAgent"),
                                  {QVariant::fromValue(QDBusObjectPath(kAgentPath)), QString()})),
                 QStringLiteral("org.bluez.Error.AlreadyExists"));
        SimClient d(m_bus.address());
        // A fresh client has no registration, so the capability is what gets refused and not a
        // duplicate.
        QCOMPARE(errorName(d.call(QStringLiteral("/org/bluez"), kAgentManager, QStringLiteral("RegisterAgent"),
                                  {QVariant::fromValue(QDBusObjectPath(kAgentPath)), QStringLiteral("Telepathy")})),
                 QStringLiteral("org.bluez.Error.InvalidArguments"));
        QVERIFY(errorName(c.call(QStringLiteral("/org/bluez"), kAgentManager, QStringLiteral("UnregisterAgent"),
                                 {QVariant::fromValue(QDBusObjectPath(kAgentPath))})).isEmpty());
        QCOMPARE(errorName(c.call(QStringLiteral("/org/bluez"), kAgentManager, QStringLiteral("UnregisterAgent"),
                                  {QVariant::fromValue(QDBusObjectPath(kAgentPath))})),
                 QStringLiteral("org.bluez.Error.DoesNotExist"));
    }

    // Walks through cancelling in order: nothing to cancel, a pairing in progress, then the
    // cancellation with its effect on the Pair caller and on the agent.
    void cancelPairingWhileTheAgentWaits()
    {
        SimClient c(m_bus.address());
        TestAgent agent;
        agent.answer = TestAgent::Answer::Never;
        QVERIFY(registerAgent(c, agent));
        QVERIFY(discover(c, kMotor));
        QCOMPARE(errorName(c.call(devPath(kMotor), kDev, QStringLiteral("CancelPairing"))),
                 QStringLiteral("org.bluez.Error.DoesNotExist"));
        // Sent without waiting, since the silent agent would keep pair() in its loop.
        QDBusPendingCall pc = c.bus().asyncCall(
            QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), devPath(kMotor), kDev, QStringLiteral("Pair")));
        // Once the agent has been asked, the pairing is surely under way, which the InProgress and
        // CancelPairing checks below depend on.
        QTRY_COMPARE_WITH_TIMEOUT(agent.calls.size(), 1, 20000);
        QCOMPARE(errorName(c.call(devPath(kMotor), kDev, QStringLiteral("Pair"))), QStringLiteral("org.bluez.Error.InProgress"));
        QDBusPendingCall cancel = c.bus().asyncCall(
            QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), devPath(kMotor), kDev, QStringLiteral("CancelPairing")));
        // Either reply may come first, so both are awaited together.
        QTRY_VERIFY_WITH_TIMEOUT(pc.isFinished() && cancel.isFinished(), 20000);
        QCOMPARE(errorName(pc.reply()), QStringLiteral("org.bluez.Error.AuthenticationCanceled"));
        QVERIFY(errorName(cancel.reply()).isEmpty());
        // The agent's Cancel is a separate message and may arrive after the replies, hence the
        // polling.
        QTRY_VERIFY_WITH_TIMEOUT(agent.calls.contains(QStringLiteral("Cancel")), 20000);
    }

    void silentAgentTimesOut()
    {
        // 300 ms is far below the 20000 ms of pair(), so the error comes from the simulator and
        // not from the client's own D-Bus timeout.
        QVERIFY(m_bus.setOption(QStringLiteral("agentTimeoutMs"), 300));
        SimClient c(m_bus.address());
        TestAgent agent;
        agent.answer = TestAgent::Answer::Never;
        QVERIFY(registerAgent(c, agent));
        QVERIFY(discover(c, kMotor));
        QCOMPARE(errorName(pair(c, kMotor)), QStringLiteral("org.bluez.Error.AuthenticationTimeout"));
        QTRY_VERIFY_WITH_TIMEOUT(agent.calls.contains(QStringLiteral("Cancel")), 20000);
    }

    void forcedPairingFailure()
    {
        // The agent below accepts by default, so the failure can only come from this device
        // option.
        QVERIFY(m_bus.setDeviceOption(kMotor, QStringLiteral("pairingFailure"), QStringLiteral("AuthenticationFailed")));
        SimClient c(m_bus.address());
        TestAgent agent;
        QVERIFY(registerAgent(c, agent));
        QVERIFY(discover(c, kMotor));
        QCOMPARE(errorName(pair(c, kMotor)), QStringLiteral("org.bluez.Error.AuthenticationFailed"));
    }

    void agentLeavingTheBusIsForgotten()
    {
        TestAgent agent;
        {
            // The inner scope ends this client while the agent object lives on, leaving a default
            // agent whose owner is gone.
            SimClient gone(m_bus.address());
            QVERIFY(registerAgent(gone, agent));
            QVERIFY(errorName(gone.call(QStringLiteral("/org/bluez"), kAgentManager, QStringLiteral("RequestDefaultAgent"),
                                        {QVariant::fromValue(QDBusObjectPath(kAgentPath))})).isEmpty());
        }
        SimClient c(m_bus.address());
        QVERIFY(discover(c, kMotor));
        // The macro evaluates its expression again on each poll, so a new Pair is sent until the
        // departure has been noticed.
        QTRY_COMPARE_WITH_TIMEOUT(errorName(pair(c, kMotor)), QStringLiteral("org.bluez.Error.AuthenticationFailed"), 20000);
    }
};

QTEST_GUILESS_MAIN(TestSimPairing)
#include "tst_sim_pairing.moc"
