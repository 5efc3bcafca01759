#include "ui/controls/SubtleTextBox.h"
#include "ui/UiLoader.h"

#include <QApplication>
#include <QScopeGuard>

#include <QImage>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtTest>

using namespace Quenvale::Controls;
using Quenvale::Platform::DispatcherTimer;

// The box's 2 s timer and 500 ms fades are driven by hand here: a tick is emitted on the timer
// and a fade is moved along its own clock, so no test depends on how fast the machine is.

namespace {

DispatcherTimer *timerOf(SubtleTextBox *box)
{
    return box->findChild<DispatcherTimer *>(QStringLiteral("suggestTimer"), Qt::FindDirectChildrenOnly);
}

QVariantAnimation *fadeOf(SubtleTextBox *box)
{
    return box->findChild<QVariantAnimation *>(QStringLiteral("fade"), Qt::FindDirectChildrenOnly);
}

// The timer's interval has passed.
void tick(SubtleTextBox *box)
{
    Q_EMIT timerOf(box)->Tick();
}

// The fade under way has run its 500 ms.
void finishFade(SubtleTextBox *box)
{
    QVariantAnimation *fade = fadeOf(box);
    fade->setCurrentTime(fade->duration());
}

// A window holding a box and a second widget that can take the focus.
struct Window
{
    QWidget window;
    SubtleTextBox *box;
    QLineEdit *other;

    Window(double lowOpacity = 0.0)
    {
        auto *layout = new QVBoxLayout(&window);
        box = new SubtleTextBox;
        box->SetLowOpacity(lowOpacity);
        box->setText(QStringLiteral("230"));
        other = new QLineEdit;
        layout->addWidget(box);
        layout->addWidget(other);
        // The box would otherwise take the focus when the window becomes active.
        other->setFocus();
    }
    // Shown (the box is loaded at once); active too where a test moves the focus.
    void show(bool active = false)
    {
        window.show();
        if (active) {
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
        }
    }
    void focusBox()
    {
        box->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(box->hasFocus(), 5000);
    }
    void focusOther()
    {
        other->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(other->hasFocus(), 5000);
    }
};

using Fade = QPair<double, double>;

QList<Fade> fades(const QSignalSpy &spy)
{
    QList<Fade> list;
    for (const QList<QVariant> &args : spy)
        list.append({args.at(0).toDouble(), args.at(1).toDouble()});
    return list;
}

} // namespace

