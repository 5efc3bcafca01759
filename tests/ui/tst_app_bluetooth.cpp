// The real application on the BlueZ backend, started where Bluetooth cannot discover yet: first no
// bluetoothd on the bus, then bluetoothd with its adapter off, then the adapter on, unplugged and
// back. The discovery page says why nothing is listed and lists the relays by itself once it can.
// Screenshots at the window's own size, with the application's style sheet.

#include "SimFixture.h"

#include "ui/App.h"
#include "ui/BackendSetup.h"
#include "ui/DeviceListModel.h"
#include "ui/MainPage.h"
#include "ui/Navigation.h"
#include "ui/Window.h"

#include "fakes/FakeShell.h"
#include "platform/FireAndForget.h"

#include <QDir>
#include <QLabel>
#include <QTest>

using namespace Quenvale;
using Quenvale::Platform::BluetoothAvailability;

// The tests are successive steps on one bus and one running application, in the order they are
// declared. Each starts from the state the one before left: the simulator started in the second
// step is the one whose options the later steps change.
class TestAppBluetooth : public QObject
{
    Q_OBJECT
    SimTest::SimBus bus;
    std::shared_ptr<Fakes::FakeShellBackend> shell;
    std::unique_ptr<App> app;
    QStringList escaped;
    QString shots;

    // Null when another page is shown. The helpers below don't check for that, so they can be used
    // only while the discovery page is up.
    MainPage *page() const { return qobject_cast<MainPage *>(Window::Current()->Content()->Content()); }
    QLabel *note() const { return page()->BluetoothNote(); }
    bool noteSays(BluetoothAvailability availability) const
    {
        // Visibility is checked too, because a hidden label can still hold its text.
        return note()->isVisible() && note()->text() == MainPage::BluetoothNoteText(availability);
    }
    void shoot(const QString &name)
    {
        // Lets pending layout and text changes reach the widgets before the window is grabbed.
        QCoreApplication::processEvents();
        const QString file = shots + QLatin1Char('/') + name + QStringLiteral(".png");
        QVERIFY2(Window::Current()->grab().save(file), qPrintable(file));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        Platform::setEscapeReporter([this](const QString &what, const QString &error) { escaped << what + ": " + error; });
        QVERIFY2(bus.startBusOnly(), qPrintable(bus.errorString()));
        // The private bus's address has to be exported before the backend is installed and the
        // application launched, so that they find this bus.
        bus.exportAddress();
        shots = QDir::current().filePath(QStringLiteral("screenshots"));
        QDir().mkpath(shots);
        installBluetoothBackend();
        shell = Fakes::installFakeShell();
        app = std::make_unique<App>();
        app->OnLaunched(LaunchActivatedEventArgs{});
        QVERIFY(QTest::qWaitForWindowExposed(Window::Current()));
    }
    void cleanupTestCase()
    {
        delete Window::Current();
        closeBluetoothLinks();
        app.reset();
        // Nothing empties the list between steps, so this covers the whole run, shutdown included.
        QCOMPARE(escaped, QStringList());
    }

    void withoutBluetoothdThePageSaysSo()
    {
        QTRY_VERIFY_WITH_TIMEOUT(noteSays(BluetoothAvailability::ServiceMissing), 20000);
        // noteSays() compares with the application's own text function, so the wording itself is
        // pinned here by a literal.
        QCOMPARE(note()->text(), QStringLiteral("Bluetooth недоступен: служба не запущена. Поиск начнётся, как только она заработает."));
        QCOMPARE(page()->DeviceList()->Count(), 0);
        shoot(QStringLiteral("note-no-service"));
    }

    void bluetoothdWithItsAdapterOff()
    {
        // The application is already running, so the note has to change from the missing service
        // to the switched-off adapter without a relaunch.
        QVERIFY2(bus.startSim(QStringLiteral(R"({"adapterPowered": false})")), qPrintable(bus.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(noteSays(BluetoothAvailability::AdapterOff), 20000);
        QCOMPARE(note()->text(), QStringLiteral("Адаптер Bluetooth выключен. Поиск начнётся, как только он будет включён."));
        QCOMPARE(page()->DeviceList()->Count(), 0);
        shoot(QStringLiteral("note-adapter-off"));
    }

    void poweringTheAdapterOnListsTheRelays()
    {
        QVERIFY(bus.setOption(QStringLiteral("adapterPowered"), true));
        QTRY_VERIFY_WITH_TIMEOUT(!note()->isVisible(), 20000);
        // Waited for separately, since the note may hide before both relays have been reported.
        QTRY_COMPARE_WITH_TIMEOUT(page()->DeviceList()->Count(), 2, 20000);
        shoot(QStringLiteral("note-gone-adapter-on"));
    }

    void anUnpluggedAdapterAndBack()
    {
        QVERIFY(bus.setOption(QStringLiteral("adapterPresent"), false));
        QTRY_VERIFY_WITH_TIMEOUT(noteSays(BluetoothAvailability::NoAdapter), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(page()->DeviceList()->Count(), 0, 20000); // its devices went with it
        shoot(QStringLiteral("note-no-adapter"));
        // Only the adapter's presence is restored; the two relays must return without the power
        // option being set again or the page reopened.
        QVERIFY(bus.setOption(QStringLiteral("adapterPresent"), true));
        QTRY_VERIFY_WITH_TIMEOUT(!note()->isVisible(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(page()->DeviceList()->Count(), 2, 20000);
    }
};

QTEST_MAIN(TestAppBluetooth)
#include "tst_app_bluetooth.moc"
