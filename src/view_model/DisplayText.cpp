#include "DisplayText.h"

#include "platform/Formatting.h"

#include <QLocale>

namespace Quenvale::Code::DisplayText {

const QString NotAvailable = QStringLiteral("n/a");

const QString ReleDirect = QString::fromUtf16(u"\u041f\u0440\u044f\u043c\u043e\u0439");                 // Прямой
const QString ReleReverse = QString::fromUtf16(u"\u0420\u0435\u0432\u0435\u0440\u0441\u043d\u044b\u0439"); // Реверсный

// "Фаза А" (Cyrillic А), "Фаза B", "Фаза C" (Latin B and C).
const std::array<QString, 3> SeriesTitles = {
    QString::fromUtf16(u"\u0424\u0430\u0437\u0430 \u0410"),
    QString::fromUtf16(u"\u0424\u0430\u0437\u0430 B"),
    QString::fromUtf16(u"\u0424\u0430\u0437\u0430 C"),
};

const QString SavedSuffix = QString::fromUtf16(
    u" \u0443\u0441\u043f\u0435\u0448\u043d\u043e \u0441\u043e\u0445\u0440\u0430\u043d\u0435\u043d"); // " успешно сохранен"
const QString NotSavedPrefix = QString::fromUtf16(
    u"\u041d\u0435 \u0443\u0434\u0430\u043b\u043e\u0441\u044c \u0441\u043e\u0445\u0440\u0430\u043d\u0438\u0442\u044c "); // "Не удалось сохранить "

QString releType(quint16 raw)
{
    return raw == 0 ? ReleDirect : ReleReverse;
}

QString wholeNumber(qint64 value)
{
    if (value < 0)
        return QLocale().negativeSign() + QString::number(quint64(0) - quint64(value));
    return QString::number(value);
}

QString volts(quint16 raw)
{
    return wholeNumber(raw) + QStringLiteral(" B"); // Latin B
}

QString amperes(quint16 tenths)
{
    // Single precision, as the relay's tenths are shown.
    return formatF1(double(float(tenths) / 10.0f)) + QStringLiteral(" A");
}

QString voltageLabel(double value)
{
    return formatGeneral(value) + QString::fromUtf16(u" \u0412"); // Cyrillic ВЕ
}

QString currentLabel(double value)
{
    return formatF1(value) + QStringLiteral(" A");
}

} // namespace Quenvale::Code::DisplayText
