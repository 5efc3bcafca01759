/*
 * Checks how a Frame creates, swaps and drops pages, and how the Window's back button passes on
 * requests. The test pages write their navigation hooks and lifetimes to one file-level journal,
 * which init replaces before each test, so the event lists compared hold the full order of calls.
 * Most frames here are never put in a window, since navigation itself does not need one; only the
 * Loaded and back button tests show a window.
 */
#include "ui/Navigation.h"
#include "ui/Window.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <stdexcept>

using namespace Quenvale;

namespace {
// Events hold the order of calls, arrivals the full arguments of each OnNavigatedTo, and alive the
// number of FirstPage and SecondPage objects that exist.
struct Journal
{
    QStringList events;
    QList<NavigationEventArgs> arrivals;
    int alive = 0;
};
Journal journal;

class FirstPage : public Page
{
    Q_OBJECT
public:
    FirstPage()
    {
        ++journal.alive;
        // Loaded is recorded for this page type only, so a SecondPage leaves no such entry.
        connect(this, &Page::Loaded, this, [] { journal.events << QStringLiteral("first loaded"); });
    }
    ~FirstPage() override { --journal.alive; }
    void OnNavigatedTo(const NavigationEventArgs &e) override
    {
        journal.events << QStringLiteral("first to");
        journal.arrivals << e;
    }
    void OnNavigatedFrom(const NavigationEventArgs &) override { journal.events << QStringLiteral("first from"); }
};

class SecondPage : public Page
{
    Q_OBJECT
public:
    SecondPage() { ++journal.alive; }
    ~SecondPage() override { --journal.alive; }
    void OnNavigatedTo(const NavigationEventArgs &e) override
    {
        journal.events << QStringLiteral("second to");
        journal.arrivals << e;
    }
    void OnNavigatedFrom(const NavigationEventArgs &) override { journal.events << QStringLiteral("second from"); }
};

// Throws while being built, so the frame never receives a page object. It leaves the journal
// untouched.
class BrokenPage : public Page
{
    Q_OBJECT
public:
    BrokenPage() { throw std::runtime_error("no markup"); }
};
} // namespace

