#pragma once

// The window's navigation frame and the pages it shows. A frame shows one page at a time and keeps
// a back stack of (page type, parameter) entries; going back makes a fresh page of the earlier type,
// as each page is made by the navigation that shows it.

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <map>

class QVBoxLayout;

namespace Quenvale {

class Frame;

enum class NavigationMode { New = 0, Back = 1, Forward = 2, Refresh = 3 };

struct NavigationEventArgs
{
    QVariant Parameter;
    QString SourcePageType; // the full type name of the page navigated to
    NavigationMode Mode = NavigationMode::New;
};

struct NavigationFailedEventArgs
{
    QString SourcePageType; // the full type name of the page that could not be made
    QString Exception;      // what its making reported
    bool Handled = false;
};

// Base of the pages a frame shows.
class Page : public QWidget
{
    Q_OBJECT
public:
    explicit Page(QWidget *parent = nullptr);
    ~Page() override;

    // The frame that shows this page; none before the page is shown or after it was left.
    Quenvale::Frame *Frame() const { return m_frame; }

    // What the markup's bindings read; the page does not own it.
    QObject *DataContext() const { return m_dataContext; }
    void SetDataContext(QObject *context);

    virtual void OnNavigatedTo(const NavigationEventArgs &e);
    virtual void OnNavigatedFrom(const NavigationEventArgs &e);

Q_SIGNALS:
    // Each time the page enters the shown window (after OnNavigatedTo).
    void Loaded();
    void DataContextChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    friend class Frame;
    QPointer<Quenvale::Frame> m_frame;
    QPointer<QObject> m_dataContext;
    bool m_inTree = false;
};

class Frame : public QWidget
{
    Q_OBJECT
public:
    using PageFactory = std::function<Page *()>;
    using NavigationFailedHandler = std::function<void(Frame *sender, NavigationFailedEventArgs &e)>;

    explicit Frame(QWidget *parent = nullptr);
    ~Frame() override;

    // Page types are known by the full name of their class.
    static void RegisterPageType(const QString &fullTypeName, PageFactory factory);
    template <typename T>
    static void RegisterPageType()
    {
        RegisterPageType(QString::fromLatin1(T::staticMetaObject.className()), [] { return new T(); });
    }

    // Makes a page of the type and shows it; false (after NavigationFailed) when it cannot be made.
    bool Navigate(const QString &pageType, const QVariant &parameter = QVariant());
    template <typename T>
    bool Navigate(const QVariant &parameter = QVariant())
    {
        return Navigate(QString::fromLatin1(T::staticMetaObject.className()), parameter);
    }

    bool CanGoBack() const { return !m_backStack.isEmpty(); }
    void GoBack();
    int BackStackDepth() const { return int(m_backStack.size()); }

    // The page shown, none before the first navigation.
    Page *Content() const { return m_content; }
    QString CurrentSourcePageType() const { return m_currentType; }

    // Handlers run in the order added; a handler may throw, which ends the navigation call.
    void AddNavigationFailed(NavigationFailedHandler handler);

Q_SIGNALS:
    void Navigated(Quenvale::Page *page);

private:
    struct Entry
    {
        QString pageType;
        QVariant parameter;
    };
    Page *makePage(const QString &pageType);
    bool show(const QString &pageType, const QVariant &parameter, NavigationMode mode, bool pushCurrent);

    QVBoxLayout *m_layout;
    QPointer<Page> m_content;
    QString m_currentType;
    QVariant m_currentParameter;
    QList<Entry> m_backStack;
    QList<NavigationFailedHandler> m_failedHandlers;
};

} // namespace Quenvale
