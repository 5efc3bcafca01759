/*
 * Sets up the main window with its back button and turns back requests into a signal that pages
 * can answer. The button and the keyboard shortcut both end in RequestBack, which reports whether
 * a handler took the request. Visibility travels the other way: a page sets it on the manager,
 * whose signal shows or hides the button.
 */
#include "Window.h"

#include "Navigation.h"

#include <QAction>
#include <QKeySequence>
#include <QToolBar>
#include <QToolButton>

namespace Quenvale {

namespace {
// Becomes null by itself when the window is destroyed, so Current() never returns a dangling
// pointer.
QPointer<Window> currentWindow;
}

SystemNavigationManager::SystemNavigationManager(Window *window) : QObject(window) {}

SystemNavigationManager *SystemNavigationManager::GetForCurrentView()
{
    return currentWindow ? currentWindow->NavigationManager() : nullptr;
}

void SystemNavigationManager::SetAppViewBackButtonVisibility(AppViewBackButtonVisibility visibility)
{
    if (m_visibility == visibility)
        return;
    m_visibility = visibility;
    Q_EMIT BackButtonVisibilityChanged(visibility);
}

bool SystemNavigationManager::RequestBack()
{
    // Lives on the stack for the length of the emit, so handlers must be connected directly and
    // set Handled before they return.
    BackRequestedEventArgs args;
    Q_EMIT BackRequested(this, &args);
    return args.Handled;
}

Window::Window() : m_navigation(new SystemNavigationManager(this)), m_backButton(new QToolButton(this))
{
    currentWindow = this;
    setWindowTitle(QStringLiteral("Quenvale"));
    resize(DefaultSize);

    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("navigationBar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    // Keeps the bar out of the main window's context menu, where it could be switched off.
    bar->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, bar);

    m_backButton->setObjectName(QStringLiteral("backButton"));
    m_backButton->setText(QStringLiteral("←"));
    // The arrow alone says nothing to a screen reader or to a user unsure what it does.
    m_backButton->setToolTip(QStringLiteral("Назад"));
    m_backButton->setAccessibleName(QStringLiteral("Назад"));
    m_backButton->setAutoRaise(true);
    QAction *backWidgetAction = bar->addWidget(m_backButton);
    // A widget in a toolbar is shown and hidden through its action. It starts hidden to match the
    // manager's initial Collapsed, which is not announced.
    backWidgetAction->setVisible(false);
    connect(m_backButton, &QToolButton::clicked, m_navigation, &SystemNavigationManager::RequestBack);
    connect(m_navigation, &SystemNavigationManager::BackButtonVisibilityChanged, this,
            [backWidgetAction](AppViewBackButtonVisibility v) {
                backWidgetAction->setVisible(v == AppViewBackButtonVisibility::Visible);
            });

    // Alt+Left asks for the same as the button.
    auto *backKey = new QAction(this);
    backKey->setShortcuts(QKeySequence::Back);
    connect(backKey, &QAction::triggered, m_navigation, &SystemNavigationManager::RequestBack);
    // Added to the window itself, so the shortcut works even while the button is hidden.
    addAction(backKey);
}

Window::~Window() = default;

Window *Window::Current()
{
    return currentWindow;
}

void Window::SetContent(Quenvale::Frame *frame)
{
    m_content = frame;
    // The main window takes ownership of the frame and deletes the one it replaces.
    setCentralWidget(frame);
}

void Window::Activate()
{
    show();
    raise();
    activateWindow();
}

} // namespace Quenvale
