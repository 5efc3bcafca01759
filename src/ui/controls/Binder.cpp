/*
 * Keeps widgets showing a source object's properties by copying each value, through an optional
 * converter, into a property of the bound element. Markup or code creates the bindings, which are
 * stored by source property name; the source's PropertyChanged signal leads to Refresh, which
 * reads the value once and applies it to the elements under that name. Register converters before
 * binding, since their names are resolved at that moment. Bindings and source may come in either
 * order: a binding made while a source is set is filled at once, the others when SetSource runs.
 */
#include "Binder.h"

#include "DataChangeTriggerBehavior.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace Quenvale::Controls {

namespace {

struct BindSpec
{
    QString property;
    QString target;
    QString converter;
};

// "[target=]Property[|converter]" items separated by ';'.
QList<BindSpec> parseBindSpecs(const QString &text)
{
    QList<BindSpec> specs;
    const QStringList items = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &raw : items) {
        QString item = raw.trimmed();
        if (item.isEmpty())
            continue;
        BindSpec spec;
        // The converter is cut off before the target is looked for, so "value = Speed | scale"
        // first yields converter "scale", then target "value" and property "Speed". An "=" after
        // the bar stays part of the converter name.
        const qsizetype bar = item.indexOf(QLatin1Char('|'));
        if (bar >= 0) {
            spec.converter = item.mid(bar + 1).trimmed();
            item = item.left(bar).trimmed();
        }
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            spec.target = item.left(eq).trimmed();
            item = item.mid(eq + 1).trimmed();
        }
        spec.property = item;
        // An item such as "text=" names no property and is dropped, so BindTree does not count it.
        if (!spec.property.isEmpty())
            specs.append(spec);
    }
    return specs;
}

QString textOf(const QVariant &value)
{
    if (!value.isValid())
        return QString();
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        QLocale locale;
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        // The shortest digits that read back as the same double, with the default locale's decimal
        // sign: 1234.5 shows as "1234,5" where the comma is used.
        return locale.toString(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    default:
        return value.toString();
    }
}

bool visibilityOf(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<Code::Visibility>())
        return value.value<Code::Visibility>() == Code::Visibility::Visible;
    // No value leaves the element visible; only a real false or a Visibility other than Visible
    // hides it.
    if (!value.isValid())
        return true;
    return value.toBool();
}

// A page of a tab widget is shown or hidden through its tab.
QTabWidget *tabWidgetOf(QWidget *page)
{
    // QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the page's
    // grandparent.
    auto *stack = qobject_cast<QStackedWidget *>(page->parentWidget());
    if (!stack)
        return nullptr;
    auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget());
    return tabs && tabs->indexOf(page) >= 0 ? tabs : nullptr;
}

} // namespace

Binder::Binder(QObject *parent) : QObject(parent) {}

Binder::~Binder() = default;

void Binder::RegisterConverter(const QString &name, ConverterPtr converter)
{
    // Replacing a name affects later bindings only; existing ones hold the converter they were
    // made with.
    m_converters.insert(name, std::move(converter));
}

ConverterPtr Binder::Converter(const QString &name) const
{
    return m_converters.value(name);
}

int Binder::BindTree(QObject *root)
{
    if (!root)
        return 0;
    QList<QObject *> objects{root};
    // findChildren returns descendants at every depth but not the root itself, which is why the
    // list starts with it.
    objects += root->findChildren<QObject *>();
    int made = 0;
    for (QObject *object : std::as_const(objects)) {
        const QVariant bind = object->property(BindProperty);
        if (!bind.isValid())
            continue;
        // Makes a repeated BindTree replace the element's bindings instead of doubling them. This
        // also drops bindings made from code, but only on objects that carry a "bind" property.
        Unbind(object);
        const QString defaultTarget = object->property(BindTargetProperty).toString();
        const QString defaultConverter = object->property(ConverterProperty).toString();
        for (const BindSpec &spec : parseBindSpecs(bind.toString())) {
            Bind(object, spec.property, spec.target.isEmpty() ? defaultTarget : spec.target,
                 spec.converter.isEmpty() ? defaultConverter : spec.converter);
            ++made;
        }
    }
    return made;
}

