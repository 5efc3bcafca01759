#pragma once

// A small trigger-and-action kit for widgets, and the trigger that runs its actions whenever a
// bound value changes. A trigger is attached to one widget (its associated object); its actions
// run with that widget as the sender.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

namespace Quenvale::Code {

class IAction
{
public:
    virtual ~IAction() = default;
    virtual QVariant Execute(QObject *sender, const QVariant &parameter) = 0;
};

using ActionPtr = std::shared_ptr<IAction>;
using ActionCollection = QList<ActionPtr>;

// Runs a function; the simplest action to put on a trigger from code.
class CallbackAction : public IAction
{
public:
    explicit CallbackAction(std::function<QVariant(QObject *, const QVariant &)> callback)
        : m_callback(std::move(callback)) {}
    QVariant Execute(QObject *sender, const QVariant &parameter) override
    {
        return m_callback ? m_callback(sender, parameter) : QVariant();
    }

private:
    std::function<QVariant(QObject *, const QVariant &)> m_callback;
};

namespace Interaction {
// Runs every action in order with the given sender and parameter; returns their results.
QList<QVariant> ExecuteActions(QObject *sender, const ActionCollection &actions, const QVariant &parameter);
}

// Trigger base: an associated widget and a collection of actions.
class TriggerBehavior : public QObject
{
    Q_OBJECT
public:
    explicit TriggerBehavior(QObject *parent = nullptr) : QObject(parent) {}

    // Attaching to another widget detaches from the first; a destroyed widget detaches itself.
    void Attach(QWidget *associatedObject) { m_associated = associatedObject; }
    void Detach() { m_associated.clear(); }
    QWidget *AssociatedObject() const { return m_associated.data(); }

    ActionCollection &Actions() { return m_actions; }
    const ActionCollection &Actions() const { return m_actions; }

private:
    QPointer<QWidget> m_associated;
    ActionCollection m_actions;
};

// The parameter handed to the actions of a DataChangeTriggerBehavior.
struct BindingChangedEventArgs
{
    QString Property;
    QVariant OldValue;
    QVariant NewValue;
};

// Runs its actions each time the value of its Binding property changes, while it is attached.
class DataChangeTriggerBehavior : public TriggerBehavior
{
    Q_OBJECT
    Q_PROPERTY(QVariant Binding READ Binding WRITE SetBinding)
public:
    static inline const QString BindingProperty = QStringLiteral("Binding");

    explicit DataChangeTriggerBehavior(QObject *parent = nullptr) : TriggerBehavior(parent) {}

    QVariant Binding() const { return m_binding; }
    // Setting the value it already holds is no change and runs nothing.
    void SetBinding(const QVariant &value);

private:
    static void BindingChanged(DataChangeTriggerBehavior *trigger, const BindingChangedEventArgs &args);

    QVariant m_binding;
};

} // namespace Quenvale::Code

Q_DECLARE_METATYPE(Quenvale::Code::BindingChangedEventArgs)
