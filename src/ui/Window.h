#pragma once

// The application's one window: a navigation frame under a bar with a back button. A desktop
// window has no system back button, so the bar's button raises the back request the pages answer.

#include "Navigation.h"

#include <QMainWindow>
#include <QPointer>
#include <QSize>

class QToolButton;

namespace Quenvale {

class Frame;

enum class AppViewBackButtonVisibility { Visible = 0, Collapsed = 1 };

struct BackRequestedEventArgs
{
    bool Handled = false;
};

class Window;

// The window's back button and its requests; pages subscribe to BackRequested.
class SystemNavigationManager : public QObject
{
    Q_OBJECT
public:
    explicit SystemNavigationManager(Window *window);

    // The manager of the current window (none while there is no window).
    static SystemNavigationManager *GetForCurrentView();

    AppViewBackButtonVisibility GetAppViewBackButtonVisibility() const { return m_visibility; }
    void SetAppViewBackButtonVisibility(AppViewBackButtonVisibility visibility);

    // What the back button and the back key do; returns whether a handler marked it handled.
    bool RequestBack();

Q_SIGNALS:
    void BackRequested(QObject *sender, Quenvale::BackRequestedEventArgs *e);
    void BackButtonVisibilityChanged(Quenvale::AppViewBackButtonVisibility visibility);

private:
    AppViewBackButtonVisibility m_visibility = AppViewBackButtonVisibility::Collapsed;
};

class Window : public QMainWindow
{
    Q_OBJECT
public:
    // Wide enough for the device page's ten tabs side by side; tall enough for both archive
    // charts, yet within a 1280 x 800 screen.
    static constexpr QSize DefaultSize{1120, 720};

    Window();
    ~Window() override;

    // The process's window, made by the application at start.
    static Window *Current();

    // The window's frame; none until the application puts one in.
    Quenvale::Frame *Content() const { return m_content; }
    void SetContent(Quenvale::Frame *frame);

    void Activate();

    SystemNavigationManager *NavigationManager() const { return m_navigation; }
    QToolButton *BackButton() const { return m_backButton; }

private:
    QPointer<Quenvale::Frame> m_content;
    SystemNavigationManager *m_navigation;
    QToolButton *m_backButton;
};

} // namespace Quenvale
