/*
 * Follows the numbers of the device page along their whole way: from the relay's message into
 * sliders and boxes, from a slider, box or switch into the view model's text buffers, and from
 * there into the byte blocks a command writes. A fake relay supplies messages and records writes,
 * which lastBlock() searches by their first byte. Relay data reaches the sliders in a fixed order:
 * the page is opened, the relay sends its message, then UpdateAllData() announces it. Commands are
 * started by clicking buttons found by element id, and their writes arrive later, so tests wait
 * for the block.
 */
#include "PageTest.h"

#include "ui/DevicePage.h"
#include "ui/Navigation.h"
#include "ui/Slider.h"
#include "ui/ToggleSwitch.h"
#include "ui/Window.h"
#include "ui/controls/SubtleTextBox.h"
#include "view_model/SensorsViewModel.h"

#include "platform/FireAndForget.h"

#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace Quenvale;
using namespace Quenvale::Testing;
using Controls::SubtleTextBox;

class TestParameterSliders : public DevicePageTest
{
    Q_OBJECT

    // The last block a command wrote, by its code.
    QByteArray lastBlock(int code) const
    {
        // Kept in a local so that both iterators below belong to one list.
        const auto written = relay->liveWrite()->written();
        // Runs from the newest write back, so an earlier block with the same code is never
        // returned. The first byte is compared as quint8 because plain char may be signed.
        for (auto it = written.crbegin(); it != written.crend(); ++it)
            if (!it->isEmpty() && quint8(it->at(0)) == code)
                return *it;
        // An empty result means not written yet; the waiting comparisons simply try again on it.
        return {};
    }
    // The id must belong to a QPushButton, since the result of the cast is used unchecked. click()
    // does nothing on a disabled button.
    void click(int id) const { qobject_cast<QPushButton *>(page()->ConnectedElement(id))->click(); }

private Q_SLOTS:
    void initTestCase() { setUpDevicePageCase(); }
    void init()
    {
        // The default locale is process-wide and some tests change it, so it is put back before
        // each page is built.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        setUpDevicePage();
    }
    void cleanup()
    {
        // Closed before the comparison, so that errors escaping during teardown count too.
        closeDevicePage();
        QCOMPARE(escaped, QStringList());
    }

    void sliderValueGoesToItsBufferAsAWholeNumber_data()
    {
        QTest::addColumn<QString>("slider");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("buffer");
        QTest::addColumn<QString>("stored");
        QTest::newRow("12.9 gives 12") << "RMS_writeValue" << 12.9 << "ParamRMS_write" << "12";
        QTest::newRow("12.0 gives 12") << "ThresholdLow_writeValue" << 12.0 << "ThresholdLow_write" << "12";
        QTest::newRow("0.5 gives 0") << "ThresholdHigh_writeValue" << 0.5 << "ThresholdHigh_write" << "0";
        // The buffer is text, so a negative fraction has to come out as "0" and not as "-0".
        QTest::newRow("-0.5 gives 0") << "Hysteresis_writeValue" << -0.5 << "Hysteresis_write" << "0";
        // Tells cutting off from the alternatives: toward zero -3.7 is -3, while rounding or
        // flooring would give -4.
        QTest::newRow("-3.7 gives -3") << "PhasesImbalance_writeValue" << -3.7 << "PhasesImbalance_write" << "-3";
        QTest::newRow("40 gives 40") << "Deviation_writeValue" << 40.0 << "Deviation_write" << "40";
        QTest::newRow("primary current") << "Iprimary_writeValue" << 3071.99 << "Iprimary_write" << "3071";
        QTest::newRow("secondary current") << "Isecondary_writeValue" << 10.0 << "Isecondary_write" << "10";
        QTest::newRow("phase sequence") << "PhasesSequence_writeValue" << 1.0 << "PhasesSequence_write" << "1";
        QTest::newRow("load coefficient") << "LoadCoeff_writeValue" << 120.2 << "LoadCoeff_write" << "120";
        QTest::newRow("imbalance") << "UI_imbalance_writeValue" << 7.0 << "UI_imbalance_write" << "7";
        QTest::newRow("even distribution") << "EvenDistributionCoeff_writeValue" << 91.0 << "EvenDistributionCoeff_write" << "91";
    }
    void sliderValueGoesToItsBufferAsAWholeNumber()
    {
        QFETCH(QString, slider);
        QFETCH(double, value);
        QFETCH(QString, buffer);
        QFETCH(QString, stored);
        // The loop at the end expects the other buffers still to read "0", so nothing may have
        // filled them before the slider moves.
        open(false);
        auto *s = find<Slider>(slider);
        QVERIFY(s);
        // The widening setter, because a row may lie outside the range a user can reach: -0.5 is
        // below zero, where the Hysteresis box takes no sign.
        s->SetValueWidening(value);
        QCOMPARE(vm()->property(qPrintable(buffer)).toString(), stored);
        // Its box shows the number that a write sends.
        const QString boxName = slider == QLatin1String("RMS_writeValue") ? QStringLiteral("ValueBox")
                                                                          : QString(slider).replace(QStringLiteral("_writeValue"), QStringLiteral("ValueBox"));
        // "ThresholdLow_writeValue" leads to "ThresholdLowValueBox" by replacing the ending. The
        // RMS slider's box is plainly "ValueBox", hence the special case above.
        QCOMPARE(find<SubtleTextBox>(boxName)->text(), stored);
        // Only its own buffer changed.
        for (const char *other : {"ParamRMS_write", "ThresholdHigh_write", "Hysteresis_write", "Deviation_write", "Iprimary_write"})
            if (buffer != QLatin1String(other))
                QCOMPARE(vm()->property(other).toString(), QStringLiteral("0"));
    }

