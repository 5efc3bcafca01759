/*
 * Checks how Binder ties widgets to the properties of a source object. A widget carries its
 * binding as dynamic properties; BindTree collects these from a widget tree, SetSource shows the
 * current values, and after that a PropertyChanged announcement refreshes the elements bound to
 * that name. The tests use a small source that counts its reads, so they can also show what is not
 * read. Further cases cover converters, locales, odd numbers, and elements or sources that go
 * away.
 */
#include "ui/controls/Binder.h"
#include "ui/controls/Converters.h"
#include "ui/controls/DataChangeTriggerBehavior.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QtTest>

using namespace Quenvale::Controls;
using namespace Quenvale::Code;

// A view model in miniature: readable properties and a change announcement by name.
class TestSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text)
    Q_PROPERTY(QVariant Bit READ Bit)
    Q_PROPERTY(bool Flag READ Flag)
    Q_PROPERTY(int Progress READ Progress)
    Q_PROPERTY(double Level READ Level)
    Q_PROPERTY(QString Unbound READ Unbound)
public:
    QString text = QStringLiteral("n/a");
    QVariant bit;
    bool flag = false;
    int progress = 0;
    double level = 0;
    // Mutable because the getters that count are const.
    mutable int unboundReads = 0;
    mutable int textReads = 0;

    QString Text() const
    {
        ++textReads;
        return text;
    }
    QVariant Bit() const { return bit; }
    bool Flag() const { return flag; }
    int Progress() const { return progress; }
    double Level() const { return level; }
    QString Unbound() const
    {
        ++unboundReads;
        return QStringLiteral("x");
    }

    // Setting a field tells nobody: the properties have no NOTIFY signal, so a test changes the
    // field first and then announces the name.
    void announce(const QString &name) { Q_EMIT PropertyChanged(name); }

Q_SIGNALS:
    void PropertyChanged(const QString &name);
};

namespace {

// Makes a child owned by parent and writes the binding onto it, which must happen before BindTree
// reads the tree. Target and converter are set only when given, so without them Binder picks its
// own default for the type of widget.
template<typename W>
W *boundWidget(QWidget *parent, const char *name, const QString &bind, const QString &target = QString(),
               const QString &converter = QString())
{
    auto *w = new W(parent);
    w->setObjectName(QLatin1String(name));
    w->setProperty(Binder::BindProperty, bind);
    if (!target.isEmpty())
        w->setProperty(Binder::BindTargetProperty, target);
    if (!converter.isEmpty())
        w->setProperty(Binder::ConverterProperty, converter);
    return w;
}

} // namespace

