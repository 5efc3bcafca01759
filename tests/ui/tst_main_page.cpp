/*
 * Drives the discovery page in a real window and frame while a fake Bluetooth backend plays the
 * radio. Tests push watcher events into the page, then look at its list, its note, or the `opened`
 * list that a stub page fills when it is navigated to. One path runs from an announced id, through
 * opening the device and checking its services, to a row; the other from a click or Enter on that
 * row, through pairing where needed, to the stub. Opening and pairing can finish later than the
 * call that starts them, so tests wait for results, and several act inside that gap.
 */
#include "PageTest.h"

#include "ui/MainPage.h"
#include "ui/DeviceListModel.h"
#include "ui/Navigation.h"
#include "ui/Window.h"

#include "fakes/AwaitTask.h"
#include "fakes/FakeBluetooth.h"
#include "platform/FireAndForget.h"
#include "sensor_link/ProtoTypeUUIDs.h"

#include <QLabel>
#include <QListView>
#include <QTest>

using namespace Quenvale;
using namespace Quenvale::Fakes;
using namespace Quenvale::Platform;

namespace {
// Stands in for the device page: records what it was opened with.
QList<DeviceInformationPtr> opened;
class StubDevicePage : public Page
{
    Q_OBJECT
public:
    // Appends on every navigation, so the size of `opened` counts openings. A parameter of another
    // type would add a null pointer, which the tests that read Id() would then dereference.
    void OnNavigatedTo(const NavigationEventArgs &e) override { opened << e.Parameter.value<DeviceInformationPtr>(); }
};

// The index is not checked beyond what at() asserts, so it must name an entry of the list; the
// tests use 0 to 3.
QUuid serviceUuid(int index)
{
    return Code::ProtoTypeServices().Guids.at(index);
}
// The rows that expect an empty list rest on this UUID being absent from ProtoTypeServices().
const QUuid otherService = QUuid::fromString(QStringLiteral("0000180f-0000-1000-8000-00805f9b34fb"));
} // namespace

// Qt Test runs init() and cleanup() around each data row too, so a row never sees the devices,
// rows or delays that another one left in the backend.
class TestMainPage : public Quenvale::Testing::PageTest
{
    Q_OBJECT
    std::shared_ptr<FakeBluetoothBackend> bt;

    // Null as soon as the frame shows another page, such as the stub. Tests that need the
    // discovery page after a click therefore keep the pointer beforehand.
    MainPage *page() const { return qobject_cast<MainPage *>(frame->Content()); }
    // The newest watcher, not a fixed one: after the page is left and entered again this returns a
    // different object.
    FakeDeviceWatcher *watcher() const { return bt->lastWatcher(); }

    // A relay in range with these services.
    FakeBluetoothLEDevicePtr addDevice(const QString &id, QList<QUuid> services)
    {
        // The name made here, "Relay b2" for "dev-a1:b2", belongs to the device that gets opened.
        // The list is expected to show the name given to raiseAdded() instead, so the two can be
        // told apart.
        auto device = bt->addLEDevice(id, QStringLiteral("Relay ") + id.right(2), 0xA1B2C3D4E5F6);
        for (const QUuid &uuid : services)
            device->services << std::make_shared<FakeGattDeviceService>(uuid, id);
        return device;
    }
    void clickRow(int row)
    {
        // visualRect() answers in viewport coordinates, so the click goes to the viewport and not
        // to the view itself. The row must already be listed and the window shown, or there is no
        // rectangle to hit.
        QListView *view = page()->DeviceListView();
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    }

private Q_SLOTS:
    void initTestCase()
    {
        Frame::RegisterPageType<MainPage>();
        // Registers the stub under the real page's name, so navigation by that name ends in
        // `opened` without building the real device page.
        Frame::RegisterPageType(QStringLiteral("Quenvale::DevicePage"), [] { return new StubDevicePage(); });
        catchEscapes();
    }
    void init()
    {
        // The fake has to be in place before the page is navigated to, because arriving there
        // already creates and starts a watcher.
        bt = installFakeBluetooth();
        // A file-level list outlives the test that filled it; without this, counts of openings
        // would carry over.
        opened.clear();
        newWindow();
        QVERIFY(frame->Navigate<MainPage>(QStringLiteral("ignored arguments")));
        showWindow();
    }
    void cleanup()
    {
        // The window goes first, so that whatever escapes while the page is torn down is still
        // counted by the comparison below.
        window.reset();
        QCOMPARE(escaped, QStringList());
    }