void Binder::Bind(QObject *element, const QString &property, const QString &target, const QString &converterName)
{
    if (!element || property.isEmpty())
        return;
    ConverterPtr converter;
    if (!converterName.isEmpty()) {
        converter = m_converters.value(converterName);
        // Thrown before the binding is stored, so a failed Bind leaves no entry behind.
        if (!converter)
            throw std::invalid_argument(
                QStringLiteral("Unknown converter \"%1\" bound on %2").arg(converterName, element->objectName()).toStdString());
    }
    Binding binding{element, target.isEmpty() ? DefaultTarget(element) : target.toLatin1(), converter};
    QList<Binding> &list = m_byName[property];
    list.append(binding);
    if (m_source) {
        // A one-item list limits the refresh to the new element; others bound to the same name are
        // not written again.
        QList<Binding> one{binding};
        RefreshBindings(property, one);
    }
}

void Binder::Unbind(QObject *element)
{
    for (auto it = m_byName.begin(); it != m_byName.end();) {
        // Bindings of destroyed elements are swept out along the way. Names left without bindings
        // are erased too, so that BoundNames does not list them.
        it->removeIf([element](const Binding &b) { return b.element == element || b.element.isNull(); });
        if (it->isEmpty())
            it = m_byName.erase(it);
        else
            ++it;
    }
}

int Binder::BindingCount(const QString &name) const
{
    return int(m_byName.value(name).size());
}

void Binder::SetSource(QObject *source)
{
    if (m_connection)
        disconnect(m_connection);
    m_connection = {};
    // The cached indexes belong to the old source's class; kept for an object of another class,
    // they would read the wrong property.
    m_sourceProperties.clear();
    m_source = source;
    if (source) {
        const QMetaObject *meta = source->metaObject();
        // The source is known only as a QObject, so its signal is looked up by signature at run
        // time. A source without it is still read here and on explicit Refresh calls, but its
        // changes are not followed.
        const int signal = meta->indexOfSignal("PropertyChanged(QString)");
        if (signal >= 0) {
            const int slot = staticMetaObject.indexOfSlot("Refresh(QString)");
            m_connection = connect(source, meta->method(signal), this, staticMetaObject.method(slot));
        }
    }
    RefreshAll();
}

void Binder::Refresh(const QString &name)
{
    if (name.isEmpty()) {
        RefreshAll();
        return;
    }
    const auto it = m_byName.find(name);
    if (it == m_byName.end())
        return;
    RefreshBindings(name, *it);
}

void Binder::RefreshAll()
{
    if (!m_source)
        return;
    // Names first: a refresh may run code that binds or unbinds.
    const QStringList names = m_byName.keys();
    for (const QString &name : names) {
        const auto it = m_byName.find(name);
        if (it != m_byName.end())
            RefreshBindings(name, *it);
    }
}

void Binder::RefreshBindings(const QString &name, QList<Binding> &bindings)
{
    if (!m_source)
        return;
    const QVariant value = ReadSource(name);
    // Writing to a widget can run handlers that bind or unbind, which may change or free the list
    // behind the reference. The loop therefore walks a copy, whose QPointers still notice elements
    // destroyed midway.
    const QList<Binding> run = bindings;
    bool stale = false;
    for (const Binding &binding : run) {
        QObject *element = binding.element.data();
        if (!element) {
            stale = true;
            continue;
        }
        if (binding.converter) {
            // The converter runs once per binding and also receives invalid values, so it has to
            // cope with them.
            const QVariant converted =
                binding.converter->Convert(value, QMetaType(), QVariant(), QLocale().bcp47Name());
            Apply(element, binding.target, converted);
        } else {
            Apply(element, binding.target, value);
        }
    }
    if (stale) {
        // Looked up afresh, because the handlers run above may have erased or moved this name's
        // list.
        const auto it = m_byName.find(name);
        if (it != m_byName.end()) {
            it->removeIf([](const Binding &b) { return b.element.isNull(); });
            if (it->isEmpty())
                m_byName.erase(it);
        }
    }
}

QVariant Binder::ReadSource(const QString &name)
{
    QObject *source = m_source.data();
    auto it = m_sourceProperties.find(name);
    if (it == m_sourceProperties.end())
        it = m_sourceProperties.insert(name, SourceProperty{source->metaObject()->indexOfProperty(name.toLatin1().constData())});
    // The index is looked up once per name and source. With -1 the read goes by name, and a
    // property the source does not have gives an invalid value.
    if (it->index >= 0)
        return source->metaObject()->property(it->index).read(source);
    return source->property(name.toLatin1().constData());
}

