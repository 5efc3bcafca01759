/*
 * Shows one page at a time in a frame and rebuilds earlier pages from a stack of type names and
 * parameters. Navigate and GoBack both go through show, which makes the new page from a registered
 * factory, takes leave of the old one and then presents the new. Page types must be registered
 * before they are navigated to; an unknown type or a failing factory reaches the failure handlers
 * and leaves the current page in place.
 */
#include "Navigation.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include <exception>

namespace Quenvale {

namespace {
// A static inside the function is built on first use, so registering is possible even during
// static initialisation.
std::map<QString, Frame::PageFactory> &pageTypes()
{
    static std::map<QString, Frame::PageFactory> types;
    return types;
}
} // namespace

Page::Page(QWidget *parent) : QWidget(parent) {}

Page::~Page() = default;

void Page::SetDataContext(QObject *context)
{
    if (m_dataContext == context)
        return;
    m_dataContext = context;
    Q_EMIT DataContextChanged();
}

void Page::OnNavigatedTo(const NavigationEventArgs &) {}

void Page::OnNavigatedFrom(const NavigationEventArgs &) {}

void Page::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window that is minimised and restored shows the page again without it leaving the tree.
    if (!event->spontaneous() && !m_inTree) {
        m_inTree = true;
        Q_EMIT Loaded();
    }
}

void Page::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        m_inTree = false;
}

Frame::Frame(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
}

Frame::~Frame() = default;

void Frame::RegisterPageType(const QString &fullTypeName, PageFactory factory)
{
    pageTypes()[fullTypeName] = std::move(factory);
}

void Frame::AddNavigationFailed(NavigationFailedHandler handler)
{
    m_failedHandlers.append(std::move(handler));
}

Page *Frame::makePage(const QString &pageType)
{
    const auto it = pageTypes().find(pageType);
    QString why;
    if (it == pageTypes().end()) {
        why = QStringLiteral("unknown page type");
    } else {
        try {
            if (Page *page = it->second())
                return page;
            why = QStringLiteral("no page made");
        } catch (const std::exception &e) {
            why = QString::fromLocal8Bit(e.what());
        }
    }
    NavigationFailedEventArgs args{pageType, why, false};
    // Iterates over a copy, so a handler may add another one meanwhile. The handlers share one
    // args object, so later ones see what earlier ones changed.
    const auto handlers = m_failedHandlers;
    for (const auto &handler : handlers)
        handler(this, args);
    return nullptr;
}

bool Frame::Navigate(const QString &pageType, const QVariant &parameter)
{
    return show(pageType, parameter, NavigationMode::New, true);
}

void Frame::GoBack()
{
    if (m_backStack.isEmpty())
        return;
    const Entry entry = m_backStack.last();
    // The entry goes only after success; a failed return keeps it for another try. The page being
    // left is not pushed: from A to B and back, the stack ends empty.
    if (show(entry.pageType, entry.parameter, NavigationMode::Back, false))
        m_backStack.removeLast();
}

bool Frame::show(const QString &pageType, const QVariant &parameter, NavigationMode mode, bool pushCurrent)
{
    Page *page = makePage(pageType);
    if (!page)
        return false;

    const NavigationEventArgs args{parameter, pageType, mode};
    if (Page *old = m_content) {
        // The old page still has its frame here, and its type and parameter are pushed before they
        // are overwritten below.
        old->OnNavigatedFrom(args);
        if (pushCurrent)
            m_backStack.append({m_currentType, m_currentParameter});
        m_layout->removeWidget(old);
        old->hide();
        old->m_frame = nullptr;
        // The old page may be the one whose handler asked for this navigation.
        old->deleteLater();
    }
    m_content = page;
    m_currentType = pageType;
    m_currentParameter = parameter;
    page->m_frame = this;
    page->setParent(this);
    m_layout->addWidget(page);
    // Called with the frame already set but before show, so Loaded follows OnNavigatedTo.
    page->OnNavigatedTo(args);
    page->show();
    Q_EMIT Navigated(page);
    return true;
}

} // namespace Quenvale
