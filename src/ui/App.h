#pragma once

#include <QObject>
#include <QString>

namespace Quenvale {

class Frame;
struct NavigationFailedEventArgs;

enum class ApplicationExecutionState { NotRunning = 0, Running = 1, Suspended = 2, Terminated = 3, ClosedByUser = 4 };

struct LaunchActivatedEventArgs
{
    QString Arguments;
    bool PrelaunchActivated = false;
    ApplicationExecutionState PreviousExecutionState = ApplicationExecutionState::NotRunning;
};

// Completing it tells the system that the application is ready to be suspended.
class SuspendingDeferral
{
public:
    void Complete() { m_completed = true; }
    bool completed() const { return m_completed; }

private:
    bool m_completed = false;
};

class SuspendingOperation
{
public:
    SuspendingDeferral *GetDeferral() { return &m_deferral; }

private:
    SuspendingDeferral m_deferral;
};

class SuspendingEventArgs
{
public:
    Quenvale::SuspendingOperation *SuspendingOperation() { return &m_operation; }

private:
    Quenvale::SuspendingOperation m_operation;
};

// The application object: gives the window its frame and shows the discovery page in it.
class App : public QObject
{
    Q_OBJECT
public:
    App();
    ~App() override;

    void InitializeComponent();
    void OnLaunched(const LaunchActivatedEventArgs &e);

    // Installs Qt's own Russian texts once per process; false when they are not installed.
    static bool LoadQtTranslations();

    // Raised by a frame whose page could not be made; the error ends the navigation that asked.
    static void OnNavigationFailed(Frame *sender, NavigationFailedEventArgs &e);
    void OnSuspending(QObject *sender, SuspendingEventArgs &e);

Q_SIGNALS:
    void Suspending(QObject *sender, Quenvale::SuspendingEventArgs &e);

private:
    bool _contentLoaded = false;
};

} // namespace Quenvale