    void timeSlidersFillTheTimeBlocks()
    {
        open();
        relay->notifyData(message(15, {}, QByteArray::fromHex("0201040101"))); // a motor controller
        answerReads(true);
        vm()->UpdateAllData();
        // Different numbers, so that two swapped fields would show. 1700 does not fit in one byte
        // and proves that both bytes of a value are sent.
        const QList<QPair<const char *, quint16>> values{
            {"TThresholdLow_writeValue", 11}, {"TThresholdHigh_writeValue", 12}, {"TPhasesSequence_writeValue", 13},
            {"TPhasesImbalance_writeValue", 14}, {"TNoPhase_writeValue", 15}, {"TDeviation_writeValue", 16},
            {"TArchive_writeValue", 1700}, {"TLoadCoeff_writeValue", 18}, {"TUI_imbalance_writeValue", 19},
            {"TEvenDistributionCoeff_writeValue", 20}};
        // The added 0.75 must vanish on the way: 11.75 is written as 11, where rounding would give
        // 12.
        for (const auto &[name, v] : values)
            find<Slider>(QLatin1String(name))->SetValue(v + 0.75);
        click(53);
        // Block 0x13 is waited for and 0x07 is then checked without a wait, so the command has to
        // write 0x07 first. The ten sliders split into seven values in 0x07 and the last three in
        // 0x13.
        QTRY_COMPARE_WITH_TIMEOUT(lastBlock(0x13), message(0x13, {18, 19, 20}), 2000);
        QCOMPARE(lastBlock(0x07), message(0x07, {11, 12, 13, 14, 15, 16, 1700}));
    }

    void movingASliderWakesItsValueBox_data()
    {
        QTest::addColumn<QString>("slider");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("wakes");
        QTest::newRow("the first pair") << "RMS_writeValue" << "ValueBox" << true;
        QTest::newRow("a time parameter") << "TNoPhase_writeValue" << "TNoPhaseValueBox" << true;
        QTest::newRow("voltage-current imbalance time") << "TUI_imbalance_writeValue" << "TUI_imbalanceValueBox" << false;
        QTest::newRow("even distribution time") << "TEvenDistributionCoeff_writeValue" << "TEvenDistributionCoeffValueBox" << false;
    }
    void movingASliderWakesItsValueBox()
    {
        QFETCH(QString, slider);
        QFETCH(QString, box);
        QFETCH(bool, wakes);
        open();
        relay->notifyData(message(15, {}, QByteArray::fromHex("0201040101"))); // a motor controller
        vm()->UpdateAllData();
        // Picks the tab by the first letter, which fits the rows above. A slider such as
        // ThresholdLow_writeValue also starts with T but is used on ParamsPage, so a row for it
        // would need another rule.
        selectTab(slider.startsWith(QLatin1Char('T')) ? "TimeParamsPage" : "ParamsPage");
        auto *valueBox = find<SubtleTextBox>(box);
        // The box has to have faded before the slider moves; otherwise a box that never faded
        // would look like one that woke.
        QTRY_VERIFY_WITH_TIMEOUT(valueBox->IsInTextBlockMode(), 2000); // faded once shown
        find<Slider>(slider)->SetValue(42);
        // Waking means that the timer runs and the box has left text block mode. The two rows with
        // false expect neither, yet their text must still follow the slider.
        QCOMPARE(valueBox->IsTimerActive(), wakes);
        QCOMPARE(valueBox->IsInTextBlockMode(), !wakes);
        QCOMPARE(valueBox->text(), QStringLiteral("42")); // the box shows the slider's number either way
    }

