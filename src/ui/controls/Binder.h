#pragma once

// One-way bindings from a view model's properties to widgets. The markup says what each element
// shows through dynamic properties on the element (set in Qt Designer as dynamic properties):
//
//   bind       = "PropertyName"   the view-model property the element shows
//   bindTarget = "text"           which property of the element gets it (optional; by default
//                                 text for labels and text boxes, checkState for tristate check
//                                 boxes, checked for other checkable buttons, value for
//                                 progress bars and sliders, visible for tab pages)
//   converter  = "boolConv"       a converter registered with the binder (optional)
//
// Several bindings on one element: bind = "checkState=Bit15; visible=IsMotorController|boolConv",
// each item "[target=]Property[|converter]"; an item without its own target or converter takes
// bindTarget / converter.
//
// The view model is a QObject with a signal PropertyChanged(QString) and readable Q_PROPERTYs. On
// each announcement the binder refreshes only the elements bound to that name (an empty name
// refreshes every element). An element shows an invalid value ("no value") as: PartiallyChecked
// on a tristate check box, unchecked on another checkable button, an empty text, value 0.

#include "Converters.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace Quenvale::Controls {

using ConverterPtr = std::shared_ptr<const Code::IValueConverter>;

class Binder : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *BindProperty = "bind";
    static constexpr const char *BindTargetProperty = "bindTarget";
    static constexpr const char *ConverterProperty = "converter";

    explicit Binder(QObject *parent = nullptr);
    ~Binder() override;

    // Converters by the name that the markup uses (e.g. "boolConv").
    void RegisterConverter(const QString &name, ConverterPtr converter);
    ConverterPtr Converter(const QString &name) const;

    // Every object below root (root included) that carries a "bind" property. Returns how many
    // bindings were made; an unknown converter name is a markup error and is reported by
    // throwing std::invalid_argument.
    int BindTree(QObject *root);
    // One binding made from code; an empty target takes the element's default.
    void Bind(QObject *element, const QString &property, const QString &target = QString(),
              const QString &converterName = QString());
    // Drops every binding of the element.
    void Unbind(QObject *element);

    // The view model (the data context); every bound element is refreshed at once. None clears.
    void SetSource(QObject *source);
    QObject *Source() const { return m_source.data(); }

    // Names that some element binds.
    QStringList BoundNames() const { return m_byName.keys(); }
    int BindingCount(const QString &name) const;

public Q_SLOTS:
    // The view model announced a change of `name`.
    void Refresh(const QString &name);
    void RefreshAll();

private:
    struct Binding
    {
        QPointer<QObject> element;
        QByteArray target;
        ConverterPtr converter;
    };
    struct SourceProperty
    {
        int index = -1;   // in the source's meta-object; -1: read as a dynamic property
    };

    void RefreshBindings(const QString &name, QList<Binding> &bindings);
    QVariant ReadSource(const QString &name);
    static QByteArray DefaultTarget(QObject *element);
    static void Apply(QObject *element, const QByteArray &target, const QVariant &value);

    QPointer<QObject> m_source;
    QMetaObject::Connection m_connection;
    QHash<QString, ConverterPtr> m_converters;
    QHash<QString, QList<Binding>> m_byName;
    QHash<QString, SourceProperty> m_sourceProperties;   // cache for the current source
};

} // namespace Quenvale::Controls
