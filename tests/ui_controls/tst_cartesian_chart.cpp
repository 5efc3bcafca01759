/*
 * Checks a chart widget that draws a collection of line series as QCustomPlot graphs. The tests
 * follow the data from the collection into graphs and axis ranges, then the label array and the
 * formatter into tick texts, and finally the legend, the zoom and binding to a source object. Most
 * of them fill a collection of three empty series after handing it to the chart, so the chart has
 * to follow later changes and not just read the collection once. Tick checks call replot() or
 * grab() first, because ticks and their texts are worked out while drawing. The default locale is
 * shared by all tests and is reset before each one.
 */
#include "ui/controls/Binder.h"
#include "ui/controls/CartesianChart.h"

#include <QWheelEvent>
#include <QtTest>

using namespace Quenvale::Controls;
using Quenvale::Platform::ChartValues;
using Quenvale::Platform::LabelFormatter;
using Quenvale::Platform::LineSeries;
using Quenvale::Platform::SeriesCollection;

namespace {

// The order matters: graph i is expected to carry title i.
const QStringList titles{QString::fromUtf8("Фаза А"), QString::fromUtf8("Фаза B"), QString::fromUtf8("Фаза C")};

// Three titled series without values, as the view model makes them.
SeriesCollection *makeCollection(QObject *parent)
{
    // The parent owns the collection, so a test controls its lifetime through the QObject it
    // passes in.
    auto *collection = new SeriesCollection(parent);
    for (const QString &title : titles) {
        auto *s = new LineSeries;
        s->SetTitle(title);
        collection->Add(s);
    }
    return collection;
}

// Works out each value from its index instead of adding the step repeatedly, so rounding errors do
// not pile up: ramp(1000, 0, 0.1) ends at 999 * 0.1, about 99.9.
ChartValues ramp(int n, double start, double step)
{
    QVector<double> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = start + i * step;
    return ChartValues(v);
}

} // namespace

// Lets ChartValues serve as a test data column and be fetched from it. The macro has to stand
// outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(Quenvale::Platform::ChartValues)

