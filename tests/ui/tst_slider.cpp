/*
 * Checks Slider and ToggleSwitch on their own, without a page. The slider keeps an exact
 * fractional value beside the whole-number one of the Qt widget, and both controls announce a
 * change made from code differently from one made by the user. Callers rely on that difference to
 * tell whose value is shown.
 */
#include "ui/Slider.h"
#include "ui/ToggleSwitch.h"

#include <QSignalSpy>
#include <QTest>

using namespace Quenvale;

class TestSlider : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // SetValue clips to the range and keeps fractions: 300 becomes 255, while 12.9 stays 12.9. The
    // lower bound is the default 0.
    void valueIsKeptExactlyWithinTheRange_data()
    {
        QTest::addColumn<double>("set");
        QTest::addColumn<double>("kept");
        QTest::newRow("fraction") << 12.9 << 12.9;
        QTest::newRow("whole") << 40.0 << 40.0;
        QTest::newRow("below") << -3.0 << 0.0;
        QTest::newRow("above") << 300.0 << 255.0;
    }
    void valueIsKeptExactlyWithinTheRange()
    {
        QFETCH(double, set);
        QFETCH(double, kept);
        Slider slider;
        slider.SetMaximum(255);
        slider.SetValue(set);
        QCOMPARE(slider.Value(), kept);
    }

    void everyChangeIsAnnouncedWithOldAndNew()
    {
        Slider slider;
        slider.SetMaximum(100);
        QList<RangeBaseValueChangedEventArgs> changes;
        connect(&slider, &Slider::ValueChanged, this,
                [&](QObject *sender, const RangeBaseValueChangedEventArgs &e) {
                    QCOMPARE(sender, &slider);
                    changes << e;
                });
        // Counts the user's moves only, so it must stay at 0 when SetValue is called from code.
        QSignalSpy user(&slider, &Slider::UserChanged);
        slider.SetValue(12.5);
        slider.SetValue(12.5); // no change, no announcement
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].OldValue, 0.0);
        QCOMPARE(changes[0].NewValue, 12.5);
        QCOMPARE(user.count(), 0); // set from code
    }

    void theUsersMovesAreMarkedAsTheirs()
    {
        Slider slider;
        slider.SetMaximum(10);
        QSignalSpy user(&slider, &Slider::UserChanged);
        slider.setFocus();
        // One arrow key press moves the value by a single step of 1.
        QTest::keyClick(&slider, Qt::Key_Right);
        QCOMPARE(slider.Value(), 1.0);
        QCOMPARE(user.count(), 1);
        QCOMPARE(user[0][0].toDouble(), 1.0);
    }

    void wideningTakesAValueOutsideTheRange()
    {
        Slider slider;
        slider.SetMinimum(10);
        slider.SetMaximum(20);
        // Only the bound that is crossed moves: 500 raises the maximum from 20, and later 2 lowers
        // the minimum from 10.
        slider.SetValueWidening(500);
        QCOMPARE(slider.Maximum(), 500.0);
        QCOMPARE(slider.Value(), 500.0);
        slider.SetValueWidening(2);
        QCOMPARE(slider.Minimum(), 2.0);
        QCOMPARE(slider.Value(), 2.0);
    }

    void markupPropertiesSetTheRange()
    {
        Slider slider;
        // setProperty returns true only for a declared property, so this also proves the names
        // exist. The range is set before Value, which would otherwise be clipped.
        QVERIFY(slider.setProperty("Minimum", 0.0));
        QVERIFY(slider.setProperty("Maximum", 4095.0));
        QVERIFY(slider.setProperty("Value", 3071.0));
        QCOMPARE(slider.Value(), 3071.0);
        QCOMPARE(slider.maximum(), 4095);
        QCOMPARE(slider.value(), 3071);
    }

    void toggleSwitchNamesItsState()
    {
        ToggleSwitch toggle;
        toggle.SetOffContent(QStringLiteral("Прямой"));
        toggle.SetOnContent(QStringLiteral("Реверсный"));
        QSignalSpy toggled(&toggle, &ToggleSwitch::Toggled);
        QSignalSpy user(&toggle, &ToggleSwitch::UserToggled);
        QCOMPARE(toggle.text(), QStringLiteral("Прямой"));
        // A change from code raises Toggled alone; the click below raises both signals, hence
        // counts of 2 and 1.
        toggle.SetIsOn(true);
        QCOMPARE(toggle.text(), QStringLiteral("Реверсный"));
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(user.count(), 0);
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        QTest::mouseClick(&toggle, Qt::LeftButton);
        QCOMPARE(toggle.IsOn(), false);
        QCOMPARE(toggled.count(), 2);
        QCOMPARE(user.count(), 1);
    }
};

QTEST_MAIN(TestSlider)
#include "tst_slider.moc"
