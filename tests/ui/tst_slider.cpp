/*
 * Checks the value handling of a slider, the validator and text of the number box beside it, and
 * the signals of a toggle switch. Qt Test runs each private slot as a test, and a slot ending in
 * _data fills the table whose rows the slot of the same name fetches one by one. Each test builds
 * its own widgets, so the default locale is the one thing the tests share. The signal checks
 * separate changes made from code from those made by the user.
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
    // Runs before each test and each data row. The default locale is process-wide, so without this
    // reset a row that sets ar_EG would leave its digits and separators to the tests after it.
    void init() { QLocale::setDefault(QLocale::c()); }

    void valueIsKeptExactlyWithinTheRange_data()
    {
        QTest::addColumn<double>("set");
        QTest::addColumn<double>("kept");
        QTest::newRow("fraction") << 12.9 << 12.9;
        QTest::newRow("whole") << 40.0 << 40.0;
        // The test sets no minimum, so this row also relies on a new slider starting its range at
        // 0.
        QTest::newRow("below") << -3.0 << 0.0;
        QTest::newRow("above") << 300.0 << 255.0;
    }
    void valueIsKeptExactlyWithinTheRange()
    {
        QFETCH(double, set);
        QFETCH(double, kept);
        Slider slider;
        // The range is set before the value because values are clamped to it: 300 comes back as
        // 255, while 12.9 keeps its fraction.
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
                    // A failed QCOMPARE in here leaves only the lambda. The change is then not
                    // recorded, so the size check below fails as well.
                    QCOMPARE(sender, &slider);
                    changes << e;
                });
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
        // One key press moves the value by one step, from 0 to 1, and must be announced through
        // UserChanged, unlike SetValue above.
        QTest::keyClick(&slider, Qt::Key_Right);
        QCOMPARE(slider.Value(), 1.0);
        QCOMPARE(user.count(), 1);
        QCOMPARE(user[0][0].toDouble(), 1.0);
    }

    // Where SetValue clamps, SetValueWidening moves the nearer end of the range: 500 lifts the top
    // from 20, then 2 lowers the bottom from 10.
    void wideningTakesAValueOutsideTheRange()
    {
        Slider slider;
        slider.SetMinimum(10);
        slider.SetMaximum(20);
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
        // setProperty returns true only for a declared property. An undeclared name would become a
        // dynamic property and return false, so these checks also guard the spelling that markup
        // uses.
        QVERIFY(slider.setProperty("Minimum", 0.0));
        QVERIFY(slider.setProperty("Maximum", 4095.0));
        QVERIFY(slider.setProperty("Value", 3071.0));
        QCOMPARE(slider.Value(), 3071.0);
        QCOMPARE(slider.maximum(), 4095);
        QCOMPARE(slider.value(), 3071);
    }

    void theValueBoxTakesWholeNumbersInTheRange_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("state");
        const int acceptable = QValidator::Acceptable, intermediate = QValidator::Intermediate, invalid = QValidator::Invalid;
        QTest::newRow("a whole number") << "en_US" << 0.0 << 500.0 << "230" << acceptable;
        QTest::newRow("the ends") << "en_US" << 10.0 << 500.0 << "500" << acceptable;
        QTest::newRow("a fraction, point") << "en_US" << 0.0 << 500.0 << "12.9" << invalid;
        QTest::newRow("a fraction, comma") << "ru_RU" << 0.0 << 500.0 << "12,9" << invalid;
        QTest::newRow("a group separator is no digit") << "de_DE" << 0.0 << 500.0 << "1.5" << invalid;
        // Too large is invalid at once, since more digits only take it further from the range. Too
        // small, as in the next row, stays intermediate: 5 can still grow into 50.
        QTest::newRow("past the top") << "en_US" << 0.0 << 100.0 << "700" << invalid;
        QTest::newRow("short of the bottom, more may come") << "en_US" << 10.0 << 100.0 << "5" << intermediate;
        QTest::newRow("below zero in a positive range") << "en_US" << 0.0 << 100.0 << "-5" << invalid;
        QTest::newRow("a minus sign alone, positive range") << "en_US" << 0.0 << 100.0 << "-" << invalid;
        // A lone minus sign is worth keeping only when the minimum is below zero.
        QTest::newRow("a minus sign alone, negative range") << "en_US" << -50.0 << 100.0 << "-" << intermediate;
        QTest::newRow("a negative number") << "en_US" << -50.0 << 100.0 << "-7" << acceptable;
        QTest::newRow("empty, to be filled") << "en_US" << 0.0 << 100.0 << "" << intermediate;
        QTest::newRow("no number") << "en_US" << 0.0 << 100.0 << "abc" << invalid;
        QTest::newRow("regional digits") << "ar_EG" << 0.0 << 100.0 << QString::fromUtf8("١٢") << acceptable;
        QTest::newRow("ASCII digits anywhere") << "ar_EG" << 0.0 << 100.0 << "12" << acceptable;
    }
    void theValueBoxTakesWholeNumbersInTheRange()
    {
        QFETCH(QString, locale);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(QString, typed);
        QFETCH(int, state);
        QLocale::setDefault(QLocale(locale));
        Slider slider;
        slider.SetMinimum(minimum);
        slider.SetMaximum(maximum);
        // Declared after the slider it points to, so it is destroyed first.
        SliderValueValidator validator(&slider);
        // validate() takes the position by reference, so it needs a variable.
        int pos = int(typed.size());
        QCOMPARE(int(validator.validate(typed, pos)), state);
    }

    void anUnfinishedTextIsBroughtIntoTheRange_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("fixed");
        QTest::newRow("short of the bottom") << "5" << "10";
        QTest::newRow("empty: the slider's number") << "" << "42";
        QTest::newRow("a sign alone: the slider's number") << "-" << "42";
    }
    // fixup() rewrites the text in place. A number below the range becomes the minimum, 10; text
    // without a number becomes the slider's own value, 42.7 cut to 42.
    void anUnfinishedTextIsBroughtIntoTheRange()
    {
        QFETCH(QString, typed);
        QFETCH(QString, fixed);
        Slider slider;
        slider.SetMinimum(10);
        slider.SetMaximum(100);
        slider.SetValue(42.7);
        SliderValueValidator validator(&slider);
        validator.fixup(typed);
        QCOMPARE(typed, fixed);
    }

    // Text() cuts towards zero: -3.7 gives -3, where rounding down would give -4, and -0.5 gives 0
    // without a minus sign. It writes no group separators, which the validator would refuse on the
    // way back.
    void theBoxShowsTheNumberAWriteSends_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("12.9 shows 12") << "en_US" << 12.9 << "12";
        QTest::newRow("0.5 shows 0") << "ru_RU" << 0.5 << "0";
        QTest::newRow("-0.5 shows 0") << "en_US" << -0.5 << "0";
        QTest::newRow("-3.7 shows -3") << "en_US" << -3.7 << "-3";
        QTest::newRow("no group separator") << "ru_RU" << 65535.0 << "65535";
        QTest::newRow("ASCII digits in any region") << "ar_EG" << 40.0 << "40";
    }
    void theBoxShowsTheNumberAWriteSends()
    {
        QFETCH(QString, locale);
        QFETCH(double, value);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(SliderValueValidator::Text(value), text);
    }

    void toggleSwitchNamesItsState()
    {
        ToggleSwitch toggle;
        toggle.SetOffContent(QStringLiteral("Прямой"));
        toggle.SetOnContent(QStringLiteral("Реверсный"));
        QSignalSpy toggled(&toggle, &ToggleSwitch::Toggled);
        QSignalSpy user(&toggle, &ToggleSwitch::UserToggled);
        QCOMPARE(toggle.text(), QStringLiteral("Прямой"));
        // Setting the state from code raises Toggled alone. The click below raises both signals,
        // hence the final counts of 2 and 1.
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

// The .moc include below supplies the meta-object code for the Q_OBJECT class defined in this
// source file.
QTEST_MAIN(TestSlider)
#include "tst_slider.moc"
