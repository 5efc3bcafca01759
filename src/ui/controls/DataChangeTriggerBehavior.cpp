/*
 * Runs a trigger's actions when its bound value changes. SetBinding compares and stores the value,
 * then BindingChanged passes old and new to ExecuteActions with the attached widget as sender;
 * without a widget the value is still stored, but nothing runs.
 */
#include "DataChangeTriggerBehavior.h"

namespace Quenvale::Code {

QList<QVariant> Interaction::ExecuteActions(QObject *sender, const ActionCollection &actions, const QVariant &parameter)
{
    QList<QVariant> results;
    results.reserve(actions.size());
    // A copy, so that an action may change the collection without disturbing this run.
    const ActionCollection run = actions;
    for (const ActionPtr &action : run) {
        if (action)
            results.append(action->Execute(sender, parameter));
    }
    return results;
}

void DataChangeTriggerBehavior::SetBinding(const QVariant &value)
{
    // Variants of different types can compare equal, such as int 1 and double 1.0, so the type is
    // compared too.
    if (value == m_binding && value.metaType() == m_binding.metaType())
        return;
    // The old value is captured before it is overwritten; actions that read Binding already see
    // the new one.
    BindingChangedEventArgs args{BindingProperty, m_binding, value};
    m_binding = value;
    BindingChanged(this, args);
}

void DataChangeTriggerBehavior::BindingChanged(DataChangeTriggerBehavior *trigger, const BindingChangedEventArgs &args)
{
    if (QWidget *element = trigger->AssociatedObject())
        Interaction::ExecuteActions(element, trigger->Actions(), QVariant::fromValue(args));
}

} // namespace Quenvale::Code
