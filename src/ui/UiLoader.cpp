/*
 * Builds widget trees from markup in the application's resources and supplies the style sheet from
 * the same place. LoadComponent runs Qt's form loader, which calls back into createWidget for each
 * element; names found in a fixed table become the application's own controls, the rest go to Qt.
 * Both static entry points register the resources before opening a file.
 */
#include "UiLoader.h"

#include "Slider.h"
#include "ToggleSwitch.h"
#include "ui/controls/CartesianChart.h"
#include "ui/controls/ChartControl.h"
#include "ui/controls/SubtleTextBox.h"

#include <QFile>
#include <QVBoxLayout>

#include <functional>
#include <map>
#include <stdexcept>

// The markup lives in this static library; registering it here makes sure the linker keeps it.
static void initMarkupResources()
{
    // Stays outside the namespace: the macro declares the function it calls, and inside one that
    // name would refer to a different function.
    Q_INIT_RESOURCE(resources);
}

namespace Quenvale {

namespace {
using Factory = std::function<QWidget *(QWidget *)>;
const std::map<QString, Factory> &ownControls()
{
    static const std::map<QString, Factory> controls{
        {QStringLiteral("Slider"), [](QWidget *p) { return new Slider(p); }},
        {QStringLiteral("ToggleSwitch"), [](QWidget *p) { return new ToggleSwitch(p); }},
        {QStringLiteral("ChartControl"), [](QWidget *p) { return new Controls::ChartControl(p); }},
        {QStringLiteral("SubtleTextBox"), [](QWidget *p) { return new Controls::SubtleTextBox(p); }},
        {QStringLiteral("CartesianChart"), [](QWidget *p) { return new Controls::CartesianChart(p); }},
    };
    return controls;
}
} // namespace

UiLoader::UiLoader(QObject *parent) : QUiLoader(parent) {}

QWidget *UiLoader::createWidget(const QString &className, QWidget *parent, const QString &name)
{
    const auto it = ownControls().find(className);
    if (it == ownControls().end())
        return QUiLoader::createWidget(className, parent, name);
    QWidget *widget = it->second(parent);
    // The base class is bypassed for these controls, so the name is set here; lookups by object
    // name depend on it.
    widget->setObjectName(name);
    return widget;
}

namespace {
void ensureResources()
{
    // A static initialiser runs once, on the first call, however often pages are loaded.
    static const bool registered = (initMarkupResources(), true);
    (void)registered;
}
} // namespace

QString UiLoader::StyleSheet()
{
    ensureResources();
    QFile style(QStringLiteral(":/ui/Style.qss"));
    // A style sheet that cannot be opened yields an empty text, whereas a page that cannot be
    // opened throws.
    return style.open(QIODevice::ReadOnly) ? QString::fromUtf8(style.readAll()) : QString();
}

QWidget *UiLoader::LoadComponent(QWidget *host, const QString &file)
{
    ensureResources();
    QFile markup(QStringLiteral(":/ui/") + file);
    if (!markup.open(QIODevice::ReadOnly))
        throw std::runtime_error(("no markup resource " + file).toStdString());
    UiLoader loader;
    QWidget *content = loader.load(&markup, host);
    if (!content)
        throw std::runtime_error(("cannot load markup " + file + ": " + loader.errorString()).toStdString());
    // A widget that comes and goes without moving its neighbours keeps its room while hidden.
    for (QWidget *widget : content->findChildren<QWidget *>())
        if (widget->property("retainSizeWhenHidden").toBool()) {
            QSizePolicy policy = widget->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            // sizePolicy() returns a copy, so the change takes effect only when set back.
            widget->setSizePolicy(policy);
        }
    // The host must not have a layout yet, since Qt refuses to install a second one; load into
    // each host once.
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return content;
}

} // namespace Quenvale
