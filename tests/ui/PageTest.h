#pragma once

// What the page tests start from: a window whose content is a navigation frame, and the failures
// of fire-and-forget work, which must stay none. DevicePageTest adds the relay on the in-memory
// backend and what every test of the device page does with it.

#include "support/RelayFixture.h"

#include "platform/FireAndForget.h"
#include "ui/DevicePage.h"
#include "ui/Navigation.h"
#include "ui/Window.h"
#include "view_model/SensorsViewModel.h"

#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QTabWidget>
#include <QTest>

#include <memory>

namespace Quenvale::Testing {

class PageTest : public QObject
{
protected:
    std::unique_ptr<Window> window;
    Frame *frame = nullptr;
    QStringList escaped;

    // From initTestCase: every failure of fire-and-forget work is kept, to be none at cleanup.
    void catchEscapes()
    {
        Platform::setEscapeReporter([this](const QString &what, const QString &error) { escaped << what + ": " + error; });
    }
    // From init: a new window whose content is a new frame, not shown yet.
    void newWindow()
    {
        escaped.clear();
        window = std::make_unique<Window>();
        frame = new Frame();
        window->SetContent(frame);
    }
    void showWindow()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
};

class DevicePageTest : public PageTest
{
protected:
    std::unique_ptr<RelayFixture> relay;

    DevicePage *page() const { return qobject_cast<DevicePage *>(frame->Content()); }
    Code::SensorsViewModel *vm() const { return page()->ViewModel(); }
    template <typename T>
    T *find(const QString &name) const
    {
        T *element = page()->findChild<T *>(name);
        if (!element)
            qWarning("no element %s", qPrintable(name));
        return element;
    }
    template <typename T>
    T *find(const char *name) const
    {
        return find<T>(QLatin1String(name));
    }
    void selectTab(const char *name) const
    {
        auto *pivot = find<QTabWidget>("devicePivot");
        pivot->setCurrentWidget(find<QWidget>(name));
    }
    // Opens the device page on a relay whose services have been found.
    void open(bool withServices = true)
    {
        QVERIFY(frame->Navigate<DevicePage>(QVariant::fromValue(relay->info)));
        if (withServices)
            QVERIFY(relay->reportServices());
    }
    // The relay answers the page's reads (of a motor controller too), so that the write buttons come on.
    void answerReads(bool motor = false) const
    {
        relay->notifyData(message(2, {230, 190, 250, 5, 1, 15}, QByteArray::fromHex("0a016450")));
        relay->notifyData(message(6, {1, 2, 3, 4, 5, 6, 7}));
        if (motor) {
            relay->notifyData(message(16, {100, 20, 30}));
            relay->notifyData(message(18, {8, 9, 10}));
        }
    }

    // From initTestCase.
    void setUpDevicePageCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Frame::RegisterPageType<DevicePage>();
        catchEscapes();
    }
    // From init: a new relay and a shown window, the page not opened yet.
    void setUpDevicePage()
    {
        relay = std::make_unique<RelayFixture>();
        newWindow();
        showWindow();
    }
    // From cleanup, before the escapes are looked at. What the test started runs out before the
    // next begins: nothing is left waiting on a timer when the process exits.
    void closeDevicePage()
    {
        window.reset();
        relay.reset();
        QTRY_COMPARE_WITH_TIMEOUT(Platform::runningFireAndForget(), 0, 5000);
    }
};

} // namespace Quenvale::Testing