    void beforeTheViewModelNothingIsStoredButTheBoxWakes()
    {
        DevicePage lone; // made, never navigated to: no view model
        lone.resize(900, 700);
        lone.show();
        QVERIFY(QTest::qWaitForWindowExposed(&lone));
        auto *slider = lone.findChild<Slider *>(QStringLiteral("RMS_writeValue"));
        auto *box = lone.findChild<SubtleTextBox *>(QStringLiteral("ValueBox"));
        // The change has no view model to go to, but it must still reach the box, whose timer is
        // checked next.
        slider->SetValue(77);
        QVERIFY(box->IsTimerActive());
        QVERIFY(!lone.ViewModel());
        // No result is compared: the handler only has to return normally without a view model.
        lone.findChild<ToggleSwitch *>(QStringLiteral("ReleTypeSwitch"))->SetIsOn(true); // nothing to store into
    }

    void loadedStoresTheSliderValue_data()
    {
        QTest::addColumn<QString>("slider");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("offset");
        // The offset is a byte position: 1 for the code plus 2 for each value before it. This is
        // the second value, so 1 + 2 = 3; the archive time is the seventh, so 1 + 6 * 2 = 13.
        QTest::newRow("time high threshold") << "TThresholdHigh_writeValue" << 0x07 << 3;
        QTest::newRow("time archive") << "TArchive_writeValue" << 0x07 << 13;
        // These two copy their value on load like the others, so a write sends what the tab shows.
        QTest::newRow("voltage-current imbalance time") << "TUI_imbalance_writeValue" << 0x13 << 3;
        QTest::newRow("even distribution time") << "TEvenDistributionCoeff_writeValue" << 0x13 << 5;
    }
    void loadedStoresTheSliderValue()
    {
        QFETCH(QString, slider);
        QFETCH(int, code);
        QFETCH(int, offset);
        open();
        relay->notifyData(message(15, {}, QByteArray::fromHex("0201040101"))); // a motor controller
        answerReads(true);
        vm()->UpdateAllData();
        auto *s = find<Slider>(slider);
        {
            // Limited to this block on purpose. The slider must be able to signal again by the
            // time its tab is shown.
            QSignalBlocker quiet(s); // a starting value of the markup, set without a change event
            s->SetValue(33);
        }
        selectTab("TimeParamsPage"); // the slider enters the window: Loaded
        click(53);
        // 33 is 0x21, sent low byte first as 21 00. Until the block exists mid() yields an empty
        // array, and the comparison is tried again.
        QTRY_COMPARE_WITH_TIMEOUT(lastBlock(code).mid(offset, 2), QByteArray::fromHex("2100"), 2000);
    }

    void theSwitchStoresOneOrZero()
    {
        open(false);
        selectTab("ParamsPage");
        auto *toggle = find<ToggleSwitch>(QStringLiteral("ReleTypeSwitch"));
        QCOMPARE(vm()->ReleType_write(), QStringLiteral("0")); // showing the tab stores nothing
        toggle->click();
        // Buffer and label are checked together after each click, so that the word shown cannot
        // drift from the value a write would send.
        QCOMPARE(vm()->ReleType_write(), QStringLiteral("1"));
        QCOMPARE(toggle->text(), QStringLiteral("Реверсный"));
        toggle->click();
        QCOMPARE(vm()->ReleType_write(), QStringLiteral("0"));
        QCOMPARE(toggle->text(), QStringLiteral("Прямой"));
    }