QByteArray Binder::DefaultTarget(QObject *element)
{
    // Tested before the general button case, since a check box is also a QAbstractButton. The
    // choice is made when the binding is created; making the box tristate later does not change
    // it.
    if (auto *check = qobject_cast<QCheckBox *>(element); check && check->isTristate())
        return "checkState";
    if (auto *button = qobject_cast<QAbstractButton *>(element))
        return button->isCheckable() ? "checked" : "text";
    if (qobject_cast<QProgressBar *>(element) || qobject_cast<QAbstractSlider *>(element)
        || qobject_cast<QAbstractSpinBox *>(element))
        return "value";
    if (qobject_cast<QTextEdit *>(element) || qobject_cast<QPlainTextEdit *>(element))
        return "plainText";
    if (qobject_cast<Code::DataChangeTriggerBehavior *>(element))
        return "Binding";
    if (qobject_cast<QLabel *>(element) || qobject_cast<QLineEdit *>(element))
        return "text";
    // Reached only by widgets not matched above: a label used as a tab page gets its text, not its
    // visibility. The page must already be in its tab widget when it is bound.
    if (auto *widget = qobject_cast<QWidget *>(element); widget && tabWidgetOf(widget))
        return "visible";
    return "text";
}

void Binder::Apply(QObject *element, const QByteArray &target, const QVariant &value)
{
    if (target == "checkState") {
        if (auto *check = qobject_cast<QCheckBox *>(element)) {
            // Stays partial only when there is no value or the value is itself that state;
            // otherwise true gives Checked and false Unchecked.
            Qt::CheckState state = Qt::PartiallyChecked;
            if (value.metaType() == QMetaType::fromType<Qt::CheckState>())
                state = value.value<Qt::CheckState>();
            else if (value.isValid())
                state = value.toBool() ? Qt::Checked : Qt::Unchecked;
            // A two-state box bound to checkState becomes tristate here at its first missing value
            // and remains so.
            if (state == Qt::PartiallyChecked)
                check->setTristate(true);
            check->setCheckState(state);
            return;
        }
    } else if (target == "checked") {
        if (auto *button = qobject_cast<QAbstractButton *>(element)) {
            button->setChecked(value.isValid() && value.toBool());
            return;
        }
    } else if (target == "visible") {
        if (auto *widget = qobject_cast<QWidget *>(element)) {
            const bool visible = visibilityOf(value);
            if (QTabWidget *tabs = tabWidgetOf(widget))
                tabs->setTabVisible(tabs->indexOf(widget), visible);
            else
                widget->setVisible(visible);
            return;
        }
    }

    const QMetaObject *meta = element->metaObject();
    const int index = meta->indexOfProperty(target.constData());
    if (index < 0) {
        // A target the element's class does not declare is stored on it as a dynamic property.
        element->setProperty(target.constData(), value);
        return;
    }
    const QMetaProperty property = meta->property(index);
    const QMetaType type = property.metaType();
    QVariant written = value;
    if (type == QMetaType::fromType<QString>()) {
        // Replaces QVariant's own conversion so that numbers follow the regional format and a
        // missing value becomes an empty text.
        written = textOf(value);
        // Unchanged text is left alone: a text box keeps its cursor and nothing repaints.
        if (property.read(element).toString() == written.toString())
            return;
    } else if (type == QMetaType::fromType<int>() && value.isValid()
               && (value.metaType() == QMetaType::fromType<double>() || value.metaType() == QMetaType::fromType<float>())) {
        // Rounded to the nearest whole number; out-of-range or not-a-number values are clamped.
        const double d = value.toDouble();
        // 2.5 becomes 3, 1e12 becomes 2147483647 and not-a-number becomes 0. Clamping has to come
        // before the cast, as converting an out-of-range double to int is undefined.
        written = std::isnan(d) ? 0 : int(std::clamp(std::round(d), double(INT_MIN), double(INT_MAX)));
    }
    // Other types rely on Qt's conversion; an invalid value resets the property if it can be
    // reset, or else writes the type's default, such as 0 for an int.
    property.write(element, written);
}

} // namespace Quenvale::Controls
