#pragma once

// The data of the archive charts: series collections of line series, each with a title and a
// list of values. Drawing belongs to the chart widget, which listens to the change signals.

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

namespace Quenvale::Platform {

// A chart's values; implicitly shared, so handing a list of 65535 points to a series copies
// nothing.
class ChartValues : public QVector<double>
{
public:
    ChartValues() = default;
    ChartValues(QVector<double> values) : QVector<double>(std::move(values)) {}
    ChartValues(std::initializer_list<double> values) : QVector<double>(values) {}
};

class LineSeries : public QObject
{
    Q_OBJECT
public:
    explicit LineSeries(QObject *parent = nullptr) : QObject(parent) {}

    QString Title() const { return m_title; }
    void SetTitle(QString title);

    const ChartValues &Values() const { return m_values; }
    void SetValues(ChartValues values);

Q_SIGNALS:
    void TitleChanged();
    void ValuesChanged();

private:
    QString m_title;
    ChartValues m_values;
};

// Owns its series; a series stays at its position for the collection's life.
class SeriesCollection : public QObject
{
    Q_OBJECT
public:
    explicit SeriesCollection(QObject *parent = nullptr) : QObject(parent) {}

    void Add(LineSeries *series);
    int Count() const { return int(m_series.size()); }
    LineSeries *at(int index) const { return m_series.at(index); }
    LineSeries *operator[](int index) const { return m_series.at(index); }
    const QList<LineSeries *> &series() const { return m_series; }

Q_SIGNALS:
    void SeriesAdded(Quenvale::Platform::LineSeries *series);

private:
    QList<LineSeries *> m_series;
};

// Turns an axis value into its label text.
using LabelFormatter = std::function<QString(double)>;

} // namespace Quenvale::Platform

Q_DECLARE_METATYPE(Quenvale::Platform::LabelFormatter)