    void slidersStartFromTheRelayAndKeepTheUsersValue()
    {
        open();
        selectTab("ParamsPage");
        click(78);
        // The relay answers: RMS 900 lies past the slider's starting range, which widens.
        relay->notifyData(message(2, {900, 190, 250, 5, 1, 15}, QByteArray::fromHex("0a01") + QByteArray::fromHex("6450")));
        // Announces the answer given above; the sliders and boxes are read only after this step.
        vm()->UpdateAllData();
        auto *rms = find<Slider>(QStringLiteral("RMS_writeValue"));
        auto *low = find<Slider>(QStringLiteral("ThresholdLow_writeValue"));
        QCOMPARE(rms->Value(), 900.0);
        // Without the widening, 900 would be cut to the old maximum, and a later write would send
        // that number to the relay.
        QVERIFY(rms->Maximum() >= 900.0);
        QCOMPARE(low->Value(), 190.0);
        // Both currents come from the last two bytes, 64 50, read low byte first as 0x5064: the
        // lower 12 bits are 0x064 = 100, the upper 4 bits are 5.
        QCOMPARE(find<Slider>(QStringLiteral("Iprimary_writeValue"))->Value(), 100.0);
        QCOMPARE(find<Slider>(QStringLiteral("Isecondary_writeValue"))->Value(), 5.0);
        QCOMPARE(find<ToggleSwitch>(QStringLiteral("ReleTypeSwitch"))->IsOn(), true);
        QCOMPARE(find<SubtleTextBox>(QStringLiteral("ValueBox"))->text(), QStringLiteral("900"));
        QCOMPARE(vm()->ParamRMS_write(), QStringLiteral("900"));

        // The user moves one slider; the next announcement leaves it where the user put it.
        low->setFocus();
        // A real key press, so that the move counts as the user's. One step takes 190 to 189.
        QTest::keyClick(low, Qt::Key_Left);
        QCOMPARE(low->Value(), 189.0);
        // The relay's data still says 190, so this would undo the move if the slider did not
        // remember that the user had touched it.
        vm()->UpdateAllData();
        QCOMPARE(low->Value(), 189.0);
        click(79);
        // Only the second value differs from what the relay sent; the untouched sliders hand its
        // numbers back.
        QTRY_COMPARE_WITH_TIMEOUT(lastBlock(0x03), message(0x03, {900, 189, 250, 5, 1, 15}, QByteArray::fromHex("0a016450")), 2000);

        // Reading again gives the relay's values back.
        click(78);
        vm()->UpdateAllData();
        // The test sends no second answer, so 190 comes from the earlier message. It is the click
        // on 78 that releases the slider from the user's value.
        QCOMPARE(low->Value(), 190.0);
    }

