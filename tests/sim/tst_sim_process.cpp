// relay-sim as a process: which buses it refuses, its scene file, and how it ends.
#include "SimClient.h"
#include "SimFixture.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QtTest>

using namespace Quenvale::SimTest;

// Runs the simulator as a child process and judges it by exit code, output and whether it ends.
// Runs expected to fail go through runSim(), which waits for the exit: code 2 stands for a refused
// bus or scene file, code 1 for a bus where the name is already owned. Tests that need a serving
// simulator use SimBus, or start a bus daemon and simulator by hand.
class TestSimProcess : public QObject
{
    Q_OBJECT

private:
    struct Run {
        // Stays -1 when the process did not finish, which matches neither of the expected codes 1
        // and 2.
        int exitCode = -1;
        QString output;
    };

    // Merges both output channels so that a message is found wherever it was printed. A process
    // that cannot start or runs past 30 seconds yields a default Run, with its output dropped.
    static Run runSim(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(SimBus::relaySimPath(), args);
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(3000);
            return {};
        }
        return {p.exitCode(), QString::fromUtf8(p.readAll())};
    }

private slots:
    void cleanupTestCase()
    {
        // Removes the link that the data function may have made; where there is none, remove()
        // just returns false.
        QFile::remove(QDir::temp().filePath(QStringLiteral("quenvale-sim-test-link")));
    }

    void refusesTheSystemBus_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("systemAddress");
        QTest::newRow("explicit system socket") << QStringList{"--bus", "unix:path=/var/run/dbus/system_bus_socket"} << QString();
        QTest::newRow("system socket from the environment") << QStringList() << "unix:path=/run/dbus/system_bus_socket";
        QTest::newRow("no bus at all") << QStringList() << QString();
        // Added only where the host has this socket, as the link needs a real target. The link's
        // path does not look like a system bus, so comparing address text alone would miss it.
        if (QFileInfo::exists(QStringLiteral("/run/dbus/system_bus_socket"))) {
            // link() does not overwrite, so a leftover from an aborted run has to go first.
            QFile::remove(QDir::temp().filePath(QStringLiteral("quenvale-sim-test-link")));
            QFile::link(QStringLiteral("/run/dbus/system_bus_socket"), QDir::temp().filePath(QStringLiteral("quenvale-sim-test-link")));
            QTest::newRow("system socket under another name")
                << QStringList{"--bus", "unix:path=" + QDir::temp().filePath(QStringLiteral("quenvale-sim-test-link"))} << QString();
        }
    }

    void refusesTheSystemBus()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, systemAddress);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Drops the inherited value so that the host's setting cannot decide the rows that give no
        // system address.
        env.remove(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"));
        if (!systemAddress.isEmpty())
            env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemAddress);
        const Run r = runSim(args, env);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.output.contains(u"system bus") || r.output.contains(u"no bus"), qPrintable(r.output));
    }

    // The fixture's simulator already holds the name, so a second one on the same address has to
    // give up with code 1.
    void refusesABusWhereBluezIsOwned()
    {
        SimBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        const Run r = runSim({QStringLiteral("--bus"), bus.address()});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.output.contains(u"already has an owner"), qPrintable(r.output));
        QVERIFY(bus.isRunning()); // the first one keeps serving
    }

    void badSceneFiles_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("message");
        QTest::newRow("not JSON") << "{devices: oops" << "not a JSON object";
        QTest::newRow("bad address") << R"({"devices":[{"name":"x","address":"12:34"}]})" << "bad address";
        // The two addresses differ only in case, so this row requires the duplicate check to
        // ignore case.
        QTest::newRow("address twice") << R"({"devices":[{"address":"C4:00:00:00:00:01"},{"address":"c4:00:00:00:00:01"}]})" << "used twice";
        QTest::newRow("unknown option") << R"({"colour":"blue"})" << "unknown option";
        QTest::newRow("archive too big") << R"({"devices":[{"address":"C4:00:00:00:00:01","archiveSize":70000}]})" << "archiveSize";
        QTest::newRow("bad pairing method") << R"({"pairingMethod":"PIN"})" << "pairingMethod";
    }

    void badSceneFiles()
    {
        QFETCH(QString, json);
        QFETCH(QString, message);
        QTemporaryFile f;
        QVERIFY(f.open());
        f.write(json.toUtf8());
        // The child opens the file by name, so the bytes must have left Qt's buffer. The file is
        // deleted when f goes out of scope, after the run.
        f.flush();
        // No bus exists at this address, so getting the scene message shows that the file is
        // checked before a failed connection could end the run.
        const Run r = runSim({QStringLiteral("--bus"), QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("--config"), f.fileName()});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.output.contains(message), qPrintable(r.output));
    }

    void sceneFileDecidesWhatIsInRange()
    {
        SimBus bus;
        QVERIFY2(bus.start(QStringLiteral(R"({"pairingMethod":"none","devices":[
            {"name":"Bench relay","address":"aa:bb:cc:00:00:01","identification":[2,0,4,0,1],
             "archiveSize":3,"addressType":"public"}]})")), qPrintable(bus.errorString()));
        SimClient c(bus.address());
        QVERIFY(c.discover(QStringLiteral("AA:BB:CC:00:00:01")));
        // Gives further devices time to appear; counting at once could miss an unwanted one.
        QTest::qWait(400);
        int devices = 0;
        const ManagedObjects all = c.managedObjects();
        // Adds 1 for an object with the device interface and 0 for others, such as the adapter.
        for (auto it = all.begin(); it != all.end(); ++it)
            devices += it.value().contains(QStringLiteral("org.bluez.Device1"));
        QCOMPARE(devices, 1);
        const QVariantMap dev = all.value(QDBusObjectPath(SimClient::devicePath(QStringLiteral("AA:BB:CC:00:00:01"))))
                                    .value(QStringLiteral("org.bluez.Device1"));
        QCOMPARE(dev.value(QStringLiteral("Name")).toString(), QStringLiteral("Bench relay"));
        QCOMPARE(dev.value(QStringLiteral("AddressType")).toString(), QStringLiteral("public"));
        QVERIFY(bus.deviceState(QStringLiteral("Bench relay")).value(QStringLiteral("motorController")).toBool());
    }

    void endsOnTerminationAndWhenTheBusGoes()
    {
        SimBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        QProcess second;
        // With --nofork the daemon stays the direct child, so terminate() below reaches it;
        // --print-address=1 writes the address to stdout, where readLine() picks it up.
        second.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + SimBus::busConfigPath(),
                                                     QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(second.waitForReadyRead(20000));
        const QString address = QString::fromUtf8(second.readLine()).trimmed();
        QProcess sim;
        sim.start(SimBus::relaySimPath(), {QStringLiteral("--bus"), address});
        // The first output is taken as the sign that the simulator is up; ending the bus earlier
        // could test a failed start instead.
        QVERIFY(sim.waitForReadyRead(20000));
        second.terminate(); // the bus goes away
        QVERIFY(second.waitForFinished(20000));
        QVERIFY(sim.waitForFinished(20000));
        // The fixture's sim ends cleanly on SIGTERM.
        bus.stop();
        QVERIFY(!bus.isRunning());
    }
};

QTEST_GUILESS_MAIN(TestSimProcess)
#include "tst_sim_process.moc"