    // Under the hint, a short note says why nothing can be found; it goes once discovery can run.
    void theBluetoothNoteSaysWhyNothingIsFound_data()
    {
        QTest::addColumn<BluetoothAvailability>("availability");
        QTest::addColumn<QString>("note");
        QTest::newRow("no Bluetooth service")
            << BluetoothAvailability::ServiceMissing
            << QStringLiteral("Bluetooth недоступен: служба не запущена. Поиск начнётся, как только она заработает.");
        QTest::newRow("no adapter") << BluetoothAvailability::NoAdapter
                                    << QStringLiteral("Адаптер Bluetooth не найден. Поиск начнётся, как только он будет подключён.");
        QTest::newRow("adapter off") << BluetoothAvailability::AdapterOff
                                     << QStringLiteral("Адаптер Bluetooth выключен. Поиск начнётся, как только он будет включён.");
    }
    void theBluetoothNoteSaysWhyNothingIsFound()
    {
        QFETCH(BluetoothAvailability, availability);
        QFETCH(QString, note);
        QLabel *label = page()->BluetoothNote();
        QVERIFY(label);
        QVERIFY(!label->isVisible()); // nothing to say while discovery runs
        // The label is checked right after this call with no wait, so the page has to react within
        // the signal and not in a later event.
        watcher()->raiseAvailability(availability);
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), note);
        QVERIFY(label->wordWrap());
        const auto *hint = page()->findChild<QWidget *>(QStringLiteral("hintText"));
        QVERIFY(hint);
        // geometry() is relative to the parent widget, so these two checks mean something only
        // while hint, note and list share a parent. QRect::bottom() is top + height - 1, so
        // widgets that touch still pass.
        QVERIFY(label->geometry().top() >= hint->geometry().bottom());
        QVERIFY(label->geometry().bottom() <= page()->DeviceListView()->geometry().top());
        // Discovery can run again: the note goes, and the watcher was never restarted by the page.
        watcher()->raiseAvailability(BluetoothAvailability::Available);
        QVERIFY(!label->isVisible());
        QCOMPARE(watcher()->startCount, 1);
    }

    void arrivalStartsAnLeWatcher()
    {
        QVERIFY(watcher());
        QCOMPARE(watcher()->query, QStringLiteral("(System.Devices.Aep.ProtocolId:=\"{bb7bb05e-5972-42b5-94fc-76eaa7084d49}\")"));
        // Adds up as 1 for the opening bracket, 29 for the property name, 2 for ":=", 40 for the
        // GUID with its braces and quotes, and 1 for the closing bracket.
        QCOMPARE(watcher()->query.size(), 73);
        // QStringList equality includes the order, so reordering the properties in the page fails
        // here as well.
        QCOMPARE(watcher()->additionalProperties,
                 (QStringList{"System.Devices.Aep.DeviceAddress", "System.Devices.Aep.IsConnected",
                              "System.Devices.Aep.Bluetooth.Le.IsConnectable"}));
        QCOMPARE(watcher()->kind, DeviceInformationKind::AssociationEndpoint);
        QVERIFY(watcher()->started);
        // The list model itself is the data context, not an object that wraps it.
        QCOMPARE(page()->DataContext(), page()->DeviceList());
    }

    void theMarkupIsConnectedOnceAndOtherIdentifiersAreIgnored()
    {
        QListView *view = page()->DeviceListView();
        QVERIFY(view);
        QCOMPARE(view->objectName(), QStringLiteral("deviceListView"));
        QCOMPARE(view->model(), page()->DeviceList());
        // Offered under ids 0 and 4. If the page took either for one of its own elements, its view
        // pointer would no longer match the one saved above.
        QObject stray;
        page()->Connect(0, &stray);
        page()->Connect(4, &stray);
        QCOMPARE(page()->DeviceListView(), view);
        // findChildren() searches the whole tree by default, so a second load would raise the
        // count however deep its widgets landed.
        const int children = page()->findChildren<QObject *>().size();
        page()->InitializeComponent(); // a second call loads nothing
        QCOMPARE(page()->findChildren<QObject *>().size(), children);
    }

    void onlyRelaysAreListed_data()
    {
        QTest::addColumn<QList<QUuid>>("services");
        QTest::addColumn<int>("listed");
        QTest::newRow("live-data service") << QList<QUuid>{serviceUuid(0)} << 1;
        // The matching service stands second, so a check that looked at the first service alone
        // would fail this row.
        QTest::newRow("version service after another") << QList<QUuid>{otherService, serviceUuid(3)} << 1;
        // Two matches must still give one entry: the search decides whether to list the device,
        // not how often.
        QTest::newRow("two relay services, one entry") << QList<QUuid>{serviceUuid(1), serviceUuid(2)} << 1;
        QTest::newRow("no relay service") << QList<QUuid>{otherService} << 0;
        QTest::newRow("no services") << QList<QUuid>{} << 0;
    }
    void onlyRelaysAreListed()
    {
        QFETCH(QList<QUuid>, services);
        QFETCH(int, listed);
        // The id must be the same in both calls: the page opens the device by the id the watcher
        // announces, and the backend finds it by the id given here.
        addDevice(QStringLiteral("BluetoothLE#BluetoothLE00:11:22:33:44:55-a1:b2:c3:d4:e5:f6"), services);
        watcher()->raiseAdded(QStringLiteral("BluetoothLE#BluetoothLE00:11:22:33:44:55-a1:b2:c3:d4:e5:f6"), QStringLiteral("Relay"));
        // Rows that expect 0 have no change to wait for, so a fixed wait gives the opening time to
        // finish. Checking at once would find 0 for a relay as well.
        QTest::qWait(20);
        QCOMPARE(page()->DeviceList()->Count(), listed);
    }

    void aDeviceThatDoesNotOpenIsNotListed()
    {
        // No device was added under this id, so opening it yields nothing and the page has no
        // services to look at.
        watcher()->raiseAdded(QStringLiteral("unknown-device"));
        QTest::qWait(20);
        QCOMPARE(page()->DeviceList()->Count(), 0);
    }

    void theListShowsNameShortIdAndPairing_data()
    {
        // The label asks whether the device can be paired; each of the converter's answers fits it.
        QTest::addColumn<bool>("canPair");
        QTest::addColumn<bool>("isPaired");
        QTest::addColumn<QString>("pairingLine");
        QTest::newRow("can be paired") << true << false << QStringLiteral("Можно сопрячь: Да");
        QTest::newRow("cannot be paired") << false << false << QStringLiteral("Можно сопрячь: Нет");
        // Being paired has its own answer: canPair is false here as in the row above, yet the line
        // must not say "Нет".
        QTest::newRow("already paired") << false << true << QStringLiteral("Можно сопрячь: Уже сопряжено");
    }
    void theListShowsNameShortIdAndPairing()
    {
        QFETCH(bool, canPair);
        QFETCH(bool, isPaired);
        QFETCH(QString, pairingLine);
        addDevice(QStringLiteral("dev-a1:b2"), {serviceUuid(0)});
        watcher()->raiseAdded(QStringLiteral("dev-a1:b2"), QStringLiteral("Реле 1"), std::make_shared<FakePairing>(canPair, isPaired));
        QTRY_COMPARE_WITH_TIMEOUT(page()->DeviceList()->Count(), 1, 2000);
        // data() without a role asks for the display role, so this is the text a plain delegate
        // would paint. From "dev-a1:b2" only "a1:b2", the part after the dash, is shown.
        const QString text = page()->DeviceList()->index(0).data().toString();
        QCOMPARE(text, QStringLiteral("Реле 1\nИдентификатор: a1:b2\n") + pairingLine);
    }

    void aSecondAddedForTheSameIdAddsASecondEntry()
    {
        addDevice(QStringLiteral("dev-1"), {serviceUuid(0)});
        watcher()->raiseAdded(QStringLiteral("dev-1"));
        watcher()->raiseAdded(QStringLiteral("dev-1"));
        // Entries are not merged by id; removal, tested next, relies on this by taking one entry
        // at a time.
        QTRY_COMPARE_WITH_TIMEOUT(page()->DeviceList()->Count(), 2, 2000);
    }

    void removedTakesTheFirstEntryWithThatId()
    {
        addDevice(QStringLiteral("dev-1"), {serviceUuid(0)});
        addDevice(QStringLiteral("dev-2"), {serviceUuid(0)});
        watcher()->raiseAdded(QStringLiteral("dev-1"));
        watcher()->raiseAdded(QStringLiteral("dev-2"));
        watcher()->raiseAdded(QStringLiteral("dev-1"));
        // All three openings must have finished before the removals begin, since an entry is
        // listed only after its device has opened.
        QTRY_COMPARE_WITH_TIMEOUT(page()->DeviceList()->Count(), 3, 2000);
        watcher()->raiseRemoved(QStringLiteral("dev-9")); // not listed: nothing changes
        QCOMPARE(page()->DeviceList()->Count(), 3);
        watcher()->raiseRemoved(QStringLiteral("dev-1"));
        QCOMPARE(page()->DeviceList()->Count(), 2);
        // The list was dev-1, dev-2, dev-1. Taking the first match leaves dev-2, dev-1; taking the
        // last would leave dev-1, dev-2, with the same count.
        QCOMPARE(page()->DeviceList()->at(0)->Id(), QStringLiteral("dev-2"));
        QCOMPARE(page()->DeviceList()->at(1)->Id(), QStringLiteral("dev-1"));
    }

    void removedWhileTheAddedIsPendingFindsNothing()
    {
        addDevice(QStringLiteral("dev-1"), {serviceUuid(0)});
        // Holds the opening back for 100 ms, so the removal below arrives while there is no entry
        // to take out. It is not remembered, and the entry still appears afterwards.
        bt->leOpenDelay = std::chrono::milliseconds(100);
        watcher()->raiseAdded(QStringLiteral("dev-1"));
        watcher()->raiseRemoved(QStringLiteral("dev-1"));
        QTRY_COMPARE_WITH_TIMEOUT(page()->DeviceList()->Count(), 1, 2000);
        // A little longer, to catch a removal that is applied late.
        QTest::qWait(50);
        QCOMPARE(page()->DeviceList()->Count(), 1);
    }

    void clickOpensOrPairs_data()
    {
        QTest::addColumn<bool>("canPair");
        QTest::addColumn<bool>("isPaired");
        QTest::addColumn<DevicePairingResultStatus>("result");
        QTest::addColumn<int>("pairings");
        QTest::addColumn<bool>("opens");
        // With no pairing expected, the result column only matters if one is started by mistake,
        // and the 0 in the pairings column catches that.
        QTest::newRow("paired, cannot pair again: opens at once") << false << true << DevicePairingResultStatus::Paired << 0 << true;
        QTest::newRow("pairs: Paired") << true << false << DevicePairingResultStatus::Paired << 1 << true;
        QTest::newRow("pairs: AlreadyPaired") << true << false << DevicePairingResultStatus::AlreadyPaired << 1 << true;
        QTest::newRow("pairs: failed") << true << false << DevicePairingResultStatus::AuthenticationFailure << 1 << false;
        QTest::newRow("pairs: rejected by the relay") << true << false << DevicePairingResultStatus::ConnectionRejected << 1 << false;
        QTest::newRow("neither: nothing") << false << false << DevicePairingResultStatus::Paired << 0 << false;
    }
    void clickOpensOrPairs()
    {
        QFETCH(bool, canPair);
        QFETCH(bool, isPaired);
        QFETCH(DevicePairingResultStatus, result);
        QFETCH(int, pairings);
        QFETCH(bool, opens);
        auto pairing = std::make_shared<FakePairing>(canPair, isPaired);
        pairing->custom.result = result;
        addDevice(QStringLiteral("dev-1"), {serviceUuid(0)});
        watcher()->raiseAdded(QStringLiteral("dev-1"), QStringLiteral("Relay"), pairing);
        QTRY_COMPARE_WITH_TIMEOUT(page()->DeviceList()->Count(), 1, 2000);
        MainPage *discovery = page();
        // Leaving the page may destroy the watcher. QPointer turns null in that case, and the
        // check below accepts either a destroyed watcher or a stopped one.
        QPointer<FakeDeviceWatcher> discoveryWatcher = watcher();

        clickRow(0);
        QTest::qWait(50);
        // Expected to be 0 or 1 by row. The kind is looked at only when there was a call, as index
        // 0 of an empty list does not exist.
        QCOMPARE(pairing->custom.pairCalls.size(), pairings);
        if (pairings)
            QCOMPARE(pairing->custom.pairCalls[0], DevicePairingKinds::ConfirmOnly);
        if (opens) {
            QCOMPARE(opened.size(), 1);
            QCOMPARE(opened[0]->Id(), QStringLiteral("dev-1"));
            QVERIFY(frame->CanGoBack());
            QVERIFY(discoveryWatcher.isNull() || !discoveryWatcher->started); // discovery stops while a device is open
        } else {
            QCOMPARE(opened.size(), 0);
            // Compares the object and not just its type: a failed pairing must leave the very same
            // page, with its row still listed.
            QCOMPARE(frame->Content(), discovery);
            QCOMPARE(discovery->DeviceList()->Count(), 1);
        }
    }

    void thePairingRequestIsAcceptedWithoutAPin()
    {
        auto pairing = std::make_shared<FakePairing>(true, false);
        pairing->custom.raiseRequest = true; // unaccepted requests end RejectedByHandler
        addDevice(QStringLiteral("dev-1"), {serviceUuid(0)});
        watcher()->raiseAdded(QStringLiteral("dev-1"), QStringLiteral("Relay"), pairing);
        QTRY_COMPARE_WITH_TIMEOUT(page()->DeviceList()->Count(), 1, 2000);
        clickRow(0);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 2000);
        // The handler is not left subscribed: a later request on the same pairing goes unanswered.
        const DevicePairingResult later = awaitTask(pairing->custom.PairAsync(DevicePairingKinds::ConfirmOnly));
        // raiseRequest is still set, so this direct call asks for acceptance again. A handler left
        // over from the click would accept it and change the status.
        QCOMPARE(later.Status, DevicePairingResultStatus::RejectedByHandler);
    }

    void enterOnARowOpensItLikeAClick_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("canPair");
        QTest::addColumn<int>("pairings");
        QTest::newRow("Return, already paired") << int(Qt::Key_Return) << false << 0;
        QTest::newRow("keypad Enter, already paired") << int(Qt::Key_Enter) << false << 0;
        QTest::newRow("Return, pairs first") << int(Qt::Key_Return) << true << 1;
    }
    void enterOnARowOpensItLikeAClick()
    {
        QFETCH(int, key);
        QFETCH(bool, canPair);
        QFETCH(int, pairings);
        // One flag gives both states: canPair true means not yet paired, false means already
        // paired.
        auto pairing = std::make_shared<FakePairing>(canPair, !canPair);
        addDevice(QStringLiteral("dev-1"), {serviceUuid(0)});
        addDevice(QStringLiteral("dev-2"), {serviceUuid(0)});
        // The first row could be opened at once, so acting on the wrong row would show up as
        // "dev-1" in `opened` rather than as nothing.
        watcher()->raiseAdded(QStringLiteral("dev-1"), QStringLiteral("Relay"), std::make_shared<FakePairing>(false, true));
        watcher()->raiseAdded(QStringLiteral("dev-2"), QStringLiteral("Relay"), pairing);
        QTRY_COMPARE_WITH_TIMEOUT(page()->DeviceList()->Count(), 2, 2000);
        QListView *view = page()->DeviceListView();
        view->setFocus();
        QTest::keyClick(view, Qt::Key(key)); // no current row yet: nothing opens
        QTest::qWait(20);
        QCOMPARE(opened.size(), 0);
        view->setCurrentIndex(view->model()->index(1, 0));
        QTest::keyClick(view, Qt::Key(key));
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 2000);
        QCOMPARE(opened[0]->Id(), QStringLiteral("dev-2"));
        QCOMPARE(pairing->custom.pairCalls.size(), pairings);
    }

    void aSecondClickWhilePairingStartsNoSecondPairing()
    {
        auto pairing = std::make_shared<FakePairing>(true, false);
        // Long enough for the second click and the key press below to fall inside the running
        // pairing.
        pairing->custom.delay = std::chrono::milliseconds(150);
        pairing->custom.result = DevicePairingResultStatus::AuthenticationFailure;
        addDevice(QStringLiteral("dev-1"), {serviceUuid(0)});
        watcher()->raiseAdded(QStringLiteral("dev-1"), QStringLiteral("Relay"), pairing);
        QTRY_COMPARE_WITH_TIMEOUT(page()->DeviceList()->Count(), 1, 2000);
        clickRow(0);
        clickRow(0);
        QTest::keyClick(page()->DeviceListView(), Qt::Key_Return);
        QCOMPARE(pairing->custom.pairCalls.size(), 1);
        // Outlasts the 150 ms pairing, so the failure has been handled before the next attempt.
        QTest::qWait(300); // the pairing fails: the page stays
        QCOMPARE(opened.size(), 0);
        QCOMPARE(pairing->custom.pairCalls.size(), 1);
        // Once it has ended the user may try again.
        pairing->custom.result = DevicePairingResultStatus::Paired;
        // The delay still applies, so the second of these clicks again meets a running pairing.
        // The total of 2 below is one failed attempt plus one retry.
        clickRow(0);
        clickRow(0);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 2000);
        QTest::qWait(50);
        QCOMPARE(pairing->custom.pairCalls.size(), 2);
        QCOMPARE(opened.size(), 1);
    }

    void aDeviceThatGoesAwayWhilePairingLeavesTheList_data()
    {
        QTest::addColumn<DevicePairingResultStatus>("result");
        QTest::addColumn<bool>("opens");
        QTest::newRow("pairing fails") << DevicePairingResultStatus::Failed << false;
        QTest::newRow("pairing had finished on the relay") << DevicePairingResultStatus::Paired << true;
    }
    void aDeviceThatGoesAwayWhilePairingLeavesTheList()
    {
        QFETCH(DevicePairingResultStatus, result);
        QFETCH(bool, opens);
        auto pairing = std::make_shared<FakePairing>(true, false);
        pairing->custom.delay = std::chrono::milliseconds(100);
        pairing->custom.result = result;
        addDevice(QStringLiteral("dev-1"), {serviceUuid(0)});
        watcher()->raiseAdded(QStringLiteral("dev-1"), QStringLiteral("Relay"), pairing);
        QTRY_COMPARE_WITH_TIMEOUT(page()->DeviceList()->Count(), 1, 2000);
        MainPage *discovery = page();
        clickRow(0);
        // The row leaves at once, while the click's handler still waits for the result. The Paired
        // case must then open the device although it is no longer listed, so the handler cannot
        // look it up by row.
        watcher()->raiseRemoved(QStringLiteral("dev-1"));
        QCOMPARE(discovery->DeviceList()->Count(), 0);
        // Covers the 100 ms pairing with room to spare; the failing case has no event of its own
        // to wait for.
        QTest::qWait(250);
        QCOMPARE(opened.size(), opens ? 1 : 0);
        if (!opens)
            QCOMPARE(frame->Content(), discovery);
    }

    void thePageMayGoWhileAHandlerWaits_data()
    {
        QTest::addColumn<bool>("whilePairing");
        QTest::newRow("while a found device is opened") << false;
        QTest::newRow("while a device is paired") << true;
    }
    void thePageMayGoWhileAHandlerWaits()
    {
        QFETCH(bool, whilePairing);
        auto pairing = std::make_shared<FakePairing>(true, false);
        // Takes effect only in the pairing row; the other row is held up by leOpenDelay instead.
        pairing->custom.delay = std::chrono::milliseconds(100);
        addDevice(QStringLiteral("dev-1"), {serviceUuid(0)});
        if (whilePairing) {
            watcher()->raiseAdded(QStringLiteral("dev-1"), QStringLiteral("Relay"), pairing);
            QTRY_COMPARE_WITH_TIMEOUT(page()->DeviceList()->Count(), 1, 2000);
            clickRow(0);
        } else {
            bt->leOpenDelay = std::chrono::milliseconds(100);
            watcher()->raiseAdded(QStringLiteral("dev-1"), QStringLiteral("Relay"), pairing);
        }
        window.reset(); // the page, its list and its frame go
        // Lets the held-up opening or pairing finish after the page is gone. The handler then
        // resumes with no page, and must neither touch it nor navigate. cleanup() resets the
        // window again, which does nothing on an empty pointer.
        QTest::qWait(250);
        QCOMPARE(opened.size(), 0);
    }

    void comingBackStartsANewWatcher()
    {
        // Already paired, so the click opens the device without a pairing in between.
        auto pairing = std::make_shared<FakePairing>(false, true);
        addDevice(QStringLiteral("dev-1"), {serviceUuid(0)});
        FakeDeviceWatcher *first = watcher();
        first->raiseAdded(QStringLiteral("dev-1"), QStringLiteral("Relay"), pairing);
        QTRY_COMPARE_WITH_TIMEOUT(page()->DeviceList()->Count(), 1, 2000);
        clickRow(0);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 2000);
        // Opening the device made no further watcher; the second one below comes from the return
        // alone.
        QCOMPARE(bt->watchers.size(), 1);
        frame->GoBack();
        // Non-null means that the frame's content is a MainPage again and no longer the stub.
        QVERIFY(page());
        QCOMPARE(bt->watchers.size(), 2);
        QVERIFY(watcher() != first);
        QVERIFY(watcher()->started);
    }
};

QTEST_MAIN(TestMainPage)
#include "tst_main_page.moc"