    void theRelaysValuesReachTheSlidersInEveryLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("decimal point") << "en_US";
        QTest::newRow("decimal comma") << "ru_RU";
        QTest::newRow("group separator a point") << "de_DE";
        QTest::newRow("own digits") << "ar_EG";
    }
    void theRelaysValuesReachTheSlidersInEveryLocale()
    {
        QFETCH(QString, locale);
        // Replaces the default from init() before the page is opened, so the page meets this
        // locale from the start.
        QLocale::setDefault(QLocale(locale));
        open();
        selectTab("ParamsPage");
        click(78);
        relay->notifyData(message(2, {1900, 190, 250, 5, 1, 15}, QByteArray::fromHex("0a016450")));
        vm()->UpdateAllData();
        // Above 999 on purpose, as a locale may then add a group separator: text like "1.900",
        // taken for a decimal number, would turn 1900 into 1.9.
        QCOMPARE(find<Slider>(QStringLiteral("RMS_writeValue"))->Value(), 1900.0);
        QCOMPARE(find<Slider>(QStringLiteral("PhasesImbalance_writeValue"))->Value(), 15.0);
        // The box writes the number as the relay's value beside it is written.
        QCOMPARE(find<SubtleTextBox>(QStringLiteral("ValueBox"))->text(), vm()->property("ParamRMS").toString());
        // A write sends the relay's values back, not the sliders' starting ones.
        click(79);
        // The same misreading would show here as a wrong first value on its way to the relay.
        QTRY_COMPARE_WITH_TIMEOUT(lastBlock(0x03), message(0x03, {1900, 190, 250, 5, 1, 15}, QByteArray::fromHex("0a016450")), 2000);
        // ASCII digits typed into a box are taken in any locale.
        auto *box = find<SubtleTextBox>(QStringLiteral("HysteresisValueBox"));
        box->setFocus();
        // Selected so that the typed digits replace the old number instead of joining it.
        box->selectAll();
        QTest::keyClicks(box, QStringLiteral("12"));
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(find<Slider>(QStringLiteral("Hysteresis_writeValue"))->Value(), 12.0);
        QCOMPARE(box->text(), QStringLiteral("12"));
    }

    void aTypedValueIsTaken_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("slider");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown");
        // Whole numbers within the slider's range only: a key that would leave them does nothing.
        QTest::newRow("a whole number") << "en_US" << "ThresholdLow_writeValue" << "ThresholdLowValueBox" << "185" << 185.0 << "185";
        QTest::newRow("a whole number, C locale") << "C" << "ThresholdLow_writeValue" << "ThresholdLowValueBox" << "185.7" << 185.0 << "185";
        // Two keys are refused: the point, and then the 7, because 1857 would lie past the range.
        QTest::newRow("no decimal point") << "en_US" << "ThresholdLow_writeValue" << "ThresholdLowValueBox" << "185.7" << 185.0 << "185";
        QTest::newRow("no decimal comma") << "ru_RU" << "ThresholdLow_writeValue" << "ThresholdLowValueBox" << "185,7" << 185.0 << "185";
        // Keys are judged one at a time: 3 and 30 pass, 300 does not fit in a byte, so the last
        // key is dropped and 30 stays.
        QTest::newRow("not past the byte field") << "en_US" << "Deviation_writeValue" << "DeviationValueBox" << "300" << 30.0 << "30";
        // Four bits hold at most 15, so the first 9 passes and the second, making 99, does not.
        QTest::newRow("not past the 4-bit field") << "en_US" << "Isecondary_writeValue" << "IsecondaryValueBox" << "99" << 9.0 << "9";
        QTest::newRow("not past the slider's range") << "en_US" << "Hysteresis_writeValue" << "HysteresisValueBox" << "700" << 70.0 << "70";
        QTest::newRow("no sign below zero") << "en_US" << "Hysteresis_writeValue" << "HysteresisValueBox" << "-5" << 5.0 << "5";
        // No letter gets in, so the box is still empty at Return and falls back to the slider's
        // number, as in the next row.
        QTest::newRow("no number") << "en_US" << "Hysteresis_writeValue" << "HysteresisValueBox" << "abc" << 0.0 << "0";
        QTest::newRow("emptied: the slider's number") << "en_US" << "Hysteresis_writeValue" << "HysteresisValueBox" << "" << 0.0 << "0";
    }
    void aTypedValueIsTaken()
    {
        QFETCH(QString, locale);
        QFETCH(QString, slider);
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(double, value);
        QFETCH(QString, shown);
        QLocale::setDefault(QLocale(locale));
        open(false);
        selectTab("ParamsPage");
        auto *valueBox = find<SubtleTextBox>(box);
        valueBox->setFocus();
        valueBox->selectAll();
        // Empties the box in a step of its own, because the last row types nothing and would
        // otherwise leave the old text standing.
        QTest::keyClick(valueBox, Qt::Key_Backspace);
        QTest::keyClicks(valueBox, typed);
        QTest::keyClick(valueBox, Qt::Key_Return);
        QCOMPARE(find<Slider>(slider)->Value(), value);
        QCOMPARE(valueBox->text(), shown);
        // Leaving the box shows the same.
        find<Slider>(slider)->setFocus();
        // Losing focus after Return must not change or reformat the number a second time.
        QCOMPARE(valueBox->text(), shown);
    }

    void anUnfinishedNumberLeftInTheBoxIsNotShownAsSent()
    {
        // Typed short of the range and left by a click elsewhere: the box shows what is kept.
        open(false);
        selectTab("ParamsPage");
        auto *slider = find<Slider>(QStringLiteral("RMS_writeValue"));
        // Makes a number possible that is too small yet has to be typeable: 5 is below 100, but it
        // could be the start of 500.
        slider->SetMinimum(100);
        auto *box = find<SubtleTextBox>(QStringLiteral("ValueBox"));
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QStringLiteral("5"));
        find<Slider>(QStringLiteral("Hysteresis_writeValue"))->setFocus();
        // Waits until the box has really lost focus, since that is what settles the unfinished
        // number.
        QTRY_VERIFY(!box->hasFocus());
        // Slider, box and buffer must agree on 100; a 5 left in the box would show a number that
        // no write sends.
        QCOMPARE(slider->Value(), 100.0);
        QCOMPARE(box->text(), QStringLiteral("100"));
        QCOMPARE(vm()->ParamRMS_write(), QStringLiteral("100"));
    }

    void aRangeWidenedByTheRelayWidensWhatTheBoxTakes()
    {
        open();
        selectTab("ParamsPage");
        click(78);
        relay->notifyData(message(2, {900, 190, 250, 5, 1, 15}, QByteArray::fromHex("0a016450")));
        vm()->UpdateAllData();
        auto *box = find<SubtleTextBox>(QStringLiteral("ValueBox"));
        box->setFocus();
        box->selectAll();
        // If the box still went by a range ending below 850, the last key would be refused and 85
        // would remain.
        QTest::keyClicks(box, QStringLiteral("850"));
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(find<Slider>(QStringLiteral("RMS_writeValue"))->Value(), 850.0);
        QCOMPARE(vm()->ParamRMS_write(), QStringLiteral("850"));
    }

    void leavingTheBoxWithoutTypingKeepsTheSliderFollowingTheRelay()
    {
        open();
        selectTab("ParamsPage");
        auto *box = find<SubtleTextBox>(QStringLiteral("HysteresisValueBox"));
        box->setFocus();
        find<Slider>(QStringLiteral("RMS_writeValue"))->setFocus(); // focus passes through the box
        // The fourth value is the hysteresis, 7 here. It comes after the focus has passed through
        // the box, so it tests what that passing left behind.
        relay->notifyData(message(2, {230, 190, 250, 7, 1, 15}, QByteArray::fromHex("0a016450")));
        vm()->UpdateAllData();
        // If leaving the box counted as the user's own change, the slider would keep its old
        // number and ignore the 7.
        QCOMPARE(find<Slider>(QStringLiteral("Hysteresis_writeValue"))->Value(), 7.0);
        QCOMPARE(box->text(), QStringLiteral("7"));
    }

    void theBuffersAreWrittenAsTheyStand()
    {
        open();
        answerReads();
        vm()->UpdateAllData();
        selectTab("ParamsPage");
        // 0xABC needs all of the 12 bits that the primary current has in the shared word, so a
        // lost or shifted bit would show.
        find<Slider>(QStringLiteral("Iprimary_writeValue"))->SetValue(0xABC);
        find<Slider>(QStringLiteral("Isecondary_writeValue"))->SetValue(5);
        find<Slider>(QStringLiteral("PhasesSequence_writeValue"))->SetValue(1);
        click(79);
        QTRY_VERIFY_WITH_TIMEOUT(!lastBlock(0x03).isEmpty(), 2000);
        const QByteArray block = lastBlock(0x03);
        // 1 byte for the code, 12 for six two-byte values, 2 single bytes and 2 for the word with
        // both currents make 17.
        QCOMPARE(block.size(), 17);
        // Position 9 is 1 + 4 * 2, the fifth value: the phase sequence, set to 1 and sent low byte
        // first.
        QCOMPARE(block.mid(9, 2), QByteArray::fromHex("0100"));
        // The secondary current fills the top 4 bits and the primary the lower 12: 5 and 0xABC
        // make 0x5ABC, sent as bc 5a.
        QCOMPARE(block.mid(15, 2), QByteArray::fromHex("bc5a"));
    }
};

QTEST_MAIN(TestParameterSliders)
#include "tst_parameter_sliders.moc"