class TestNavigation : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The template form registers under the bare class name, as the SourcePageType check for
        // "FirstPage" and the "BrokenPage" row rely on.
        Frame::RegisterPageType<FirstPage>();
        Frame::RegisterPageType<SecondPage>();
        Frame::RegisterPageType<BrokenPage>();
    }
    void init() { journal = Journal{}; }

    void navigateShowsThePageWithItsParameter()
    {
        Frame frame;
        QVERIFY(frame.Navigate<FirstPage>(QStringLiteral("launch text")));
        QVERIFY(qobject_cast<FirstPage *>(frame.Content()));
        QCOMPARE(frame.Content()->Frame(), &frame);
        QCOMPARE(frame.CanGoBack(), false);
        QCOMPARE(journal.arrivals.size(), 1);
        QCOMPARE(journal.arrivals[0].Parameter.toString(), QStringLiteral("launch text"));
        QCOMPARE(journal.arrivals[0].SourcePageType, QStringLiteral("FirstPage"));
        QCOMPARE(journal.arrivals[0].Mode, NavigationMode::New);
    }

    void goingBackMakesAFreshPageOfTheEarlierType()
    {
        Frame frame;
        frame.Navigate<FirstPage>(QStringLiteral("p1"));
        // Turns null when the page is deleted, which shows that the frame does not keep the old
        // page for going back.
        QPointer<Page> first = frame.Content();
        frame.Navigate<SecondPage>(42);
        QVERIFY(frame.CanGoBack());
        QCOMPARE(frame.BackStackDepth(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 2000); // the left page goes away
        frame.GoBack();
        QVERIFY(qobject_cast<FirstPage *>(frame.Content()));
        QCOMPARE(frame.CanGoBack(), false);
        // The page being left hears of it before the new one arrives. No "first loaded" appears,
        // because this frame is never shown.
        QCOMPARE(journal.events,
                 (QStringList{"first to", "first from", "second to", "second from", "first to"}));
        // The back stack keeps the parameter, so the rebuilt page gets the same "p1" as the first
        // one.
        QCOMPARE(journal.arrivals.last().Parameter.toString(), QStringLiteral("p1"));
        QCOMPARE(journal.arrivals.last().Mode, NavigationMode::Back);
        // Three pages were made and two were left. Deletion may wait for the event loop, hence the
        // polling.
        QTRY_COMPARE_WITH_TIMEOUT(journal.alive, 1, 2000);
    }

    // Covers a frame with no page and a frame with its first page, where the same object must
    // stay.
    void goBackWithEmptyStackDoesNothing()
    {
        Frame frame;
        frame.GoBack();
        QVERIFY(!frame.Content());
        frame.Navigate<FirstPage>();
        Page *only = frame.Content();
        frame.GoBack();
        QCOMPARE(frame.Content(), only);
    }

    // One type fails in its constructor, the other is not registered. Both must end alike: false
    // is returned, the handler runs once, and the shown page and the empty back stack stay as they
    // were.
    void failedNavigation_data()
    {
        QTest::addColumn<QString>("pageType");
        QTest::newRow("constructor throws") << QStringLiteral("BrokenPage");
        QTest::newRow("unknown type") << QStringLiteral("Quenvale::NoSuchPage");
    }
    void failedNavigation()
    {
        QFETCH(QString, pageType);
        Frame frame;
        frame.Navigate<FirstPage>();
        Page *shown = frame.Content();
        QStringList failed;
        frame.AddNavigationFailed([&](Frame *sender, NavigationFailedEventArgs &e) {
            QCOMPARE(sender, &frame);
            failed << e.SourcePageType;
        });
        QVERIFY(!frame.Navigate(pageType));
        QCOMPARE(failed, QStringList{pageType});
        QCOMPARE(frame.Content(), shown);
        QCOMPARE(frame.CanGoBack(), false);
    }

    // An exception thrown by the handler passes out through Navigate to the caller. Its text
    // differs from the constructor's "no markup", so the comparison shows which of the two came
    // out.
    void aThrowingFailureHandlerEndsTheNavigationCall()
    {
        Frame frame;
        frame.AddNavigationFailed([](Frame *, NavigationFailedEventArgs &e) {
            throw std::runtime_error(("Failed to load Page " + e.SourcePageType).toStdString());
        });
        try {
            frame.Navigate<BrokenPage>();
            QFAIL("no error");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Failed to load Page BrokenPage"));
        }
        QVERIFY(!frame.Content());
    }

    void loadedFollowsNavigatedToOnceShown()
    {
        Window window;
        auto *frame = new Frame();
        window.SetContent(frame);
        frame->Navigate<FirstPage>();
        // OnNavigatedTo has run by the time Navigate returns, while Loaded waits until the window
        // is shown.
        QCOMPARE(journal.events, QStringList{"first to"});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(journal.events, (QStringList{"first to", "first loaded"}));
    }

    void backButtonFollowsItsVisibilityAndAsks()
    {
        Window window;
        // Must come first: isVisible is false for any child of a hidden window, whatever its own
        // setting.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        SystemNavigationManager *navigation = SystemNavigationManager::GetForCurrentView();
        QCOMPARE(navigation, window.NavigationManager());
        QVERIFY(!window.BackButton()->isVisible());
        navigation->SetAppViewBackButtonVisibility(AppViewBackButtonVisibility::Visible);
        QTRY_VERIFY_WITH_TIMEOUT(window.BackButton()->isVisible(), 2000);
        QCOMPARE(window.BackButton()->toolTip(), QStringLiteral("Назад"));
        QCOMPARE(window.BackButton()->accessibleName(), QStringLiteral("Назад"));

        int requests = 0;
        // Counts requests from both routes: the click brings the count to 1 and Alt+Left to 2.
        // Each request must arrive with Handled still false.
        connect(navigation, &SystemNavigationManager::BackRequested, this, [&](QObject *, BackRequestedEventArgs *e) {
            ++requests;
            QCOMPARE(e->Handled, false);
        });
        QTest::mouseClick(window.BackButton(), Qt::LeftButton);
        QCOMPARE(requests, 1);
        QTest::keyClick(&window, Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(requests, 2);

        navigation->SetAppViewBackButtonVisibility(AppViewBackButtonVisibility::Collapsed);
        QTRY_VERIFY_WITH_TIMEOUT(!window.BackButton()->isVisible(), 2000);
    }
};

// As the pages and the test class use Q_OBJECT in a .cpp file, the .moc include must stay below
// them.
QTEST_MAIN(TestNavigation)
#include "tst_navigation.moc"
