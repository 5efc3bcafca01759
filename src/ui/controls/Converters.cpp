/*
 * Turns booleans, pairing records and device identifiers into what a control shows, and a
 * visibility back into a boolean. Each Convert tests the exact meta type the variant holds and
 * answers a wrong type with an invalid QVariant, so the caller can tell "no value" from a real
 * result. The converters keep no state and ignore the target type, parameter and language.
 */
#include "Converters.h"

#include "platform/Devices.h"

#include <memory>

namespace Quenvale::Code {

using Platform::DeviceInformationPairing;

QVariant BoolToVisibilityConverter::Convert(const QVariant &value, QMetaType, const QVariant &, const QString &) const
{
    // Comparing meta types, not convertibility, keeps an int 1 or the text "true" from becoming
    // Visible.
    if (value.metaType() != QMetaType::fromType<bool>())
        return {};
    return QVariant::fromValue(value.toBool() ? Visibility::Visible : Visibility::Collapsed);
}

QVariant BoolToVisibilityConverter::ConvertBack(const QVariant &value, QMetaType, const QVariant &, const QString &) const
{
    const bool visible = value.metaType() == QMetaType::fromType<Visibility>()
                         && value.value<Visibility>() == Visibility::Visible;
    return visible;
}

QVariant PairingConverter::Convert(const QVariant &value, QMetaType, const QVariant &, const QString &) const
{
    const DeviceInformationPairing *pairing = nullptr;
    // A variant matches just the pointer type it was filled with, so each form needs its own
    // branch. The raw pointer taken from the shared one stays valid because value still holds a
    // share.
    if (value.metaType() == QMetaType::fromType<DeviceInformationPairing *>())
        pairing = value.value<DeviceInformationPairing *>();
    else if (value.metaType() == QMetaType::fromType<const DeviceInformationPairing *>())
        pairing = value.value<const DeviceInformationPairing *>();
    else if (value.metaType() == QMetaType::fromType<std::shared_ptr<DeviceInformationPairing>>())
        pairing = value.value<std::shared_ptr<DeviceInformationPairing>>().get();
    if (!pairing)
        return {};
    // Paired is tested first: a paired device that could pair again still reads as paired.
    if (pairing->IsPaired())
        return QStringLiteral("Уже сопряжено");
    if (pairing->CanPair())
        return QStringLiteral("Да");
    return QStringLiteral("Нет");
}

QVariant PairingConverter::ConvertBack(const QVariant &, QMetaType, const QVariant &, const QString &) const
{
    throw NotImplementedError();
}

QVariant IdConverter::Convert(const QVariant &value, QMetaType, const QVariant &, const QString &) const
{
    if (value.metaType() != QMetaType::fromType<QString>())
        return {};
    const QString text = value.toString();
    // Without a dash lastIndexOf gives -1, so mid starts at 0 and returns the whole text. "a-b-7f"
    // gives "7f"; a text ending in a dash gives an empty string.
    return text.mid(text.lastIndexOf(QLatin1Char('-')) + 1);
}

QVariant IdConverter::ConvertBack(const QVariant &, QMetaType, const QVariant &, const QString &) const
{
    throw NotImplementedError();
}

} // namespace Quenvale::Code
