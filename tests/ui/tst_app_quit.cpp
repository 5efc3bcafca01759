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
    bool connecting(const QString &address) const
    {
        return Quenvale::SimTest::toMap(devices().value(address)).value(QStringLiteral("connecting")).toBool();
    }

private Q_SLOTS:
    void aSignalQuitsAndClosesTheLinksOpened_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("slowStep");
        // Links that come up at once but take a minute to resolve: the application still waits for
        // the devices' services, holding the links it opened, when it is told to quit.
        QTest::newRow("SIGTERM, links up") << int(SIGTERM) << "resolveDelayMs";
        QTest::newRow("SIGINT, links up") << int(SIGINT) << "resolveDelayMs";
        // Connections that take a minute to come up: the attempts are under way.
        QTest::newRow("SIGTERM, still connecting") << int(SIGTERM) << "connectDelayMs";
    }

    void aSignalQuitsAndClosesTheLinksOpened()
    {
        QFETCH(int, signal);
        QFETCH(QString, slowStep);
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        Quenvale::SimTest::SimClient other(bus.address());
        QVERIFY(other.connectDevice(kPlain));
        QVERIFY(bus.setOption(slowStep, 60000));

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
        if (slowStep == u"resolveDelayMs") {
            QTRY_VERIFY_WITH_TIMEOUT(!(application = connectedBy(kMotor)).isEmpty() && connectedBy(kBand) == application, 30000);
            QVERIFY(application != other.uniqueName());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(connecting(kMotor) && connecting(kBand), 30000);
        }

        ::kill(pid_t(app.processId()), signal);
        QVERIFY2(app.waitForFinished(20000), app.readAll().constData());
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        // Nothing the application opened or was opening is left: the other program's link is.
        const QVariantMap all = devices();
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            const QVariantMap device = Quenvale::SimTest::toMap(it.value());
            if (it.key() == kPlain)
                continue;
            QVERIFY2(!device.value(QStringLiteral("connected")).toBool(), qPrintable(it.key()));
            QVERIFY2(!device.value(QStringLiteral("connecting")).toBool(), qPrintable(it.key()));
        }
        QCOMPARE(connectedBy(kPlain), other.uniqueName());
        bus.stop();
    }

    // The application runs on its own allocator with its settings: freed pages go straight back.
    void theApplicationRunsOnItsOwnAllocator()
    {
#if !defined(QUENVALE_APP_JEMALLOC)
        QSKIP("this build of the application keeps the C library's allocator (sanitizers bring their own)");
#else
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("MALLOC_CONF"), QStringLiteral("stats_print:true"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(QUENVALE_APP_PATH), {});
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(connecting(kMotor) || !connectedBy(kMotor).isEmpty(), 30000);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitCode(), 0);
        const QByteArray output = app.readAll();
        QVERIFY2(output.contains("opt.dirty_decay_ms: 0 "), output.left(2000).constData());
        QVERIFY(output.contains("opt.muzzy_decay_ms: 0 "));
        bus.stop();
#endif
    }
};

QTEST_GUILESS_MAIN(TestAppQuit)
#include "tst_app_quit.moc"
