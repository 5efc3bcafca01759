#include "App.h"

#include "DevicePage.h"
#include "MainPage.h"
#include "Navigation.h"
#include "UiLoader.h"
#include "Window.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

#include <stdexcept>

namespace Quenvale {

namespace {
QPointer<QTranslator> qtTranslator;
} // namespace

bool App::LoadQtTranslations()
{
    if (qtTranslator)
        return true;
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return false;
    // The application's own texts are Russian whatever the region; Qt's dialogs (the folder
    // picker, the message box's buttons) speak the same language rather than the region's.
    auto *translator = new QTranslator(application);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    qtTranslator = translator;
    return true;
}

App::App()
{
    InitializeComponent();
    // Without the translations installed Qt's dialogs stay in English; nothing else depends on them.
    LoadQtTranslations();
    connect(this, &App::Suspending, this, &App::OnSuspending);
    // A desktop session has no suspension of its own; a platform plugin that reports one gets the
    // same answer.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationSuspended) {
                SuspendingEventArgs args;
                Q_EMIT Suspending(this, args);
            }
        });
    }
    if (auto *widgets = qobject_cast<QApplication *>(QCoreApplication::instance()))
        widgets->setStyleSheet(UiLoader::StyleSheet());
    Frame::RegisterPageType<MainPage>();
    Frame::RegisterPageType<DevicePage>();
}

App::~App() = default;

void App::InitializeComponent()
{
    if (!_contentLoaded)
        _contentLoaded = true;
}

void App::OnLaunched(const LaunchActivatedEventArgs &e)
{
    Window *window = Window::Current();
    if (!window)
        window = new Window();

    Frame *rootFrame = window->Content();
    if (!rootFrame) {
        rootFrame = new Frame();
        rootFrame->AddNavigationFailed(&App::OnNavigationFailed);
        // Nothing is kept between runs, so there is nothing to restore whatever the last state was.
        (void)e.PreviousExecutionState;
        window->SetContent(rootFrame);
    }

    // A prelaunch stops with the window and frame ready but no page loaded and nothing activated;
    // a later normal launch finds them and finishes.
    if (e.PrelaunchActivated)
        return;

    // A frame that already shows a page keeps it, and the new launch arguments are not used.
    if (!rootFrame->Content())
        rootFrame->Navigate<MainPage>(e.Arguments);
    window->Activate();
}

void App::OnNavigationFailed(Frame *, NavigationFailedEventArgs &e)
{
    throw std::runtime_error((QStringLiteral("Failed to load Page ") + e.SourcePageType).toStdString());
}

void App::OnSuspending(QObject *, SuspendingEventArgs &e)
{
    // There is no state to save, so the deferral is completed as soon as it is taken.
    SuspendingDeferral *deferral = e.SuspendingOperation()->GetDeferral();
    deferral->Complete();
}

} // namespace Quenvale
