/*
 * Calls the application's launch and suspension entry points directly and checks what the current
 * window, its frame and the shown page then hold. Before each test a new App is made on fake
 * Bluetooth and shell backends, so no test inherits another's window or watchers. The window is
 * reached through Window::Current(), and is deleted before the App afterwards. Failures of
 * fire-and-forget work collect in one list, which has to be empty when a test ends.
 */
#include "ui/App.h"
#include "ui/DevicePage.h"
#include "ui/MainPage.h"
#include "ui/Navigation.h"
#include "ui/Window.h"

#include "fakes/FakeBluetooth.h"
#include "fakes/FakeShell.h"
#include "platform/FireAndForget.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <stdexcept>

using namespace Quenvale;

namespace {
// Registered like an ordinary page but throws from its constructor, so navigation finds the type
// and fails while making it.
class UnmakeablePage : public Page
{
    Q_OBJECT
public:
    UnmakeablePage() { throw std::runtime_error("markup missing"); }
};
} // namespace

class TestApp : public QObject
{
    Q_OBJECT
    std::shared_ptr<Fakes::FakeBluetoothBackend> bt;
    std::unique_ptr<App> app;
    // One "what: error" entry for each reported failure since init.
    QStringList escaped;

private Q_SLOTS:
    void initTestCase()
    {
        Platform::setEscapeReporter([this](const QString &what, const QString &error) { escaped << what + ": " + error; });
    }
    void init()
    {
        bt = Fakes::installFakeBluetooth();
        Fakes::installFakeShell();
        app = std::make_unique<App>();
        // Cleared last, so the list covers what is reported from here until cleanup.
        escaped.clear();
    }
    void cleanup()
    {
        delete Window::Current();
        app.reset();
        // A mismatch here fails the test that has just run and prints the collected messages.
        QCOMPARE(escaped, QStringList());
    }

    void qtsOwnTextsAreRussianWhateverTheRegion_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("Russian") << "ru_RU";
        QTest::newRow("English") << "en_US";
        QTest::newRow("C") << "C";
    }
    void qtsOwnTextsAreRussianWhateverTheRegion()
    {
        QFETCH(QString, locale);
        // The capture copies the default locale before the next line changes it, and the guard
        // puts it back even when a check returns early.
        const auto restore = qScopeGuard([previous = QLocale()] { QLocale::setDefault(previous); });
        QLocale::setDefault(QLocale(locale));
        QVERIFY(App::LoadQtTranslations());
        // The message box's button and the folder picker's texts.
        for (const auto &[context, text] : {std::pair{"QPlatformTheme", "Close"}, {"QPlatformTheme", "Cancel"},
                                            {"QFileDialog", "Look in:"}, {"QFileDialog", "&Choose"}}) {
            // translate() hands back the source text when it finds no translation, so "Close"
            // coming back as "Close" means a missing one. The Cyrillic check then rejects a
            // translation into another language.
            const QString translated = QCoreApplication::translate(context, text);
            QVERIFY2(!translated.isEmpty() && translated != QLatin1String(text), text);
            QVERIFY2(translated.contains(QRegularExpression(QStringLiteral("[а-яА-Я]"))), qPrintable(translated));
        }
    }

    void launchShowsTheDiscoveryPage()
    {
        app->OnLaunched(LaunchActivatedEventArgs{QStringLiteral("--some arguments"), false, ApplicationExecutionState::NotRunning});
        Window *window = Window::Current();
        QVERIFY(window);
        QVERIFY(window->Content());
        // The window's content is the frame, and the frame's content is the page.
        QVERIFY(qobject_cast<MainPage *>(window->Content()->Content()));
        QCOMPARE(window->Content()->CurrentSourcePageType(), QStringLiteral("Quenvale::MainPage"));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(bt->lastWatcher() && bt->lastWatcher()->started);
    }

    void preLaunchPutsAnEmptyFrameAndTheNextLaunchShowsTheFirstPage()
    {
        app->OnLaunched(LaunchActivatedEventArgs{QString(), true, ApplicationExecutionState::NotRunning});
        Window *window = Window::Current();
        QVERIFY(window->Content());
        QVERIFY(!window->Content()->Content());
        QVERIFY(!window->isVisible());
        Frame *frame = window->Content();

        // The previous state is Running, yet the first page must still appear: the frame left by
        // the prelaunch is reused, and it is empty.
        app->OnLaunched(LaunchActivatedEventArgs{QString(), false, ApplicationExecutionState::Running});
        QCOMPARE(window->Content(), frame); // the same frame
        QVERIFY(qobject_cast<MainPage *>(frame->Content()));
        QVERIFY(window->isVisible());
    }

    void aLaunchWhileRunningOnlyActivates()
    {
        app->OnLaunched(LaunchActivatedEventArgs{});
        Frame *frame = Window::Current()->Content();
        Page *shown = frame->Content();
        // A second discovery page would show up as a new page pointer, a back entry or another
        // watcher, so all three are compared.
        const int watchers = int(bt->watchers.size());
        app->OnLaunched(LaunchActivatedEventArgs{QString(), false, ApplicationExecutionState::Running});
        QCOMPARE(Window::Current()->Content(), frame);
        QCOMPARE(frame->Content(), shown);
        QCOMPARE(frame->CanGoBack(), false);
        QCOMPARE(int(bt->watchers.size()), watchers);
    }

    void aLaunchAfterTerminationStartsAfresh()
    {
        app->OnLaunched(LaunchActivatedEventArgs{QString(), false, ApplicationExecutionState::Terminated});
        QVERIFY(qobject_cast<MainPage *>(Window::Current()->Content()->Content()));
        QCOMPARE(Window::Current()->Content()->CanGoBack(), false);
    }

    void aPageThatCannotBeMadeFailsWithItsTypeName()
    {
        Frame::RegisterPageType<UnmakeablePage>();
        app->OnLaunched(LaunchActivatedEventArgs{});
        Frame *frame = Window::Current()->Content();
        try {
            // QFAIL returns from the test, so the catch below sees only what the navigation threw.
            frame->Navigate<UnmakeablePage>();
            QFAIL("the navigation did not fail");
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Failed to load Page UnmakeablePage"));
        }
        try {
            // This name was never registered, so here the lookup fails, not a constructor; the
            // message has the same form.
            frame->Navigate(QStringLiteral("Quenvale::NoSuchPage"));
            QFAIL("the navigation did not fail");
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Failed to load Page Quenvale::NoSuchPage"));
        }
        QVERIFY(qobject_cast<MainPage *>(frame->Content())); // still on the first page
    }

    void theDevicePageTypeIsKnownByItsFullName()
    {
        app->OnLaunched(LaunchActivatedEventArgs{});
        Frame *frame = Window::Current()->Content();
        // Nothing in this test registers DevicePage, so the name resolves only if the application
        // has done so itself.
        QVERIFY(frame->Navigate(QStringLiteral("Quenvale::DevicePage")));
        QVERIFY(qobject_cast<DevicePage *>(frame->Content()));
    }

    void suspensionCompletesItsDeferral()
    {
        SuspendingEventArgs args;
        // No event loop runs between the signal and the check, so the deferral must be completed
        // during the emit. No launch is needed for this.
        Q_EMIT app->Suspending(app.get(), args);
        QVERIFY(args.SuspendingOperation()->GetDeferral()->completed());
    }
};

QTEST_MAIN(TestApp)
#include "tst_app.moc"
