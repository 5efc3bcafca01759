// The application's own process, ended as a desktop session ends it (SIGTERM) or as Ctrl-C does
// (SIGINT), while it holds links it opened: it quits as closing its window does, closes those
// links within a bounded time, exits cleanly, and leaves another program's link up.

#include "SimClient.h"
#include "SimFixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>

namespace {
const QString kMotor = QStringLiteral("C4:7F:51:00:04:17");
const QString kPlain = QStringLiteral("C4:7F:51:00:09:32");
const QString kBand = QStringLiteral("E2:10:9A:33:5B:01");
// Links come up at once but take a minute to resolve: the application is still waiting for the
// devices' services, holding the links it opened, when it is told to quit.
const QString kScene = QStringLiteral(R"({"connectDelayMs": 40, "resolveDelayMs": 60000})");
} // namespace

class TestAppQuit : public QObject
{
    Q_OBJECT
    Quenvale::SimTest::SimBus bus;

    QVariantMap devices() const
    {
        return Quenvale::SimTest::toMap(Quenvale::SimTest::toMap(bus.control(QStringLiteral("GetStatistics")).arguments().value(0))
                                            .value(QStringLiteral("devices")));
    }
    QString connectedBy(const QString &address) const
    {
        return Quenvale::SimTest::toMap(devices().value(address)).value(QStringLiteral("connectedBy")).toString();
    }

private Q_SLOTS:
    void aSignalQuitsAndClosesTheLinksOpened_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void aSignalQuitsAndClosesTheLinksOpened()
    {
        QFETCH(int, signal);
        QVERIFY2(bus.start(kScene), qPrintable(bus.errorString()));
        Quenvale::SimTest::SimClient other(bus.address());
        QVERIFY(other.discover(kPlain));
        const QString plainPath = Quenvale::SimTest::SimClient::devicePath(kPlain);
        QVERIFY(Quenvale::SimTest::errorName(other.call(plainPath, QStringLiteral("org.bluez.Device1"), QStringLiteral("Connect"))).isEmpty());

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(QUENVALE_APP_PATH), {});
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));

        // The discovery page asks every device for its services: links of the application's own.
        QString application;
        QTRY_VERIFY_WITH_TIMEOUT(!(application = connectedBy(kMotor)).isEmpty() && connectedBy(kBand) == application, 30000);
        QVERIFY(application != other.uniqueName());

        ::kill(pid_t(app.processId()), signal);
        QVERIFY2(app.waitForFinished(20000), app.readAll().constData());
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        const QVariantMap all = devices();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            QVERIFY2(Quenvale::SimTest::toMap(it.value()).value(QStringLiteral("connectedBy")).toString() != application,
                     qPrintable(it.key()));
        QVERIFY(!Quenvale::SimTest::toMap(all.value(kMotor)).value(QStringLiteral("connected")).toBool());
        QCOMPARE(connectedBy(kPlain), other.uniqueName());
        bus.stop();
    }
};

QTEST_GUILESS_MAIN(TestAppQuit)
#include "tst_app_quit.moc"