class TestBinder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each row and undoes the default locale that numbersFollowTheLocale sets.
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void setSourceShowsEveryBoundValue()
    {
        QWidget page;
        auto *label = boundWidget<QLabel>(&page, "label", "Text");
        auto *bar = boundWidget<QProgressBar>(&page, "bar", "Progress");
        auto *flag = boundWidget<QCheckBox>(&page, "flag", "Flag");
        flag->setCheckable(true);
        TestSource source;
        source.text = QStringLiteral("230 B");
        source.progress = 42;
        source.flag = true;

        Binder binder;
        // The result is the number of bindings found, here one for each widget.
        QCOMPARE(binder.BindTree(&page), 3);
        // Values appear at once, without an announcement.
        binder.SetSource(&source);
        QCOMPARE(label->text(), QStringLiteral("230 B"));
        QCOMPARE(bar->value(), 42);
        QVERIFY(flag->isChecked());
    }

    void announcementRefreshesOnlyItsElements()
    {
        QWidget page;
        auto *label = boundWidget<QLabel>(&page, "label", "Text");
        auto *bar = boundWidget<QProgressBar>(&page, "bar", "Progress");
        TestSource source;
        Binder binder;
        binder.BindTree(&page);
        binder.SetSource(&source);

        source.text = QStringLiteral("50 Hz");
        source.progress = 77;
        source.announce(QStringLiteral("Text"));
        QCOMPARE(label->text(), QStringLiteral("50 Hz"));
        // The source already holds 77, but the bar still shows the 0 read by SetSource.
        QCOMPARE(bar->value(), 0);   // not announced yet
        source.announce(QStringLiteral("Progress"));
        QCOMPARE(bar->value(), 77);
    }

    void unboundNamesCostNothing()
    {
        QWidget page;
        boundWidget<QLabel>(&page, "label", "Text");
        TestSource source;
        Binder binder;
        binder.BindTree(&page);
        binder.SetSource(&source);
        // Taken after SetSource, which itself reads Text to show it; only reads beyond this count
        // would be caused by the announcements.
        const int textReads = source.textReads;
        for (int i = 0; i < 100; ++i) {
            // Neither a property nobody bound nor a name the source doesn't have may cause a read
            // or a full refresh.
            source.announce(QStringLiteral("Unbound"));
            source.announce(QStringLiteral("NoSuchProperty"));
        }
        QCOMPARE(source.unboundReads, 0);
        QCOMPARE(source.textReads, textReads);
        QCOMPARE(binder.BoundNames(), QStringList{"Text"});
    }

    void emptyNameRefreshesEverything()
    {
        QWidget page;
        auto *label = boundWidget<QLabel>(&page, "label", "Text");
        auto *bar = boundWidget<QProgressBar>(&page, "bar", "Progress");
        TestSource source;
        Binder binder;
        binder.BindTree(&page);
        binder.SetSource(&source);
        source.text = QStringLiteral("t");
        source.progress = 5;
        // A name without text stands for all properties, so both elements are read again.
        source.announce(QString());
        QCOMPARE(label->text(), QStringLiteral("t"));
        QCOMPARE(bar->value(), 5);
    }

    // An invalid QVariant means the value is unknown, which is different from false and so gets
    // the third state.
    void tristateStatusBit_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("no value") << QVariant() << int(Qt::PartiallyChecked);
        QTest::newRow("set") << QVariant(true) << int(Qt::Checked);
        QTest::newRow("clear") << QVariant(false) << int(Qt::Unchecked);
    }
    void tristateStatusBit()
    {
        QFETCH(QVariant, value);
        QFETCH(int, expected);
        QWidget page;
        auto *bit = boundWidget<QCheckBox>(&page, "bit15", "Bit");
        bit->setTristate(true);
        TestSource source;
        // Starting from checked makes the "no value" and "clear" rows prove a real change of
        // state.
        source.bit = true;
        Binder binder;
        binder.BindTree(&page);
        binder.SetSource(&source);   // starts checked, then takes the row's value
        source.bit = value;
        source.announce(QStringLiteral("Bit"));
        QCOMPARE(int(bit->checkState()), expected);
    }

    void noValueOnPlainCheckBoxIsThirdStateToo()
    {
        // A check box bound through checkState shows "no value" as the third state even when
        // the markup forgot to make it tristate.
        QWidget page;
        // Names the target checkState outright, since a plain checked state has no room for "no
        // value".
        auto *bit = boundWidget<QCheckBox>(&page, "bit0", "Bit", "checkState");
        TestSource source;
        Binder binder;
        binder.BindTree(&page);
        binder.SetSource(&source);
        QCOMPARE(bit->checkState(), Qt::PartiallyChecked);
        source.bit = false;
        source.announce(QStringLiteral("Bit"));
        QCOMPARE(bit->checkState(), Qt::Unchecked);
    }

    void converterAndVisibility()
    {
        QTabWidget tabs;
        auto *data = new QWidget;
        auto *motor = new QWidget;
        motor->setObjectName(QStringLiteral("MotorDataPage"));
        // The form is target=Property|converter. On a page of a tab widget, visible acts on the
        // tab itself, as isTabVisible shows below.
        motor->setProperty(Binder::BindProperty, QStringLiteral("visible=Flag|boolConv"));
        tabs.addTab(data, QStringLiteral("data"));
        tabs.addTab(motor, QStringLiteral("motor"));
        // One widget can hold several bindings, separated by semicolons; the first has no target
        // and goes to the label's text.
        auto *plain = boundWidget<QLabel>(data, "motorValue", "Text; visible=Flag|boolConv");

        Binder binder;
        // Must be registered before BindTree, which looks converter names up and throws for one it
        // doesn't know.
        binder.RegisterConverter(QStringLiteral("boolConv"), std::make_shared<BoolToVisibilityConverter>());
        // Three bindings on two widgets: one on the motor page and two on the label.
        QCOMPARE(binder.BindTree(&tabs), 3);
        TestSource source;
        binder.SetSource(&source);
        QVERIFY(!tabs.isTabVisible(1));
        // The window is never shown, so isVisible would be false either way; isHidden tells
        // whether the widget itself was hidden.
        QVERIFY(plain->isHidden());
        QCOMPARE(plain->text(), QStringLiteral("n/a"));

        source.flag = true;
        source.announce(QStringLiteral("Flag"));
        QVERIFY(tabs.isTabVisible(1));
        QVERIFY(!plain->isHidden());
    }

    void converterNamedByProperty()
    {
        QWidget page;
        auto *label = boundWidget<QLabel>(&page, "id", "Text", QString(), "idConv");
        Binder binder;
        binder.RegisterConverter(QStringLiteral("idConv"), std::make_shared<IdConverter>());
        binder.BindTree(&page);
        TestSource source;
        source.text = QStringLiteral("BluetoothLE#BluetoothLE00:11-aa:bb");
        binder.SetSource(&source);
        // The converter keeps what follows the dash in the device id.
        QCOMPARE(label->text(), QStringLiteral("aa:bb"));
    }

    void unknownConverterIsAMarkupError()
    {
        QWidget page;
        boundWidget<QLabel>(&page, "label", "Text", QString(), "noSuchConv");
        Binder binder;
        // The error comes when the tree is bound, before there is a source, so a wrong name in the
        // markup shows up even if its value is never announced.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, binder.BindTree(&page));
    }

    void numbersFollowTheLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "1234.5";
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "1234,5";
    }
    void numbersFollowTheLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        QLocale::setDefault(locale);
        QWidget page;
        auto *label = boundWidget<QLabel>(&page, "label", "Level");
        auto *bar = boundWidget<QProgressBar>(&page, "bar", "Level", "value");
        // The default maximum of 100 would make the bar ignore 1235.
        bar->setRange(0, 10000);
        TestSource source;
        source.level = 1234.5;
        Binder binder;
        binder.BindTree(&page);
        binder.SetSource(&source);
        // Text takes the locale's decimal sign but no group separator: German gives 1234,5 and not
        // 1.234,5.
        QCOMPARE(label->text(), text);
        QCOMPARE(bar->value(), 1235);   // rounded, not cut
    }

    // Converting a double outside the range of int is undefined in C++, so such values must be
    // limited first. Not-a-number becomes 0, and halves round away from zero: -2.5 gives -3.
    void wholeNumberTargetsClampStrangeValues_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<int>("expected");
        QTest::newRow("not a number") << qQNaN() << 0;
        QTest::newRow("huge") << 1e300 << INT_MAX;
        QTest::newRow("minus huge") << -1e300 << INT_MIN;
        QTest::newRow("half below zero") << -2.5 << -3;
    }
    void wholeNumberTargetsClampStrangeValues()
    {
        QFETCH(double, level);
        QFETCH(int, expected);
        QWidget page;
        // The maximum is used as target because it can take the extreme values, whereas value is
        // held to the bar's range.
        auto *bar = boundWidget<QProgressBar>(&page, "bar", "Level", "maximum");
        TestSource source;
        source.level = level;
        Binder binder;
        binder.BindTree(&page);
        binder.SetSource(&source);
        QCOMPARE(bar->maximum(), expected);
    }

    void unchangedTextIsLeftAlone()
    {
        QWidget page;
        auto *box = boundWidget<QLineEdit>(&page, "box", "Text");
        TestSource source;
        source.text = QStringLiteral("12345");
        Binder binder;
        binder.BindTree(&page);
        binder.SetSource(&source);
        // QLineEdit::setText moves the cursor to the end, here 5. A cursor still at 2 proves that
        // equal text was not set again, so a refresh doesn't disturb someone who is editing.
        box->setCursorPosition(2);
        source.announce(QStringLiteral("Text"));
        QCOMPARE(box->cursorPosition(), 2);
    }

    void destroyedElementAndSource()
    {
        QWidget page;
        auto *label = boundWidget<QLabel>(&page, "label", "Text");
        auto *kept = boundWidget<QProgressBar>(&page, "bar", "Progress");
        // Declared outside the inner block so that it outlives the source.
        Binder binder;
        binder.BindTree(&page);
        {
            TestSource source;
            binder.SetSource(&source);
            // The element goes away while still bound. Its binding must be dropped, and the
            // announcement of Text must not touch the deleted label, while the bar goes on being
            // refreshed.
            delete label;
            source.progress = 3;
            source.announce(QStringLiteral("Text"));
            source.announce(QStringLiteral("Progress"));
            QCOMPARE(kept->value(), 3);
            QCOMPARE(binder.BindingCount(QStringLiteral("Text")), 0);
        }
        // The source was destroyed at the end of the block, and the binder must see this by
        // itself, as nobody called SetSource again.
        QVERIFY(!binder.Source());
        binder.RefreshAll();   // no source: nothing to do
    }

    void newSourceReplacesOld()
    {
        QWidget page;
        auto *label = boundWidget<QLabel>(&page, "label", "Text");
        TestSource first, second;
        first.text = QStringLiteral("first");
        second.text = QStringLiteral("second");
        Binder binder;
        binder.BindTree(&page);
        binder.SetSource(&first);
        binder.SetSource(&second);
        QCOMPARE(label->text(), QStringLiteral("second"));
        // The first source is still alive and can still announce; the binder must no longer listen
        // to it, or the label would be refreshed on its behalf.
        first.announce(QStringLiteral("Text"));
        QCOMPARE(label->text(), QStringLiteral("second"));
    }

    void bindTreeTwiceBindsOnce()
    {
        QWidget page;
        boundWidget<QLabel>(&page, "label", "Text");
        Binder binder;
        binder.BindTree(&page);
        // Binding the same tree again must not add a second entry, which would refresh the label
        // twice for each announcement.
        binder.BindTree(&page);
        QCOMPARE(binder.BindingCount(QStringLiteral("Text")), 1);
    }

    void triggerBoundThroughBinder()
    {
        QWidget page;
        // Not a widget but a plain child object of the page; BindTree has to find such children
        // too.
        auto *trigger = new DataChangeTriggerBehavior(&page);
        trigger->Attach(&page);
        trigger->setProperty(Binder::BindProperty, QStringLiteral("Progress"));
        int runs = 0;
        trigger->Actions().append(std::make_shared<CallbackAction>([&runs](QObject *, const QVariant &) {
            ++runs;
            return QVariant();
        }));
        TestSource source;
        source.progress = 1;
        Binder binder;
        binder.BindTree(&page);
        binder.SetSource(&source);
        // The first value from the source counts as a change, so the action runs once on
        // SetSource. After that the trigger compares values, and announcing the same 1 again runs
        // nothing.
        QCOMPARE(runs, 1);
        source.announce(QStringLiteral("Progress"));   // same value: no change
        QCOMPARE(runs, 1);
        source.progress = 2;
        source.announce(QStringLiteral("Progress"));
        QCOMPARE(runs, 2);
    }
};

// Both classes with Q_OBJECT live in this source file, so their moc output has to be included at
// its end.
QTEST_MAIN(TestBinder)
#include "tst_binder.moc"
