/*
 * Converts a bool to the opposite visibility and back.
 */
#pragma once

#include "ui/controls/Converters.h"

namespace Quenvale {

// false -> Visible, true -> Collapsed: shows a note where a capability is missing.
class InverseBoolToVisibilityConverter : public Code::IValueConverter
{
public:
    QVariant Convert(const QVariant &value, QMetaType, const QVariant &, const QString &) const override
    {
        // Tests the exact type: an int 1 is not taken as true but gives an invalid QVariant.
        if (value.metaType() != QMetaType::fromType<bool>())
            return {};
        return QVariant::fromValue(value.toBool() ? Code::Visibility::Collapsed : Code::Visibility::Visible);
    }
    QVariant ConvertBack(const QVariant &value, QMetaType, const QVariant &, const QString &) const override
    {
        // Gives true for Collapsed alone; Visible or a value of another type gives false.
        return value.metaType() == QMetaType::fromType<Code::Visibility>() && value.value<Code::Visibility>() == Code::Visibility::Collapsed;
    }
};

} // namespace Quenvale
