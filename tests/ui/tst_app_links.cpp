// The real application on the BlueZ backend among five devices in range (three relays, a fitness
// band, a nameless beacon), one relay already connected by another program: the application keeps
// a link only to the relay the user opened, and only while its page is shown; quitting closes what
// it opened and leaves the other program's link alone.

#include "SimClient.h"
#include "SimFixture.h"

#include "ui/App.h"
#include "ui/BackendSetup.h"
#include "ui/DeviceListModel.h"
#include "ui/DevicePage.h"
#include "ui/MainPage.h"
#include "ui/Navigation.h"
#include "ui/Window.h"

#include "fakes/FakeShell.h"
#include "platform/FireAndForget.h"

#include <QDBusConnection>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QToolButton>

using namespace Quenvale;

namespace {
// The addresses are repeated as text inside kScene and the two must agree. An address missing from
// the scene gives an empty map in link(), so connected() reads false and a check that the device
// is not connected passes without testing anything.
const QString kMotor = QStringLiteral("C4:7F:51:00:04:17");
const QString kPlain = QStringLiteral("C4:7F:51:00:09:32");
const QString kTaken = QStringLiteral("C4:7F:51:00:11:88");
const QString kBand = QStringLiteral("E2:10:9A:33:5B:01");
const QString kBeacon = QStringLiteral("D0:3A:11:42:77:09");
// heldByTheApplication() looks at these addresses alone, so a device added to kScene has to be
// added here too or a link left open to it goes unnoticed.
const QStringList kAll{kMotor, kPlain, kTaken, kBand, kBeacon};

// open() finds a relay by the exact "name" given here. Five devices are described but the list is
// expected to settle at three rows, as the band and the beacon are not shown.
const QString kScene = QStringLiteral(R"({
  "pairingMethod": "RequestConfirmation",
  "devices": [
    {"kind": "relay", "name": "QV-Relay-M 0417", "address": "C4:7F:51:00:04:17", "rssi": -52,
     "advertisedUuids": ["f97b0001-4d90-f191-5841-31a1c844f24f"], "identification": [2, 1, 4, 1, 1],
     "version": [3, 2, 2, 5]},
    {"kind": "relay", "name": "QV-Relay 0932", "address": "C4:7F:51:00:09:32", "rssi": -67,
     "advertisedUuids": ["f97b0001-4d90-f191-5841-31a1c844f24f"], "identification": [1, 1, 1, 2, 1],
     "version": [2, 4, 1, 7]},
    {"kind": "relay", "name": "QV-Relay 1188", "address": "C4:7F:51:00:11:88", "rssi": -70,
     "advertisedUuids": ["f97b0001-4d90-f191-5841-31a1c844f24f"], "identification": [1, 1, 1, 2, 1],
     "version": [2, 4, 1, 7]},
    {"kind": "other", "name": "Fitness Band", "address": "E2:10:9A:33:5B:01", "rssi": -74,
     "advertisedUuids": ["180f"]},
    {"kind": "other", "address": "D0:3A:11:42:77:09", "rssi": -80}
  ]
})");
} // namespace

// The test functions run in the order they are declared and share one bus, one application and one
// window. Leaving the page needs the relay page that the test before it left open, and the
// quitting test must stay last because it deletes the window.
class TestAppLinks : public QObject
{
    Q_OBJECT
    SimTest::SimBus bus;
    // Stays connected to kTaken through all the tests. Members are destroyed in reverse order, so
    // this client goes before the bus it was given the address of.
    std::unique_ptr<SimTest::SimClient> other;
    std::shared_ptr<Fakes::FakeShellBackend> shell;
    std::unique_ptr<App> app;
    QStringList escaped;

    Frame *frame() const { return Window::Current()->Content(); }
    // Null while another page is shown, which is how the tests tell which page is up. It reads
    // through Window::Current(), so it needs a live window.
    MainPage *mainPage() const { return qobject_cast<MainPage *>(frame()->Content()); }
    DevicePage *devicePage() const { return qobject_cast<DevicePage *>(frame()->Content()); }

    // Asks the bus anew on each call, so the polling macros see the current state. An unknown
    // address yields an empty map, hence false from connected() and an empty string from
    // connectedBy().
    QVariantMap link(const QString &address) const
    {
        const QVariantMap stats = SimTest::toMap(bus.control(QStringLiteral("GetStatistics")).arguments().value(0));
        return SimTest::toMap(SimTest::toMap(stats.value(QStringLiteral("devices"))).value(address));
    }
    bool connected(const QString &address) const { return link(address).value(QStringLiteral("connected")).toBool(); }
    QString connectedBy(const QString &address) const { return link(address).value(QStringLiteral("connectedBy")).toString(); }
    // The application's own client name on the bus.
    static QString application() { return QDBusConnection::systemBus().baseService(); }
    // Devices whose link the application holds now.
    QStringList heldByTheApplication() const
    {
        QStringList held;
        for (const QString &address : kAll)
            if (connectedBy(address) == application())
                held << address;
        return held;
    }

