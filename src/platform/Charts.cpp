/*
 * Stores titles, values and series, and signals after each change, so listeners already read the
 * new state; Add also takes ownership.
 */
#include "Charts.h"

namespace Quenvale::Platform {

void LineSeries::SetTitle(QString title)
{
    m_title = std::move(title);
    Q_EMIT TitleChanged();
}

void LineSeries::SetValues(ChartValues values)
{
    m_values = std::move(values);
    Q_EMIT ValuesChanged();
}

void SeriesCollection::Add(LineSeries *series)
{
    series->setParent(this);
    m_series.append(series);
    Q_EMIT SeriesAdded(series);
}

} // namespace Quenvale::Platform