class TestCartesianChart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every data row too, undoing the regional defaults that some rows set. The tests
    // that look for a '.' in tick texts depend on it.
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void seriesBecomeGraphs()
    {
        QObject owner;
        SeriesCollection *collection = makeCollection(&owner);
        CartesianChart chart;
        chart.SetSeries(collection);
        QCOMPARE(chart.graphCount(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(chart.graph(i)->name(), titles.at(i));
            QCOMPARE(chart.graph(i)->dataCount(), 0);
        }
        // Filling replaces the series' values only.
        collection->at(0)->SetValues(ChartValues{230, 231, 229});
        collection->at(1)->SetValues(ChartValues{220, 221, 222});
        collection->at(2)->SetValues(ChartValues{210, 212, 214});
        for (int i = 0; i < 3; ++i)
            QCOMPARE(chart.graph(i)->dataCount(), 3);
        // A value's key is its position in the series, so the third value, 214, sits at key 2.
        auto it = chart.graph(2)->data()->constBegin();
        QCOMPARE(it->key, 0.0);
        QCOMPARE(it->value, 210.0);
        QCOMPARE((it + 2)->key, 2.0);
        QCOMPARE((it + 2)->value, 214.0);
        // The axes take the data in.
        QCOMPARE(chart.xAxis->range().lower, 0.0);
        QCOMPARE(chart.xAxis->range().upper, 2.0);
        QVERIFY(chart.yAxis->range().contains(210) && chart.yAxis->range().contains(231));

        // A later fill replaces the values; a title change follows too.
        collection->at(0)->SetValues(ChartValues{1, 2});
        // The count drops from 3 to 2, which shows that the old points are removed and not merely
        // overwritten from the front.
        QCOMPARE(chart.graph(0)->dataCount(), 2);
        collection->at(0)->SetTitle(QStringLiteral("L1"));
        QCOMPARE(chart.graph(0)->name(), QStringLiteral("L1"));
    }

    void seriesAddedLater()
    {
        SeriesCollection collection;
        CartesianChart chart;
        chart.SetSeries(&collection);
        QCOMPARE(chart.graphCount(), 0);
        auto *s = new LineSeries;
        // The values are set before the series joins the collection, so the chart has to read them
        // on adding; no later change signal would bring them.
        s->SetValues(ChartValues{1, 2, 3, 4});
        collection.Add(s);
        QCOMPARE(chart.graphCount(), 1);
        QCOMPARE(chart.graph(0)->dataCount(), 4);
    }

    void collectionGoneOrReplaced()
    {
        CartesianChart chart;
        {
            // Leaving this scope destroys the owner and the collection with it while the chart
            // lives on. The chart must then drop its graphs and return null from Series(), or it
            // would hold a dangling pointer.
            QObject owner;
            chart.SetSeries(makeCollection(&owner));
            QCOMPARE(chart.graphCount(), 3);
        }
        QCOMPARE(chart.graphCount(), 0);
        QVERIFY(!chart.Series());

        QObject owner;
        SeriesCollection *first = makeCollection(&owner);
        SeriesCollection *second = makeCollection(&owner);
        chart.SetSeries(first);
        chart.SetSeries(second);
        // The chart must stop listening to a collection once it is replaced. Otherwise these three
        // values would turn up in graph 0, which now belongs to the empty second collection.
        first->at(0)->SetValues(ChartValues{1, 2, 3});   // no longer shown
        QCOMPARE(chart.graph(0)->dataCount(), 0);
        chart.SetSeries(nullptr);
        QCOMPARE(chart.graphCount(), 0);
    }

    void xLabelsFromTheLabelArray()
    {
        CartesianChart chart;
        chart.SetLabels({"01.02.2024 10:00:00", "01.02.2024 10:01:00", "01.02.2024 10:02:00"});
        QCOMPARE(chart.XLabelText(0), QStringLiteral("01.02.2024 10:00:00"));
        QCOMPARE(chart.XLabelText(2), QStringLiteral("01.02.2024 10:02:00"));
        // A position between two entries has no label. QCOMPARE treats a null and an empty QString
        // as equal, so either one passes here.
        QCOMPARE(chart.XLabelText(0.5), QString());
        QCOMPARE(chart.XLabelText(7), QStringLiteral("7"));   // past the labels: its position
        QCOMPARE(chart.XLabelText(-1), QStringLiteral("-1"));
    }

    void shownTicksCarryTheLabels()
    {
        QObject owner;
        SeriesCollection *collection = makeCollection(&owner);
        QStringList labels;
        for (int i = 0; i < 1000; ++i)
            labels.append(QStringLiteral("t%1").arg(i));
        CartesianChart chart;
        chart.resize(800, 400);
        chart.SetSeries(collection);
        chart.SetLabels(labels);
        chart.SetLabelFormatter([](double v) { return QLocale().toString(v, 'f', 1) + QStringLiteral(" A"); });
        collection->at(0)->SetValues(ramp(1000, 0, 0.1));
        // Changing the data or labels does not by itself bring the tick texts up to date for
        // reading; this draws at once instead of waiting for the event loop.
        chart.replot();
        const QVector<QString> xTicks = chart.xAxis->tickVectorLabels();
        QVERIFY(xTicks.size() >= 2);
        QVERIFY(xTicks.size() <= 12);   // readable, not one per position
        for (const QString &t : xTicks)
            QVERIFY2(labels.contains(t), qPrintable(t));
        const QVector<QString> yTicks = chart.yAxis->tickVectorLabels();
        QVERIFY(yTicks.size() >= 2);
        // One decimal point and the unit at the end show that the text came from the formatter.
        // The values stay below 100, so no group separator can interfere.
        for (const QString &t : yTicks)
            QVERIFY2(t.endsWith(QStringLiteral(" A")) && t.count(QLatin1Char('.')) == 1, qPrintable(t));
    }

    void timeLabelsNeverMeet_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("shown");   // positions shown along X; 0: the whole archive
        // Three locales, three widths and two zoom states make 18 rows. The locale changes the
        // length of the date text, and the width changes how many labels fit.
        for (const char *locale : {"ru_RU", "en_US", "C"})
            for (const int width : {520, 1100, 1900})
                for (const double shown : {0.0, 40.0}) {
                    const QByteArray name = QByteArray(locale) + ", " + QByteArray::number(width) + " px, "
                                            + (shown > 0 ? "zoomed in" : "whole archive");
                    QTest::newRow(name.constData()) << locale << width << shown;
                }
    }
    void timeLabelsNeverMeet()
    {
        QFETCH(QString, locale);
        QFETCH(int, width);
        QFETCH(double, shown);
        const QLocale regional(locale);
        QLocale::setDefault(regional);
        // A full archive, one entry every five minutes, labelled as the view model labels it.
        constexpr int entries = 65535;
        QObject owner;
        SeriesCollection *collection = makeCollection(&owner);
        QStringList labels;
        labels.reserve(entries);
        const QDateTime start(QDate(2026, 1, 1), QTime(0, 0));
        // The labels are built with the same locale that is set as default, so their length varies
        // from row to row as it would for a user of that region.
        const QString pattern = regional.dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm:ss");
        for (int i = 0; i < entries; ++i)
            labels.append(regional.toString(start.addSecs(300LL * i), pattern));
        CartesianChart chart;
        chart.resize(width, 380);
        chart.SetSeries(collection);
        chart.SetLegendLocation(CartesianChart::LegendLocation::Top);
        chart.SetZoom(CartesianChart::ZoomingOptions::X);
        for (int s = 0; s < 3; ++s)
            collection->at(s)->SetValues(ramp(entries, 220 + s, 0.0001));
        chart.SetLabels(labels);
        chart.show();
        // The chart is shown so that the pixel positions and font measurements below belong to a
        // real, laid out window.
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        // Zooms in to positions 30000 to 30040, well inside the data. Neither the first nor the
        // last label can help there, so the spacing has to work in the middle too.
        if (shown > 0)
            chart.xAxis->setRange(30000, 30000 + shown);
        chart.replot();

        // Each label's rectangle, as the axis measures and centres it under its tick.
        const QFontMetrics metrics(chart.xAxis->tickLabelFont());
        const QVector<double> ticks = chart.xAxis->tickVector();
        const QVector<QString> texts = chart.xAxis->tickVectorLabels();
        QList<QRectF> boxes;
        // Ticks and texts are parallel lists with one index for both. Ticks outside the visible
        // range are skipped, as they put no label on the screen.
        for (qsizetype i = 0; i < ticks.size(); ++i) {
            if (!chart.xAxis->range().contains(ticks[i]))
                continue;
            QVERIFY2(labels.contains(texts[i]), qPrintable(texts[i]));
            const int w = metrics.boundingRect(0, 0, 0, 0, Qt::TextDontClip | Qt::AlignHCenter, texts[i]).width();
            // Only the horizontal extent matters: all boxes share the same top and a nominal
            // height of 10, so two intersect exactly when their widths overlap. A text 110 pixels
            // wide under a tick at 200 covers 145 to 255.
            boxes.append(QRectF(chart.xAxis->coordToPixel(ticks[i]) - w / 2.0, 0, w, 10));
        }
        // Enough of them to read the time by, none running into another.
        QVERIFY2(boxes.size() >= (width >= 1100 ? 4 : 2), qPrintable(QString::number(boxes.size())));
        // Compares every pair and not only neighbours, so one long label reaching past the next
        // would be caught as well.
        for (qsizetype i = 0; i < boxes.size(); ++i)
            for (qsizetype j = i + 1; j < boxes.size(); ++j)
                QVERIFY2(!boxes[i].intersects(boxes[j]), qPrintable(texts[i] + QStringLiteral(" / ") + texts[j]));
        // The archive's start is labelled, within the chart (the axis drops a label it would cut).
        if (shown == 0) {
            // value(0) would also return 0.0 for an empty list, but the count check above has
            // already ruled that out.
            QCOMPARE(ticks.value(0), 0.0);
            QVERIFY(boxes.first().left() >= 0);
        }
    }

    void labelsAreSpacedAfresh()
    {
        // A narrower window, and a set of wider labels, both space the ticks out again.
        QStringList labels;
        for (int i = 0; i < 1000; ++i)
            labels.append(QStringLiteral("%1").arg(i));
        CartesianChart chart;
        chart.resize(1200, 300);
        chart.SetLabels(labels);
        QObject owner;
        SeriesCollection *collection = makeCollection(&owner);
        chart.SetSeries(collection);
        collection->at(0)->SetValues(ramp(1000, 0, 1));
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        chart.replot();
        // Three counts are compared in turn: 1200 pixels wide, then 400 pixels, then 400 pixels
        // with longer labels. Each must be smaller than the one before.
        const qsizetype wide = chart.xAxis->tickVector().size();
        chart.resize(400, 300);
        chart.replot();
        const qsizetype narrow = chart.xAxis->tickVector().size();
        QVERIFY2(narrow < wide, qPrintable(QStringLiteral("%1 / %2").arg(narrow).arg(wide)));
        // Puts 20 characters in front of each label, so fewer fit although neither the window nor
        // the number of labels changes.
        for (QString &l : labels)
            l = QStringLiteral("01.01.2026 00:00:00 ") + l;
        chart.SetLabels(labels);
        chart.replot();
        QVERIFY(chart.xAxis->tickVector().size() < narrow);
    }

    void yTicksAreWhatTheirTextsSay_data()
    {
        QTest::addColumn<ChartValues>("values");   // none: an empty chart
        QTest::addColumn<int>("height");
        QTest::newRow("empty, small") << ChartValues() << 200;
        QTest::newRow("empty, tall") << ChartValues() << 600;
        // The values span only 0.04, less than the 0.1 that one decimal can tell apart. Two ticks
        // a tenth apart cannot both lie within the data, so the axis has to reach beyond it.
        QTest::newRow("a narrow band of currents") << ChartValues{5.0, 5.02, 5.04} << 400;
        QTest::newRow("ordinary currents") << ChartValues{4.1, 6.3, 5.2} << 400;
    }
    void yTicksAreWhatTheirTextsSay()
    {
        // The current formatter writes one decimal: every tick must be a tenth, so that its
        // text is its value ("0.3 A" at 0.25 would mislead), and no two texts repeat.
        QFETCH(ChartValues, values);
        QFETCH(int, height);
        QObject owner;
        SeriesCollection *collection = makeCollection(&owner);
        CartesianChart chart;
        chart.resize(800, height);
        chart.SetSeries(collection);
        chart.SetLabelFormatter([](double v) { return QLocale().toString(v, 'f', 1) + QStringLiteral(" A"); });
        if (!values.isEmpty())
            collection->at(0)->SetValues(values);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        chart.replot();
        const QVector<double> ticks = chart.yAxis->tickVector();
        const QVector<QString> texts = chart.yAxis->tickVectorLabels();
        QVERIFY(ticks.size() >= 2);
        // The tolerance forgives binary rounding but not a finer step: 0.30000000000000004 passes,
        // while 0.25 gives 2.5 against 3 and fails.
        for (qsizetype i = 0; i < ticks.size(); ++i)
            QVERIFY2(std::abs(ticks[i] * 10 - std::round(ticks[i] * 10)) < 1e-6, qPrintable(texts[i]));
        // A set drops duplicates, so equal sizes mean that no text occurs twice.
        QCOMPARE(QSet<QString>(texts.begin(), texts.end()).size(), texts.size());
        if (values.isEmpty()) {
            // Without values the axis must still offer a usable scale, exactly 0 to 1 with both
            // ends labelled.
            QCOMPARE(chart.yAxis->range(), QCPRange(0, 1));
            QVERIFY(texts.contains(QStringLiteral("0.0 A")));
            QVERIFY(texts.contains(QStringLiteral("1.0 A")));
        }
        // The top label lies within the chart: the axis leaves out a label that it would cut.
        const double topTick = *std::max_element(ticks.begin(), ticks.end());
        // Pixel coordinates grow downwards, so the highest tick has the smallest one. Taking off
        // half the text height gives the label's upper edge, which must not be above the widget's
        // top at 0.
        QVERIFY(chart.yAxis->coordToPixel(topTick) - QFontMetrics(chart.yAxis->tickLabelFont()).height() / 2.0 >= 0);
    }

    void yLabels_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("withFormatter");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        const QLocale en(QLocale::English, QLocale::UnitedStates);
        const QLocale de(QLocale::German, QLocale::Germany);
        QTest::newRow("formatter") << en << true << 230.0 << QString::fromUtf8("230 В");
        QTest::newRow("formatter, comma") << de << true << 12.5 << QString::fromUtf8("12,5 В");
        QTest::newRow("plain") << en << false << 12.5 << "12.5";
        QTest::newRow("plain, comma, no group") << de << false << 1234.5 << "1234,5";
        // In binary, 0.1 + 0.2 is 0.30000000000000004. The text without a formatter has to hide
        // that tail.
        QTest::newRow("plain, step noise") << en << false << 0.1 + 0.2 << "0.3";
    }
    void yLabels()
    {
        QFETCH(QLocale, locale);
        QFETCH(bool, withFormatter);
        QFETCH(double, value);
        QFETCH(QString, text);
        // The formatter below creates its QLocale when it is called, so it picks up this default
        // and writes 12,5 in the German row.
        QLocale::setDefault(locale);
        CartesianChart chart;
        if (withFormatter)
            chart.SetLabelFormatter([](double v) {
                QLocale l;
                l.setNumberOptions(QLocale::OmitGroupSeparator);
                return l.toString(v, 'g', QLocale::FloatingPointShortest) + QString::fromUtf8(" В");
            });
        QCOMPARE(chart.YLabelText(value), text);
    }

    void formatterGetsCleanTickValues()
    {
        // Ticks are sums of steps like 0.2; the formatter writes the shortest text of what it is
        // given, so it must be given 229.8, not 229.79999999999998.
        QObject owner;
        SeriesCollection *collection = makeCollection(&owner);
        CartesianChart chart;
        chart.resize(800, 600);
        chart.SetSeries(collection);
        chart.SetLabelFormatter([](double v) {
            return QLocale().toString(v, 'g', QLocale::FloatingPointShortest) + QString::fromUtf8(" В");
        });
        collection->at(0)->SetValues(ChartValues{229.3, 230.9, 229.7});
        chart.replot();
        const QVector<QString> ticks = chart.yAxis->tickVectorLabels();
        QVERIFY(ticks.size() >= 3);
        for (const QString &t : ticks) {
            const qsizetype point = t.indexOf(QLatin1Char('.'));
            // Allows at most two decimals by the distance from the point to the space: "229.85 В"
            // gives 6 - 3 = 3, while the long tail of 229.79999999999998 goes far beyond. Whole
            // numbers have no point and pass.
            QVERIFY2(point < 0 || t.indexOf(QLatin1Char(' ')) - point <= 3, qPrintable(t));
        }
    }

    void legendOnTop()
    {
        QObject owner;
        CartesianChart chart;
        chart.SetSeries(makeCollection(&owner));
        QVERIFY(!chart.legend->visible());
        QCOMPARE(chart.GetLegendLocation(), CartesianChart::LegendLocation::None);
        chart.SetLegendLocation(CartesianChart::LegendLocation::Top);
        chart.SetLegendLocation(CartesianChart::LegendLocation::Top);   // every page load sets it again
        QVERIFY(chart.legend->visible());
        // Setting the same location twice must not insert a second row: one for the legend and one
        // for the axis rectangle make two.
        QCOMPARE(chart.plotLayout()->rowCount(), 2);
        QCOMPARE(chart.plotLayout()->element(0, 0), chart.legend);
        QCOMPARE(chart.plotLayout()->element(1, 0), chart.axisRect());
        QCOMPARE(chart.legend->itemCount(), 3);
        chart.SetLegendLocation(CartesianChart::LegendLocation::None);
        QVERIFY(!chart.legend->visible());
        // Hiding the legend must also take its row out of the layout, or an empty strip would stay
        // above the plot.
        QCOMPARE(chart.plotLayout()->rowCount(), 1);
        // Through the property system, as the page's markup may set it.
        QVERIFY(chart.setProperty("LegendLocation", QVariant::fromValue(CartesianChart::LegendLocation::Top)));
        // Writing the property must lay out the legend just as the setter did above, starting
        // again from the hidden state.
        QCOMPARE(chart.plotLayout()->element(0, 0), chart.legend);
    }

    void zoomAlongX()
    {
        QObject owner;
        SeriesCollection *collection = makeCollection(&owner);
        CartesianChart chart;
        chart.resize(600, 300);
        chart.SetSeries(collection);
        collection->at(0)->SetValues(ramp(500, 200, 0.05));
        chart.replot();
        QVERIFY(!chart.interactions().testFlag(QCP::iRangeZoom));
        chart.SetZoom(CartesianChart::ZoomingOptions::X);
        QCOMPARE(chart.axisRect()->rangeZoom(), Qt::Horizontal);
        QCOMPARE(chart.axisRect()->rangeDrag(), Qt::Horizontal);

        // Both ranges are recorded after the chart has been filled and drawn, so any difference
        // later comes from the wheel alone.
        const QCPRange x = chart.xAxis->range();
        const QCPRange y = chart.yAxis->range();
        const QPointF at = chart.axisRect()->rect().center();
        // One wheel notch upwards, 120 in angle units, placed at the centre of the axis rectangle
        // so that the plot area receives it.
        QWheelEvent wheel(at, chart.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // sendEvent() delivers the event before it returns, so the new range can be read on the
        // next line.
        QCoreApplication::sendEvent(&chart, &wheel);
        QVERIFY(chart.xAxis->range().size() < x.size());
        QCOMPARE(chart.yAxis->range(), y);

        chart.SetZoom(CartesianChart::ZoomingOptions::None);
        QVERIFY(!chart.interactions().testFlag(QCP::iRangeZoom));
        QVERIFY(!chart.interactions().testFlag(QCP::iRangeDrag));
    }

    void boundThroughTheBinder()
    {
        // The page binds the chart's series, labels and formatter to the view model.
        class Source : public QObject
        {
        public:
            Source()
            {
                // A local class cannot use Q_OBJECT, so the source offers its data as dynamic
                // properties. It owns the collection as its parent.
                setProperty("SeriesCollection", QVariant::fromValue(makeCollection(this)));
                setProperty("Labels", QStringList{"a", "b"});
                setProperty("YFormatter", QVariant::fromValue(LabelFormatter([](double v) {
                                return QStringLiteral("%1 V").arg(v);
                            })));
            }
        } source;
        CartesianChart chart;
        // In each pair the left name is the chart's property and the right one the source's:
        // LabelFormatter takes its value from YFormatter.
        chart.setProperty(Binder::BindProperty,
                          QStringLiteral("Series=SeriesCollection; Labels=Labels; LabelFormatter=YFormatter"));
        Binder binder;
        QCOMPARE(binder.BindTree(&chart), 3);
        // Setting the source must carry all three values across at once, as the checks below run
        // without a refresh.
        binder.SetSource(&source);
        QCOMPARE(chart.graphCount(), 3);
        QCOMPARE(chart.XLabelText(1), QStringLiteral("b"));
        QCOMPARE(chart.YLabelText(5), QStringLiteral("5 V"));
        // Labels absent again (no value): positions show their numbers.
        source.setProperty("Labels", QVariant());
        // A dynamic property has no change signal, so the binder is told by name to read it again.
        // The invalid QVariant written above has removed the property, and the chart must take
        // that as an empty list.
        binder.Refresh(QStringLiteral("Labels"));
        QVERIFY(chart.Labels().isEmpty());
        QCOMPARE(chart.XLabelText(1), QStringLiteral("1"));
    }

    void valuesThatAreNotNumbersAreGaps()
    {
        // One bad value must not take the archive's scale with it.
        QObject owner;
        SeriesCollection *collection = makeCollection(&owner);
        CartesianChart chart;
        chart.resize(600, 300);
        chart.SetSeries(collection);
        collection->at(0)->SetValues(ChartValues{230, qInf(), 231, qQNaN(), 229});
        collection->at(1)->SetValues(ChartValues{-qInf(), 228});
        // Bad values keep their place as NaN points instead of being left out. Dropping them would
        // move 229 from position 4 to 2, under the wrong label.
        QCOMPARE(chart.graph(0)->dataCount(), 5);
        QVERIFY(qIsNaN((chart.graph(0)->data()->constBegin() + 1)->value));
        QVERIFY(qIsNaN(chart.graph(1)->data()->constBegin()->value));
        const QCPRange y = chart.yAxis->range();
        // The finite values run from 228 to 231. Wide bounds leave room for any margin, but not
        // for a scale stretched by an infinity.
        QVERIFY2(y.lower > 200 && y.upper < 260, qPrintable(QStringLiteral("%1..%2").arg(y.lower).arg(y.upper)));
        QVERIFY(y.contains(228) && y.contains(231));
        QVERIFY(!chart.grab().toImage().isNull());
    }

    // None of these may crash or hang.
    void drawsWhateverItIsGiven_data()
    {
        QTest::addColumn<ChartValues>("values");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QSize>("size");
        QTest::newRow("no values") << ChartValues{} << QStringList{} << QSize(600, 300);
        QTest::newRow("one value") << ChartValues{5} << QStringList{"a"} << QSize(600, 300);
        QTest::newRow("nothing finite") << ChartValues{qQNaN(), qInf()} << QStringList{"a", "b"} << QSize(600, 300);
        QTest::newRow("fewer labels than values") << ramp(100, 0, 1) << QStringList{"a", "b"} << QSize(600, 300);
        // These values are finite, so they are not the gaps that infinities become; the axis has
        // to cope with their size.
        QTest::newRow("beyond the axis") << ChartValues{1e300, -1e300, 1} << QStringList{} << QSize(600, 300);
        QTest::newRow("no size") << ramp(100, 0, 1) << QStringList{"a"} << QSize(0, 0);
        QTest::newRow("huge") << ramp(65535, 0, 1) << QStringList{"a"} << QSize(8000, 4000);
    }
    void drawsWhateverItIsGiven()
    {
        QFETCH(ChartValues, values);
        QFETCH(QStringList, labels);
        QFETCH(QSize, size);
        QObject owner;
        SeriesCollection *collection = makeCollection(&owner);
        CartesianChart chart;
        chart.resize(size);
        chart.SetSeries(collection);
        chart.SetLegendLocation(CartesianChart::LegendLocation::Top);
        chart.SetZoom(CartesianChart::ZoomingOptions::X);
        chart.SetLabels(labels);
        collection->at(0)->SetValues(values);
        QCoreApplication::processEvents();   // the queued replot
        // The picture must be null exactly when the chart has no area, and must exist for every
        // other row.
        QCOMPARE(chart.grab().toImage().isNull(), size.isEmpty());
        QCOMPARE(chart.graph(0)->dataCount(), int(values.size()));
        // An empty tick text is allowed, but a null one is not.
        for (const QString &t : chart.xAxis->tickVectorLabels())
            QVERIFY(!t.isNull());
        if (size.isEmpty()) {
            // Given an area again, it draws into all of it.
            chart.resize(600, 300);
            QCOMPARE(chart.grab().toImage().size(), QSize(600, 300));
            // The viewport must follow the new size too; if it stayed at the empty size, the
            // picture would be large but the drawing confined to nothing.
            QCOMPARE(chart.viewport(), QRect(0, 0, 600, 300));
        }
    }

    void largeArchiveCharts()
    {
        // A full archive: 65535 entries in each of three series, filled and drawn.
        QObject owner;
        SeriesCollection *collection = makeCollection(&owner);
        QStringList labels;
        labels.reserve(65535);
        for (int i = 0; i < 65535; ++i)
            labels.append(QStringLiteral("%1").arg(i));
        CartesianChart chart;
        chart.resize(1000, 400);
        chart.SetSeries(collection);
        chart.SetLegendLocation(CartesianChart::LegendLocation::Top);
        chart.SetZoom(CartesianChart::ZoomingOptions::X);
        for (int s = 0; s < 3; ++s)
            collection->at(s)->SetValues(ramp(65535, 220 + s, 0.0001));
        // The labels arrive after the values here, while other tests set them first. Both orders
        // have to work.
        chart.SetLabels(labels);
        const QImage image = chart.grab().toImage();
        QVERIFY(!image.isNull());
        for (int s = 0; s < 3; ++s)
            QCOMPARE(chart.graph(s)->dataCount(), 65535);
        // Positions count from 0, so 65535 entries end at 65534.
        QCOMPARE(chart.xAxis->range().upper, 65534.0);
    }
};

// As Q_OBJECT is used in a source file, the .moc include below has to follow the class.
QTEST_MAIN(TestCartesianChart)
#include "tst_cartesian_chart.moc"