    void open(const QString &name)
    {
        MainPage *main = mainPage();
        QVERIFY(main);
        int row = -1;
        // The search runs again on each poll because rows may still be arriving. A name at index 1
        // sets row to 1 and ends the wait; a name not yet listed gives -1 and the wait goes on.
        QTRY_VERIFY_WITH_TIMEOUT((row = [&] {
                                     for (int i = 0; i < main->DeviceList()->Count(); ++i)
                                         if (main->DeviceList()->at(i)->Name() == name)
                                             return i;
                                     return -1;
                                 }()) >= 0,
                                 20000);
        QListView *view = main->DeviceListView();
        // visualRect() is in viewport coordinates, so the click goes to the viewport and not to
        // the view. The index found in DeviceList() is used as the row of the view's model, so
        // both must keep the same order.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(row, 0)).center());
        QTRY_VERIFY_WITH_TIMEOUT(devicePage() != nullptr, 20000);
        // Live values mean the page holds the relay's channels.
        QTRY_VERIFY_WITH_TIMEOUT(devicePage()->findChild<QLabel *>(QStringLiteral("RmsAText"))->text().endsWith(QStringLiteral(" B")),
                                 20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before the application exists, so that errors during its start are collected as
        // well.
        Platform::setEscapeReporter([this](const QString &what, const QString &error) { escaped << what + ": " + error; });
        QVERIFY2(bus.start(kScene), qPrintable(bus.errorString()));
        // Another program's link, up before the application starts.
        other = std::make_unique<SimTest::SimClient>(bus.address());
        QVERIFY(other->connectDevice(kTaken));
        // Must come before the first use of QDBusConnection::systemBus(): that shared connection
        // is opened once and then kept, so an address set later would not reach it.
        bus.exportAddress();
        installBluetoothBackend();
        shell = Fakes::installFakeShell();
        app = std::make_unique<App>();
        app->OnLaunched(LaunchActivatedEventArgs{});
        QVERIFY(QTest::qWaitForWindowExposed(Window::Current()));
    }
    void cleanupTestCase()
    {
        delete Window::Current();
        app.reset();
        // Compared after the window and the application are gone, so an error raised while they
        // are torn down also fails the run.
        QCOMPARE(escaped, QStringList());
    }

    void afterDiscoverySettlesOnlyWhatTheUserOpenedIsConnected()
    {
        QTRY_COMPARE_WITH_TIMEOUT(mainPage()->DeviceList()->Count(), 3, 20000); // the three relays
        // Every device was asked for its services; none of those links outlives its answer.
        QTRY_COMPARE_WITH_TIMEOUT(heldByTheApplication(), QStringList(), 20000);
        // Looks at the link state itself, whoever owns it, where the line above compares owner
        // names only. kTaken is left out because the other program holds it.
        for (const QString &address : {kMotor, kPlain, kBand, kBeacon})
            QVERIFY2(!connected(address), qPrintable(address));
        QVERIFY(connected(kTaken));
        QCOMPARE(connectedBy(kTaken), other->uniqueName());
    }

    void theOpenedRelayStaysConnectedWhileItsPageIsShown()
    {
        open(QStringLiteral("QV-Relay-M 0417"));
        QCOMPARE(connectedBy(kMotor), application());
        // A fixed wait, since a polling check would pass at once and miss a link dropped or added
        // a moment later.
        QTest::qWait(1500); // a few announcement cycles
        QCOMPARE(heldByTheApplication(), QStringList{kMotor});
        QCOMPARE(connectedBy(kTaken), other->uniqueName());
    }

    void leavingTheDevicePageClosesTheLink()
    {
        QTest::mouseClick(Window::Current()->BackButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(mainPage() != nullptr, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!connected(kMotor), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(heldByTheApplication(), QStringList(), 20000);
        QCOMPARE(connectedBy(kTaken), other->uniqueName());
    }

    void theOtherProgramsRelayCanBeOpenedAndIsLeftConnected()
    {
        open(QStringLiteral("QV-Relay 1188"));
        // The link keeps its first owner although the application now uses the relay too, so
        // heldByTheApplication() would not list kTaken here.
        QCOMPARE(connectedBy(kTaken), other->uniqueName());
        QTest::mouseClick(Window::Current()->BackButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(mainPage() != nullptr, 20000);
        // Nothing is expected to change, so there is no state to poll for; the pause gives a wrong
        // disconnect time to show.
        QTest::qWait(500);
        QVERIFY(connected(kTaken));
        QCOMPARE(connectedBy(kTaken), other->uniqueName());
    }

    // As the process entry ends: the window goes (the page switches notifications off), then the
    // links the application opened are closed before the process is gone.
    void quittingOnTheDevicePageClosesWhatTheApplicationOpened()
    {
        open(QStringLiteral("QV-Relay 0932"));
        QCOMPARE(connectedBy(kPlain), application());
        delete Window::Current();
        closeBluetoothLinks();
        // Compared once, without polling: the links have to be closed by the time
        // closeBluetoothLinks() returns, as no event loop runs after it when the process ends.
        QCOMPARE(heldByTheApplication(), QStringList());
        QVERIFY(!connected(kPlain));
        QVERIFY(!bus.deviceState(kPlain).value(QStringLiteral("notifyingData")).toBool());
        QVERIFY(connected(kTaken));
        QCOMPARE(connectedBy(kTaken), other->uniqueName());
    }
};

// Creates the QApplication that the widgets and mouse clicks need.
QTEST_MAIN(TestAppLinks)
#include "tst_app_links.moc"
