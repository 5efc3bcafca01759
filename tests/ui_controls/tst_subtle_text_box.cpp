#include "ui/controls/SubtleTextBox.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using namespace Quenvale::Controls;

namespace {

// A shown window holding a box and a second widget that can take the focus.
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
    void show()
    {
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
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
    void constants()
    {
        QCOMPARE(SubtleTextBox::HighOpacity, 1.0);
        QCOMPARE(SubtleTextBox::Duration, 500);
        QCOMPARE(SubtleTextBox::TimerInterval, 2000);
        SubtleTextBox box;
        QCOMPARE(box.LowOpacity(), 0.0);
        QVERIFY(!box.IsInTextBlockMode());
        QVERIFY(!box.IsTimerActive());
    }

    void loadFadesOutOverHalfASecond()
    {
        Window w;
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        QElapsedTimer clock;
        clock.start();
        w.show();
        QCOMPARE(fades(spy), (QList<Fade>{{1.0, 0.0}}));
        QVERIFY(w.box->IsInTextBlockMode());
        QVERIFY(w.box->IsFading());
        QTRY_VERIFY_WITH_TIMEOUT(!w.box->IsFading(), 2000);
        QVERIFY(clock.elapsed() >= SubtleTextBox::Duration - 50);
        QCOMPARE(w.box->BorderOpacity(), 0.0);
        QCOMPARE(w.box->BackgroundOpacity(), 0.0);
        // Only the border and background fade; the text stays.
        QCOMPARE(w.box->text(), QStringLiteral("230"));
        QCOMPARE(w.box->windowOpacity(), 1.0);
    }

    void lowOpacityFromMarkup()
    {
        Window w;
        w.box->setProperty("LowOpacity", 0.3);
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(!w.box->IsFading(), 2000);
        QCOMPARE(w.box->BorderOpacity(), 0.3);
        QCOMPARE(w.box->BackgroundOpacity(), 0.3);
    }

    void suggestInputShowsForTwoSeconds()
    {
        Window w;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(!w.box->IsFading(), 2000);
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        QElapsedTimer clock;
        clock.start();
        w.box->SuggestInput();
        QCOMPARE(fades(spy), (QList<Fade>{{0.0, 1.0}}));
        QVERIFY(!w.box->IsInTextBlockMode());
        QVERIFY(w.box->IsTimerActive());
        QTRY_VERIFY_WITH_TIMEOUT(!w.box->IsFading(), 2000);
        QCOMPARE(w.box->BorderOpacity(), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 4000);
        QVERIFY(clock.elapsed() >= SubtleTextBox::TimerInterval * 95 / 100 - 20);
        QCOMPARE(fades(spy).last(), Fade(1.0, 0.0));
        QVERIFY(w.box->IsInTextBlockMode());
        QVERIFY(!w.box->IsTimerActive());
    }

    void suggestInputRestartsTheTimer()
    {
        Window w;
        w.show();
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        QElapsedTimer clock;
        clock.start();
        w.box->SuggestInput();
        QTest::qWait(1000);
        w.box->SuggestInput();   // already in the full look: only the timer starts again
        QCOMPARE(spy.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 4000);
        QVERIFY(clock.elapsed() >= 1000 + SubtleTextBox::TimerInterval * 95 / 100 - 20);
    }

    void suggestInputWhileFocusedStillFadesOut()
    {
        Window w;
        w.show();
        w.box->setFocus();
        QTRY_VERIFY(w.box->hasFocus());
        QVERIFY(!w.box->IsInTextBlockMode());
        w.box->SuggestInput();
        QVERIFY(w.box->IsTimerActive());
        QTRY_VERIFY_WITH_TIMEOUT(w.box->IsInTextBlockMode(), 4000);
        QVERIFY(w.box->hasFocus());
    }

    void focusStopsTheTimerAndLosingItFadesOut()
    {
        Window w;
        w.show();
        w.box->SuggestInput();
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        w.box->setFocus();
        QTRY_VERIFY(w.box->hasFocus());
        QVERIFY(!w.box->IsTimerActive());
        QCOMPARE(spy.count(), 0);   // already in the full look
        QTest::qWait(2300);
        QVERIFY(!w.box->IsInTextBlockMode());   // no fade-out while it keeps the focus
        w.other->setFocus();
        QTRY_VERIFY(w.other->hasFocus());
        QCOMPARE(fades(spy), (QList<Fade>{{1.0, 0.0}}));
        QVERIFY(w.box->IsInTextBlockMode());
    }

    void focusFadesIn()
    {
        Window w;
        w.show();
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        w.box->setFocus();
        QTRY_VERIFY(w.box->hasFocus());
        QCOMPARE(fades(spy), (QList<Fade>{{0.0, 1.0}}));
        QVERIFY(!w.box->IsInTextBlockMode());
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

    void timerTickInFullLookOnlyStops()
    {
        // A tick that finds the box already faded only stops the timer.
        Window w;
        w.show();
        w.box->SuggestInput();
        w.box->ApplyTextBlockStyle();
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        QTRY_VERIFY_WITH_TIMEOUT(!w.box->IsTimerActive(), 4000);
        QCOMPARE(spy.count(), 0);
    }

    void loadedAgainKeepsFullOpacityWithoutFade()
    {
        Window w;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(!w.box->IsFading(), 2000);
        QCOMPARE(w.box->BorderOpacity(), 0.0);

        // Taken out and put back: fresh border and background at full opacity, no fade.
        auto *elsewhere = new QWidget;
        auto *inner = new QVBoxLayout(elsewhere);
        w.window.layout()->addWidget(elsewhere);
        QSignalSpy spy(w.box, &SubtleTextBox::FadeStarted);
        inner->addWidget(w.box);
        elsewhere->show();
        QTRY_VERIFY(w.box->isVisible());
        QCOMPARE(spy.count(), 0);
        QVERIFY(w.box->IsInTextBlockMode());
        QCOMPARE(w.box->BorderOpacity(), 1.0);
        QCOMPARE(w.box->BackgroundOpacity(), 1.0);
        // Until the next fade in and out.
        w.box->ApplyTextBoxStyle();
        w.box->ApplyTextBlockStyle();
        QTRY_VERIFY_WITH_TIMEOUT(!w.box->IsFading(), 2000);
        QCOMPARE(w.box->BorderOpacity(), 0.0);
    }

    void showingATabAgainIsNoNewLoad()
    {
        Window w;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(!w.box->IsFading(), 2000);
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
        QTest::qWait(100);   // the load fade is under way
        QVERIFY(w.box->IsFading());
        w.box->ApplyTextBoxStyle();
        QCOMPARE(w.box->BorderOpacity(), 0.0);
        QTRY_VERIFY_WITH_TIMEOUT(!w.box->IsFading(), 2000);
        QCOMPARE(w.box->BorderOpacity(), 1.0);
    }
};

QTEST_MAIN(TestSubtleTextBox)
#include "tst_subtle_text_box.moc"
