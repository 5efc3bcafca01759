#pragma once

// Value converters that turn what the view model offers into what a control shows. The binder
// calls Convert for every refresh of an element whose markup names a converter.

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <stdexcept>

namespace Quenvale::Code {

// Thrown by the converters that only convert one way.
class NotImplementedError : public std::logic_error
{
public:
    NotImplementedError() : std::logic_error("The method or operation is not implemented.") {}
};

// Whether an element takes part in the layout.
enum class Visibility { Visible = 0, Collapsed = 1 };

class IValueConverter
{
public:
    virtual ~IValueConverter() = default;
    virtual QVariant Convert(const QVariant &value, QMetaType targetType, const QVariant &parameter,
                             const QString &language) const = 0;
    virtual QVariant ConvertBack(const QVariant &value, QMetaType targetType, const QVariant &parameter,
                                 const QString &language) const = 0;
};

// true -> Visible, false -> Collapsed. Anything that is not a boolean gives no value.
class BoolToVisibilityConverter : public IValueConverter
{
public:
    QVariant Convert(const QVariant &value, QMetaType targetType, const QVariant &parameter,
                     const QString &language) const override;
    // true for Visible; false for Collapsed and for anything that is not a Visibility.
    QVariant ConvertBack(const QVariant &value, QMetaType targetType, const QVariant &parameter,
                         const QString &language) const override;
};

// A device's pairing record (Platform::DeviceInformationPairing, as a raw or shared pointer)
// -> "Уже сопряжено" when paired, else "Да" when it can pair, else "Нет".
// Anything else, a null record included, gives no value.
class PairingConverter : public IValueConverter
{
public:
    QVariant Convert(const QVariant &value, QMetaType targetType, const QVariant &parameter,
                     const QString &language) const override;
    // Always throws NotImplementedError.
    QVariant ConvertBack(const QVariant &value, QMetaType targetType, const QVariant &parameter,
                         const QString &language) const override;
};

// A device identifier -> the part after its last '-' (the whole text when it has none).
// Anything that is not a text gives no value.
class IdConverter : public IValueConverter
{
public:
    QVariant Convert(const QVariant &value, QMetaType targetType, const QVariant &parameter,
                     const QString &language) const override;
    // Always throws NotImplementedError.
    QVariant ConvertBack(const QVariant &value, QMetaType targetType, const QVariant &parameter,
                         const QString &language) const override;
};

} // namespace Quenvale::Code

Q_DECLARE_METATYPE(Quenvale::Code::Visibility)
