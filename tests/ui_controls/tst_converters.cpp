/*
 * Exercises the value converters through direct calls and the data-change trigger by setting its
 * binding from code. The converter tests send a variant through one shared helper and compare what
 * comes back; an invalid variant stands for "no value". The trigger tests append counting or
 * logging callback actions, change the binding with or without an attached widget, and check how
 * often the actions ran and what they received. The widgets used as trigger elements need the
 * application object that the test main creates.
 */
#include "ui/controls/Converters.h"
#include "ui/controls/DataChangeTriggerBehavior.h"

#include "platform/Devices.h"

#include <QtTest>

using namespace Quenvale::Code;
using Quenvale::Platform::DeviceInformationCustomPairing;
using Quenvale::Platform::DeviceInformationPairing;

namespace {

// Pairing record whose two answers are fixed at construction, so a test can produce each
// combination of the two flags. Custom() returns null, which means a converter under test must
// decide from the two flags alone.
class TestPairing : public DeviceInformationPairing
{
public:
    TestPairing(bool canPair, bool isPaired) : m_canPair(canPair), m_isPaired(isPaired) {}
    bool CanPair() const override { return m_canPair; }
    bool IsPaired() const override { return m_isPaired; }
    DeviceInformationCustomPairing *Custom() override { return nullptr; }

private:
    bool m_canPair;
    bool m_isPaired;
};

// Requests a QString target on each call, whichever converter is passed in. boolToVisibility still
// expects a Visibility back, so that converter must not let the requested target type decide what
// it returns.
QVariant convert(const IValueConverter &c, const QVariant &v)
{
    return c.Convert(v, QMetaType::fromType<QString>(), QVariant(), QStringLiteral("ru-RU"));
}

// The action keeps a reference to the caller's counter, so the integer has to outlive each run of
// the action. The returned empty variant is the action's result, which these tests don't look at.
ActionPtr counter(int &runs)
{
    return std::make_shared<CallbackAction>([&runs](QObject *, const QVariant &) {
        ++runs;
        return QVariant();
    });
}

} // namespace