class TestSubtleTextBox : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The look the user gets: the application's own style sheet is applied to every widget.
        const QString style = Quenvale::UiLoader::StyleSheet();
        QVERIFY(!style.isEmpty());
        qApp->setStyleSheet(style);
    }

    void constructed()
    {
        SubtleTextBox box;
        QCOMPARE(box.LowOpacity(), 0.0);
        QVERIFY(!box.IsInTextBlockMode());
        // A 2 s timer, not started; linear fades of 500 ms.
        QVERIFY(timerOf(&box));
        QCOMPARE(timerOf(&box)->Interval(), std::chrono::milliseconds(2000));
        QVERIFY(!box.IsTimerActive());
        QCOMPARE(fadeOf(&box)->duration(), 500);
        QCOMPARE(fadeOf(&box)->easingCurve().type(), QEasingCurve::Linear);
        QVERIFY(!box.IsFading());
    }

    void loadFadesOutOverHalfASecond_data()
    {
        QTest::addColumn<QVariant>("markup");   // LowOpacity as the markup sets it; none: the default
        QTest::addColumn<double>("low");
        QTest::newRow("default") << QVariant() << 0.0;
        QTest::newRow("0.3 from the markup") << QVariant(0.3) << 0.3;
    }
    void loadFadesOutOverHalfASecond()
    {
        QFETCH(QVariant, markup);
        QFETCH(double, low);
        Window w;
        if (markup.isValid())
            QVERIFY(w.box->setProperty("LowOpacity", markup));
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        w.show();
        QCOMPARE(fades(spy), (QList<Fade>{{1.0, low}}));
        QVERIFY(w.box->IsInTextBlockMode());
        QVERIFY(w.box->IsFading());
        QCOMPARE(w.box->BorderOpacity(), 1.0);

        // Half way through, half way down; border and background together.
        fadeOf(w.box)->setCurrentTime(250);
        QCOMPARE(w.box->BorderOpacity(), (1.0 + low) / 2);
        QCOMPARE(w.box->BackgroundOpacity(), (1.0 + low) / 2);
        QVERIFY(w.box->IsFading());
        finishFade(w.box);
        QVERIFY(!w.box->IsFading());
        QCOMPARE(w.box->BorderOpacity(), low);
        QCOMPARE(w.box->BackgroundOpacity(), low);
        QCOMPARE(spy.count(), 1);
    }

    void bothLooksShowOnScreen_data()
    {
        QTest::addColumn<double>("low");
        QTest::addColumn<QColor>("border");       // invalid: the box's own default
        QTest::addColumn<QColor>("background");
        QTest::addColumn<bool>("appSheet");      // false: no style sheet at all
        QTest::newRow("default colours, faded away") << 0.0 << QColor() << QColor() << true;
        QTest::newRow("blue on green, faded to 30 %") << 0.3 << QColor(Qt::blue) << QColor(Qt::green) << true;
        QTest::newRow("without any style sheet") << 0.3 << QColor(Qt::blue) << QColor(Qt::green) << false;
    }
    void bothLooksShowOnScreen()
    {
        // What the user sees: the box as painted into its window.
        QFETCH(double, low);
        QFETCH(QColor, border);
        QFETCH(QColor, background);
        QFETCH(bool, appSheet);
        const QString sheet = qApp->styleSheet();
        const auto restore = qScopeGuard([sheet] { qApp->setStyleSheet(sheet); });
        if (!appSheet)
            qApp->setStyleSheet(QString());
        Window w(low);
        if (border.isValid())
            w.box->SetBorderColor(border);
        if (background.isValid())
            w.box->SetBackgroundColor(background);
        const QColor borderColor = w.box->BorderColor();
        const QColor backgroundColor = w.box->BackgroundColor();
        w.box->setText(QStringLiteral("8888"));
        w.window.resize(240, 90);
        w.show();
        auto onScreen = [&w] { return w.window.grab(w.box->geometry()).toImage(); };
        const QColor behind = w.window.grab(QRect(0, 0, 2, 2)).toImage().pixelColor(0, 0);
        QVERIFY(borderColor != behind && backgroundColor != behind);

        const QImage full = onScreen();   // the load fade starts from the full look
        finishFade(w.box);
        const QImage faded = onScreen();

        const QPoint edge(0, full.height() / 2);
        const QPoint inside(full.width() - 4, full.height() / 2);   // background, right of the text
        auto near = [](QColor actual, QColor expected) {
            return std::abs(actual.red() - expected.red()) <= 2 && std::abs(actual.green() - expected.green()) <= 2
                   && std::abs(actual.blue() - expected.blue()) <= 2;
        };
        // c at the faded opacity over `under`.
        auto over = [low](QColor c, QColor under) {
            return QColor::fromRgbF(float(under.redF() + (c.redF() - under.redF()) * low),
                                    float(under.greenF() + (c.greenF() - under.greenF()) * low),
                                    float(under.blueF() + (c.blueF() - under.blueF()) * low));
        };
        QVERIFY2(near(full.pixelColor(edge), borderColor), qPrintable(full.pixelColor(edge).name()));
        QVERIFY2(near(full.pixelColor(inside), backgroundColor), qPrintable(full.pixelColor(inside).name()));
        // The border lies over the background, both faded, over the window.
        const QColor fadedBackground = over(backgroundColor, behind);
        QVERIFY2(near(faded.pixelColor(inside), fadedBackground), qPrintable(faded.pixelColor(inside).name()));
        QVERIFY2(near(faded.pixelColor(edge), over(borderColor, fadedBackground)), qPrintable(faded.pixelColor(edge).name()));

        // The text stays: dark pixels in both looks.
        auto textPixels = [](const QImage &image) {
            int n = 0;
            for (int y = 2; y < image.height() - 2; ++y)
                for (int x = 2; x < image.width() / 2; ++x)
                    n += image.pixelColor(x, y).lightness() < 100;
            return n;
        };
        QVERIFY(textPixels(full) > 10);
        QVERIFY(textPixels(faded) > 10);
        QCOMPARE(w.box->text(), QStringLiteral("8888"));
        QCOMPARE(w.box->windowOpacity(), 1.0);
    }

    void suggestInputShowsUntilTheTimerTicks()
    {
        Window w;
        w.show();
        finishFade(w.box);
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        w.box->SuggestInput();
        QCOMPARE(fades(spy), (QList<Fade>{{0.0, 1.0}}));
        QVERIFY(!w.box->IsInTextBlockMode());
        QVERIFY(w.box->IsTimerActive());
        QCOMPARE(timerOf(w.box)->Interval(), std::chrono::milliseconds(2000));
        finishFade(w.box);
        QCOMPARE(w.box->BorderOpacity(), 1.0);
        QCOMPARE(w.box->BackgroundOpacity(), 1.0);

        tick(w.box);
        QCOMPARE(fades(spy), (QList<Fade>{{0.0, 1.0}, {1.0, 0.0}}));
        QVERIFY(w.box->IsInTextBlockMode());
        QVERIFY(!w.box->IsTimerActive());
        finishFade(w.box);
        QCOMPARE(w.box->BorderOpacity(), 0.0);
    }

    void suggestInputInFullLookStartsTheTimerAgain()
    {
        // Every call starts the timer, so the box stays shown 2 s after the last one.
        Window w;
        w.show();
        w.box->SuggestInput();
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        timerOf(w.box)->Stop();
        w.box->SuggestInput();   // already in the full look: no fade, only the timer
        QVERIFY(w.box->IsTimerActive());
        QCOMPARE(spy.count(), 0);
        tick(w.box);
        QCOMPARE(fades(spy), (QList<Fade>{{1.0, 0.0}}));
    }

    void theRealTimerTicks()
    {
        // The one test that waits: the box fades out by its own timer, not by a hand-made tick.
        Window w;
        w.show();
        w.box->SuggestInput();
        QTRY_VERIFY_WITH_TIMEOUT(w.box->IsInTextBlockMode(), 30000);
        QVERIFY(!w.box->IsTimerActive());
    }

    void suggestInputWhileFocusedStillFadesOut()
    {
        Window w;
        w.show(true);
        w.focusBox();
        QVERIFY(!w.box->IsInTextBlockMode());
        w.box->SuggestInput();
        QVERIFY(w.box->IsTimerActive());
        tick(w.box);
        QVERIFY(w.box->IsInTextBlockMode());
        QVERIFY(w.box->hasFocus());
    }

    void focusStopsTheTimerAndLosingItFadesOut()
    {
        Window w;
        w.show(true);
        w.box->SuggestInput();
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        w.focusBox();
        QVERIFY(!w.box->IsTimerActive());   // so no fade-out follows while it keeps the focus
        QCOMPARE(spy.count(), 0);           // already in the full look
        w.focusOther();
        QCOMPARE(fades(spy), (QList<Fade>{{1.0, 0.0}}));
        QVERIFY(w.box->IsInTextBlockMode());
    }

    void losingFocusLeavesTheTimerRunning()
    {
        Window w;
        w.show(true);
        w.focusBox();
        w.box->SuggestInput();
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        w.focusOther();
        QCOMPARE(fades(spy), (QList<Fade>{{1.0, 0.0}}));
        QVERIFY(w.box->IsTimerActive());
        // Its tick finds the box faded and only stops.
        tick(w.box);
        QVERIFY(!w.box->IsTimerActive());
        QCOMPARE(spy.count(), 1);
    }

    void anotherWindowInFrontKeepsTheLook()
    {
        // Focus that leaves with the window's activation was never lost within the window.
        Window w;
        w.show(true);
        w.focusBox();
        w.box->SuggestInput();
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(w.box, &away);
        QFocusEvent back(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(w.box, &back);
        QCOMPARE(spy.count(), 0);
        QVERIFY(!w.box->IsInTextBlockMode());
        QVERIFY(w.box->IsTimerActive());   // the suggestion still runs out

        // A box that gets the focus as its window becomes active is focused like any other.
        tick(w.box);
        spy.clear();
        QCoreApplication::sendEvent(w.box, &back);
        QCOMPARE(fades(spy), (QList<Fade>{{0.0, 1.0}}));
        // And losing it within the window still fades it out.
        QFocusEvent tabbedAway(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(w.box, &tabbedAway);
        QCOMPARE(fades(spy), (QList<Fade>{{0.0, 1.0}, {1.0, 0.0}}));
    }

    void focusFadesIn()
    {
        Window w;
        w.show(true);
        finishFade(w.box);
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        w.focusBox();
        QCOMPARE(fades(spy), (QList<Fade>{{0.0, 1.0}}));
        QVERIFY(!w.box->IsInTextBlockMode());
        finishFade(w.box);
        QCOMPARE(w.box->BorderOpacity(), 1.0);
    }

    void styleCallsAreIdempotent()
    {
        Window w;
        w.show();
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        w.box->ApplyTextBlockStyle();   // already faded
        QCOMPARE(spy.count(), 0);
        w.box->ApplyTextBoxStyle();
        w.box->ApplyTextBoxStyle();
        QCOMPARE(fades(spy), (QList<Fade>{{0.0, 1.0}}));
        w.box->ApplyTextBlockStyle();
        w.box->ApplyTextBlockStyle();
        QCOMPARE(fades(spy), (QList<Fade>{{0.0, 1.0}, {1.0, 0.0}}));
        QVERIFY(!w.box->IsTimerActive());
    }

    void loadedAgainKeepsFullOpacityWithoutFade()
    {
        Window w;
        w.show();
        finishFade(w.box);
        QCOMPARE(w.box->BorderOpacity(), 0.0);

        // Taken out and put back: fresh border and background at full opacity, no fade.
        auto *elsewhere = new QWidget;
        auto *inner = new QVBoxLayout(elsewhere);
        w.window.layout()->addWidget(elsewhere);
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        inner->addWidget(w.box);
        elsewhere->show();
        QTRY_VERIFY_WITH_TIMEOUT(w.box->isVisible(), 5000);
        QCOMPARE(spy.count(), 0);
        QVERIFY(w.box->IsInTextBlockMode());
        QCOMPARE(w.box->BorderOpacity(), 1.0);
        QCOMPARE(w.box->BackgroundOpacity(), 1.0);
        // Until the next fade in and out.
        w.box->ApplyTextBoxStyle();
        w.box->ApplyTextBlockStyle();
        finishFade(w.box);
        QCOMPARE(w.box->BorderOpacity(), 0.0);
    }

    void showingATabAgainIsNoNewLoad()
    {
        Window w;
        w.show();
        finishFade(w.box);
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        w.box->hide();
        w.box->show();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(w.box->BorderOpacity(), 0.0);
    }

    void fadeGivesItsStartExplicitly()
    {
        // A fade that starts while another runs begins at its own From value.
        Window w;
        w.show();
        fadeOf(w.box)->setCurrentTime(100);   // the load fade is under way
        QVERIFY(w.box->IsFading());
        QCOMPARE(w.box->BorderOpacity(), 0.8);
        w.box->ApplyTextBoxStyle();
        QCOMPARE(w.box->BorderOpacity(), 0.0);
        QCOMPARE(fadeOf(w.box)->currentTime(), 0);
        fadeOf(w.box)->setCurrentTime(250);
        QCOMPARE(w.box->BorderOpacity(), 0.5);
        finishFade(w.box);
        QCOMPARE(w.box->BorderOpacity(), 1.0);
    }
};

QTEST_MAIN(TestSubtleTextBox)
#include "tst_subtle_text_box.moc"