class TestConverters : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void idConverter_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        // The cut is made at the last hyphen: both addresses are written with colons, so the one
        // hyphen separates them and the second address remains.
        QTest::newRow("bluez-like") << "BluetoothLE#BluetoothLE00:1a:7d:da:71:13-c4:be:84:20:19:0b" << "c4:be:84:20:19:0b";
        QTest::newRow("several hyphens") << "a-b-c-d" << "d";
        QTest::newRow("no hyphen") << "c4:be:84:20:19:0b" << "c4:be:84:20:19:0b";
        // Nothing follows the last hyphen, so the result is an empty string. It is still a valid
        // QString variant, unlike the "no value" that a wrong input type gives.
        QTest::newRow("hyphen last") << "abc-" << "";
        QTest::newRow("hyphen first") << "-abc" << "abc";
        QTest::newRow("empty") << "" << "";
        // U+2010 HYPHEN and U+2212 MINUS SIGN are not hyphen-minus.
        QTest::newRow("other dashes") << QString::fromUtf8("a-b\u2010c\u2212d") << QString::fromUtf8("b\u2010c\u2212d");
    }
    void idConverter()
    {
        QFETCH(QString, id);
        QFETCH(QString, expected);
        const QVariant result = convert(IdConverter(), id);
        // The type is compared first because toString() also yields an empty string for an invalid
        // variant; without this check the "empty" and "hyphen last" rows would pass on no value.
        QCOMPARE(result.metaType(), QMetaType::fromType<QString>());
        QCOMPARE(result.toString(), expected);
    }

    void pairingConverter_data()
    {
        QTest::addColumn<bool>("canPair");
        QTest::addColumn<bool>("isPaired");
        QTest::addColumn<QString>("expected");
        // Being paired wins over being able to pair: both flags are true here, and the text is the
        // same as in the row where only isPaired is set.
        QTest::newRow("paired, could pair again") << true << true << QString::fromUtf8("Уже сопряжено");
        QTest::newRow("paired") << false << true << QString::fromUtf8("Уже сопряжено");
        QTest::newRow("can pair") << true << false << QString::fromUtf8("Да");
        QTest::newRow("neither") << false << false << QString::fromUtf8("Нет");
    }
    void pairingConverter()
    {
        QFETCH(bool, canPair);
        QFETCH(bool, isPaired);
        QFETCH(QString, expected);
        auto pairing = std::make_shared<TestPairing>(canPair, isPaired);
        // The record is passed once as a raw pointer and once in a shared_ptr of the base type.
        // These are different variant types, so the converter has to recognise both and give the
        // same text.
        QCOMPARE(convert(PairingConverter(), QVariant::fromValue<DeviceInformationPairing *>(pairing.get())).toString(),
                 expected);
        QCOMPARE(convert(PairingConverter(), QVariant::fromValue(std::shared_ptr<DeviceInformationPairing>(pairing)))
                     .toString(),
                 expected);
    }
    void pairingTextsAreCyrillic()
    {
        // Every letter of the three texts is Cyrillic (no Latin look-alikes).
        auto check = [](bool canPair, bool isPaired) {
            TestPairing p(canPair, isPaired);
            const QString text = convert(PairingConverter(), QVariant::fromValue<DeviceInformationPairing *>(&p)).toString();
            // Spaces and punctuation are skipped, since their script is not Cyrillic. The final
            // emptiness check keeps a conversion that yields no text from passing the loop
            // unnoticed.
            for (QChar c : text)
                if (c.isLetter() && c.script() != QChar::Script_Cyrillic)
                    return false;
            return !text.isEmpty();
        };
        QVERIFY(check(false, true));
        QVERIFY(check(true, false));
        QVERIFY(check(false, false));
    }

    void boolToVisibility()
    {
        BoolToVisibilityConverter c;
        QCOMPARE(convert(c, true).value<Visibility>(), Visibility::Visible);
        QCOMPARE(convert(c, false).value<Visibility>(), Visibility::Collapsed);
    }
    void boolToVisibilityBack_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("visible") << QVariant::fromValue(Visibility::Visible) << true;
        QTest::newRow("collapsed") << QVariant::fromValue(Visibility::Collapsed) << false;
        // A plain true is not read as "visible": the result is false, and still of type bool, so
        // the caller never gets an invalid variant from this direction.
        QTest::newRow("not a visibility: true") << QVariant(true) << false;
        QTest::newRow("not a visibility: text") << QVariant(QStringLiteral("Visible")) << false;
        QTest::newRow("no value") << QVariant() << false;
    }
    void boolToVisibilityBack()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, expected);
        const QVariant result = BoolToVisibilityConverter().ConvertBack(value, QMetaType::fromType<bool>(), {}, {});
        QCOMPARE(result.metaType(), QMetaType::fromType<bool>());
        QCOMPARE(result.toBool(), expected);
    }

    // A value of the wrong type, a missing one included, converts to no value.
    void wrongInputGivesNoValue_data()
    {
        QTest::addColumn<int>("converter");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("id: none") << 0 << QVariant();
        QTest::newRow("id: number") << 0 << QVariant(12);
        QTest::newRow("pairing: none") << 1 << QVariant();
        QTest::newRow("pairing: text") << 1 << QVariant(QStringLiteral("paired"));
        // The variant is valid and has the right type, but the pointer in it is null. The
        // converter must test the pointer as well as the type before it reads the flags.
        QTest::newRow("pairing: null record") << 1 << QVariant::fromValue<DeviceInformationPairing *>(nullptr);
        QTest::newRow("bool: none") << 2 << QVariant();
        QTest::newRow("bool: text") << 2 << QVariant(QStringLiteral("true"));
    }
    void wrongInputGivesNoValue()
    {
        QFETCH(int, converter);
        QFETCH(QVariant, value);
        const IdConverter id;
        const PairingConverter pairing;
        const BoolToVisibilityConverter boolean;
        // The array order defines the numbers in the data table's first column: 0 is the id
        // converter, 1 the pairing one, 2 the boolean one. Reordering it means renumbering the
        // rows.
        const IValueConverter *converters[] = {&id, &pairing, &boolean};
        QVERIFY(!convert(*converters[converter], value).isValid());
    }

    void convertBackNotImplemented()
    {
        QVERIFY_THROWS_EXCEPTION(NotImplementedError, IdConverter().ConvertBack(QStringLiteral("x"), {}, {}, {}));
        QVERIFY_THROWS_EXCEPTION(NotImplementedError, PairingConverter().ConvertBack(QVariant(), {}, {}, {}));
    }

    // --- DataChangeTriggerBehavior ---

    void triggerDetachedRunsNothing()
    {
        DataChangeTriggerBehavior trigger;
        int runs = 0;
        // The action is appended but no element is attached. The binding still takes the new
        // value, as the last check shows; what is held back is the running of actions.
        trigger.Actions().append(counter(runs));
        trigger.SetBinding(1);
        trigger.SetBinding(2);
        QCOMPARE(runs, 0);
        QCOMPARE(trigger.Binding(), QVariant(2));
    }

    void triggerAttachedRunsEveryActionOncePerChange()
    {
        QWidget element;
        DataChangeTriggerBehavior trigger;
        trigger.Attach(&element);
        QStringList log;
        for (const char *name : {"first", "second"}) {
            // The name is captured by value because the loop variable changes; the log and element
            // are captured by reference and live as long as the test body.
            trigger.Actions().append(std::make_shared<CallbackAction>([&log, &element, name](QObject *sender, const QVariant &p) {
                if (sender != &element)
                    log.append(QStringLiteral("wrong sender"));
                const auto args = p.value<BindingChangedEventArgs>();
                log.append(QStringLiteral("%1 %2->%3 %4")
                               .arg(QLatin1String(name), args.OldValue.toString(), args.NewValue.toString(), args.Property));
                return QVariant();
            }));
        }
        trigger.SetBinding(QStringLiteral("a"));
        trigger.SetBinding(QStringLiteral("a"));   // no change
        trigger.SetBinding(QStringLiteral("b"));
        // Two changes times two actions give four entries. The first has an empty old value
        // because the binding held nothing before, and the repeated "a" leaves no entry.
        QCOMPARE(log, (QStringList{"first ->a Binding", "second ->a Binding", "first a->b Binding", "second a->b Binding"}));
    }

    void triggerDetachesWhenElementDies()
    {
        DataChangeTriggerBehavior trigger;
        int runs = 0;
        trigger.Actions().append(counter(runs));
        {
            // The inner scope destroys the widget while the trigger lives on. The count stays at 1
            // afterwards: the change to 1 ran the action, the change to 2 found no element.
            QWidget element;
            trigger.Attach(&element);
            trigger.SetBinding(1);
        }
        QVERIFY(!trigger.AssociatedObject());
        trigger.SetBinding(2);
        QCOMPARE(runs, 1);
    }

    void triggerThroughPropertySystem()
    {
        // The binder sets the trigger through its "Binding" property.
        QWidget element;
        DataChangeTriggerBehavior trigger;
        trigger.Attach(&element);
        int runs = 0;
        trigger.Actions().append(counter(runs));
        QVERIFY(trigger.setProperty("Binding", 5));
        QCOMPARE(runs, 1);
        // The same number as another type is a new value.
        QVERIFY(trigger.setProperty("Binding", 5.0));
        QCOMPARE(runs, 2);
        QVERIFY(trigger.setProperty("Binding", 5.0));
        QCOMPARE(runs, 2);
    }
};

QTEST_MAIN(TestConverters)
#include "tst_converters.moc"
