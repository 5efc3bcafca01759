/*
 * Checks the chart on two levels: the scene that ComputeScene works out from plain numbers and a
 * size, and the pixels that a ChartControl or a direct StrokeLine call paints. The scene carries
 * bands, labels and the sub-paths of the line, with optional axis options and point offsets that
 * stay unset when there is nothing to plot. A plot takes the widget's size as it finds it, so size
 * and count are set before plotting, except where that order is itself under test. Expected pixels
 * are derived from the scene's geometry, and stroke tests compare whole images with a reference
 * path drawn in one go.
 */
#include "ui/controls/ChartControl.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Quenvale::Controls;
using Quenvale::DateTime;
using Quenvale::Measurement;

namespace {

// PlotChart takes measurements, while ComputeScene and PlotValues take bare numbers. The times are
// just the present moment, and no test here looks at them.
QList<Measurement> readings(const QList<double> &values)
{
    QList<Measurement> list;
    for (double v : values)
        list.append(Measurement(v, DateTime::Now()));
    return list;
}

// Keeps the scene's order, which is top label first, so expected lists read from the highest axis
// value down.
QStringList labelTexts(const ChartScene &scene)
{
    QStringList texts;
    for (const ChartLabel &l : scene.Labels)
        texts.append(l.Text);
    return texts;
}

// Both locales name their country, so the expected separators do not depend on the machine that
// runs the tests.
const QLocale english(QLocale::English, QLocale::UnitedStates);
const QLocale russian(QLocale::Russian, QLocale::Russia);

} // namespace

// QtTest runs each private slot as a test; a slot ending in _data fills the rows for the test of
// the same name, which then runs once per row.
class TestChartControl : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test, and so undoes the Russian default that labelsFollowTheDefaultLocale
    // sets on its way, even if that test stops early.
    void init() { QLocale::setDefault(english); }

    // The rules behind the rows: one decimal at most, halves away from zero, no digit before the
    // separator when the whole part is zero, no group separator, and an empty text for whatever
    // rounds to zero.
    void formatLabel_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << english << "";
        QTest::newRow("half") << 0.5 << english << ".5";
        QTest::newRow("half, comma") << 0.5 << russian << ",5";
        QTest::newRow("no group separator") << 230.0 << english << "230";
        QTest::newRow("thousands, comma") << 12345.6 << russian << "12345,6";
        QTest::newRow("one decimal") << 12.34 << english << "12.3";
        QTest::newRow("halves away from zero") << 0.25 << english << ".3";
        // The double nearest to 0.15 lies slightly below it, so rounding the binary value would
        // give .1. Expecting .2 means that the decimal form of the number is what gets rounded.
        // The row for 0.95 is the same case with a carry into the whole part.
        QTest::newRow("decimal 0.15") << 0.15 << english << ".2";
        QTest::newRow("decimal 2.675") << 2.675 << english << "2.7";
        QTest::newRow("rounds to whole") << 9.96 << english << "10";
        QTest::newRow("rounds to zero") << 0.04 << english << "";
        QTest::newRow("rounds up from small") << 0.05 << english << ".1";
        QTest::newRow("tiny") << 1e-9 << english << "";
        // Beyond the range of a 64-bit integer, so rounding by way of one would overflow; the
        // digits must also come out without an exponent.
        QTest::newRow("big") << 1.5e20 << english << "150000000000000000000";
        QTest::newRow("negative") << -2.46 << english << "-2.5";
        // The sign has to go together with the digits: a value that rounds to zero gives an empty
        // text, not a lone minus.
        QTest::newRow("negative to zero") << -0.01 << english << "";
        QTest::newRow("label 0.88") << 0.88 << english << ".9";
        // The fourth label of an axis from 0 to 1.1, computed as top minus three steps, so that it
        // carries the rounding error of real label arithmetic instead of being a clean 0.44.
        QTest::newRow("label 0.44") << 1.1 - 3 * (1.1 * 0.2) << english << ".4";
        QTest::newRow("1234.56") << 1234.56 << english << "1234.6";
        QTest::newRow("1234.56, comma") << 1234.56 << russian << "1234,6";
        QTest::newRow("0.05, comma") << 0.05 << russian << ",1";
        QTest::newRow("0.95 rounds to whole") << 0.95 << english << "1";
        QTest::newRow("negative half") << -0.05 << english << "-.1";
        QTest::newRow("negative, comma") << -1234.56 << russian << "-1234,6";
        QTest::newRow("negative whole") << -3.0 << english << "-3";
        QTest::newRow("negative zero") << -0.0 << english << "";
    }
    void formatLabel()
    {
        QFETCH(double, value);
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        QCOMPARE(ChartControl::FormatLabel(value, locale), text);
    }

    // The axis is padded by a tenth of the range at both ends, or by 2 when all readings are
    // equal, and its lower end is never below 0. For 100 to 200 that is 90 to 210, and the six
    // labels are 120 / 5 = 24 apart.
    void scene_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QList<double> hundredToTwoHundred;
        for (int i = 0; i <= 10; ++i)
            hundredToTwoHundred.append(100 + 10 * i);
        QTest::newRow("100 to 200") << hundredToTwoHundred << english
                                    << QStringList{"210", "186", "162", "138", "114", "90"} << 90.0 << 210.0;
        // The padding of 0.1 would start the axis at -0.1, so it is cut to 0. The step is then 1.1
        // / 5 = 0.22, and the labels 1.1, 0.88, 0.66, 0.44, 0.22 and 0 are rounded only when
        // written.
        QTest::newRow("0 and 1") << QList<double>{0, 1} << english << QStringList{"1.1", ".9", ".7", ".4", ".2", ""}
                                 << 0.0 << 1.1;
        QTest::newRow("0 and 1, comma") << QList<double>{0, 1} << russian
                                        << QStringList{"1,1", ",9", ",7", ",4", ",2", ""} << 0.0 << 1.1;
        QTest::newRow("single reading") << QList<double>{230} << english
                                        << QStringList{"232", "231.2", "230.4", "229.6", "228.8", "228"} << 228.0 << 232.0;
        // 1 - 2 is below zero, so the axis runs from 0 to 3 and the reading is no longer in its
        // middle.
        QTest::newRow("single small reading") << QList<double>{1} << english
                                              << QStringList{"3", "2.4", "1.8", "1.2", ".6", ""} << 0.0 << 3.0;
        QTest::newRow("all equal") << QList<double>{50, 50, 50} << english
                                   << QStringList{"52", "51.2", "50.4", "49.6", "48.8", "48"} << 48.0 << 52.0;
    }
    void scene()
    {
        QFETCH(QList<double>, values);
        QFETCH(QLocale, locale);
        QFETCH(QStringList, labels);
        QFETCH(double, min);
        QFETCH(double, max);
        const ChartScene s = ChartControl::ComputeScene(values, 20, QSizeF(400, 200), locale);
        QCOMPARE(labelTexts(s), labels);
        // Stops the test here if there are no options, since the next lines dereference them.
        QVERIFY(s.Options);
        // QCOMPARE on doubles allows a tolerance relative to the values, which is nothing at all
        // next to 0. An axis cut off at 0 must therefore be exactly 0.
        QCOMPARE(s.Options->MinValueBuffered, min);
        QCOMPARE(s.Options->MaxValueBuffered, max);
        // Label tops: 2, H/5*i - 9, H - 24.
        QList<double> tops;
        for (const ChartLabel &l : s.Labels)
            tops.append(l.Top);
        QCOMPARE(tops, (QList<double>{2, 31, 71, 111, 151, 176}));
    }

    // The line starts at 5 % of the width and shares 90 % of it between the readings actually
    // plotted, 11 here, not between the 20 that were asked for.
    void geometryOfTheLine()
    {
        // 100..200 in steps of 10 on 400 x 200: left 20, step 360 / 11.
        QList<double> values;
        for (int i = 0; i <= 10; ++i)
            values.append(100 + 10 * i);
        const ChartScene s = ChartControl::ComputeScene(values, 20, QSizeF(400, 200));
        QCOMPARE(s.OffsetList->size(), 11);
        QCOMPARE(s.Lines.size(), 1);
        const QList<QPointF> &line = s.Lines.first();
        // One more than the readings, because the first point is in the list twice.
        QCOMPARE(line.size(), 12);
        QCOMPARE(line.at(0), line.at(1));   // a segment of no length to the first point
        const double step = 360.0 / 11;
        for (int i = 0; i < 11; ++i) {
            const DataPoint &p = s.OffsetList->at(i);
            QCOMPARE(p.Value, values.at(i));
            QVERIFY(qFuzzyCompare(p.OffsetX, 20 + i * step));
            // With the axis at 90 to 210, reading 100 lies at 200 * 110 / 120 = 183.3 and reading
            // 200 at 16.7. Adding 1 to both sides keeps the relative comparison usable for offsets
            // near 0.
            QVERIFY(qFuzzyCompare(1 + p.OffsetY, 1 + 200 * ((210 - values.at(i)) / 120)));
        }
        // The newest point is one step short of 95 % of the width.
        QVERIFY(qFuzzyCompare(line.last().x(), 380 - step));
    }

    void bands()
    {
        const ChartScene s = ChartControl::ComputeScene(QList<double>{1, 2}, 20, QSizeF(300, 100));
        const QList<QRgb> colors{0xFFE5E5E5, 0xFFCCCCCC, 0xFFB2B2B2, 0xFF999999, 0xFF7F7F7F};
        QCOMPARE(s.Bands.size(), 5);
        for (int i = 0; i < 5; ++i) {
            // Five equal bands over the full width: 100 / 5 = 20 high, at 0, 20, 40, 60 and 80.
            QCOMPARE(s.Bands.at(i).Rect, QRectF(0, 20 * i, 300, 20));
            QCOMPARE(s.Bands.at(i).Color.rgba(), colors.at(i));
        }
        // Painted so, top band first.
        ChartControl chart;
        chart.resize(300, 100);
        chart.PlotValues({1, 2});
        // Sampled in the last column at the middle of each band. The line for two readings ends at
        // x = 150 and the labels stand at the left, so neither can cover these pixels.
        const QImage image = chart.grab().toImage();
        for (int i = 0; i < 5; ++i)
            QCOMPARE(image.pixelColor(299, 20 * i + 10).rgba(), colors.at(i));
    }

    void lineIsFivePixelsWideWithRoundEnds()
    {
        // Flat at y = 100 on 400 x 200, from x = 20 to x = 20 + 2 * 120.
        ChartControl chart;
        chart.resize(400, 200);
        chart.PlotValues({50, 50, 50});
        QCOMPARE(chart.Scene().Lines.first().first(), QPointF(20, 100));
        QCOMPARE(chart.Scene().Lines.first().last(), QPointF(260, 100));
        const QImage image = chart.grab().toImage();
        const QRgb red = 0xFF990000;
        // A pen of 5 centred on y = 100 covers 97.5 to 102.5. Rows 98 to 101 are covered in full
        // and must be pure red, while rows 97 and 102 are half covered and are not checked. 95 and
        // 104 are clear of the line.
        for (int y = 98; y <= 101; ++y)
            QCOMPARE(image.pixelColor(150, y).rgba(), red);
        QVERIFY(image.pixelColor(150, 95).rgba() != red);
        QVERIFY(image.pixelColor(150, 104).rgba() != red);
        // Round caps reach half the width past both ends, not a full square's corner.
        QCOMPARE(image.pixelColor(18, 100).rgba(), red);
        QCOMPARE(image.pixelColor(261, 100).rgba(), red);
        // The cap is a half circle of radius 2.5 round (20, 100). The outer corner of pixel (18,
        // 98) is 2.83 from that centre, so the pixel is only partly covered; a square cap would
        // fill it.
        QVERIFY(image.pixelColor(18, 98).rgba() != red);
        QVERIFY(image.pixelColor(264, 100).rgba() != red);
    }

    void onlyNewestDataPointCountReadings()
    {
        // 64 readings 1..64, the default 20: readings 45..64 set the axis and the line.
        QList<double> values;
        for (int i = 1; i <= 64; ++i)
            values.append(i);
        const ChartScene s = ChartControl::ComputeScene(values, ChartControl::DefaultDatapoints, QSizeF(400, 200));
        // These are the extremes before padding, taken from the plotted readings alone. Had the 44
        // older ones counted, the minimum would be 1.
        QCOMPARE(s.Options->MinValue, 45.0);
        QCOMPARE(s.Options->MaxValue, 64.0);
        QCOMPARE(s.OffsetList->size(), 20);
        QCOMPARE(s.OffsetList->first().Value, 45.0);
        QCOMPARE(s.OffsetList->last().Value, 64.0);
        QCOMPARE(s.OffsetList->first().OffsetX, 20.0);
    }

    void singleReadingIsOnePoint()
    {
        const ChartScene s = ChartControl::ComputeScene(QList<double>{230}, 20, QSizeF(400, 200));
        QCOMPARE(s.OffsetList->size(), 1);
        // The axis is 228 to 232, which puts 230 half way down. The one point still appears twice,
        // so a line has at least two entries and code that reads index 1 can rely on it.
        QCOMPARE(s.Lines, (QList<QList<QPointF>>{{QPointF(20, 100), QPointF(20, 100)}}));
    }

    void flatLineInTheMiddle()
    {
        const ChartScene s = ChartControl::ComputeScene(QList<double>{50, 50, 50}, 20, QSizeF(400, 200));
        QCOMPARE(s.Lines.size(), 1);
        for (const QPointF &p : s.Lines.first())
            QCOMPARE(p.y(), 100.0);
    }

    void readingBelowZeroIsBelowTheBottom()
    {
        const ChartScene s = ChartControl::ComputeScene(QList<double>{-10, 10}, 20, QSizeF(400, 200));
        QCOMPARE(s.Options->MinValueBuffered, 0.0);
        // The padding is 2, so the axis is 0 to 12 and -10 lands at 200 * 22 / 12 = 366.7. Offsets
        // are not cut to the chart's height.
        QVERIFY(s.OffsetList->first().OffsetY > 200);
    }

    // No list and an empty list give the same picture: the bands alone, with no labels and no
    // line.
    void nothingToPlot()
    {
        const ChartScene none = ChartControl::ComputeScene(std::nullopt, 20, QSizeF(400, 200));
        QCOMPARE(none.Bands.size(), 5);
        QVERIFY(none.Labels.isEmpty());
        QVERIFY(none.Lines.isEmpty());
        QVERIFY(!none.Options);
        const ChartScene empty = ChartControl::ComputeScene(QList<double>{}, 20, QSizeF(400, 200));
        QCOMPARE(empty.Bands.size(), 5);
        QVERIFY(empty.Labels.isEmpty());
        QVERIFY(empty.Lines.isEmpty());
        QVERIFY(!empty.OffsetList);
    }

    // Readings that are not finite numbers are left out of the scale, and the line breaks at
    // each of them: the finite ones keep their chart, and no segment pretends to bridge the gap.
    void nonFiniteReadings_data()
    {
        const double nan = qQNaN();
        const double inf = qInf();
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QList<int>>("subPaths");   // points of each sub-path, start point included
        const QStringList hundredToTwoHundred{"210", "186", "162", "138", "114", "90"};
        QTest::newRow("NaN first") << QList<double>{nan, 100, 200} << hundredToTwoHundred << QList<int>{3};
        QTest::newRow("NaN last") << QList<double>{100, 200, nan} << hundredToTwoHundred << QList<int>{3};
        QTest::newRow("NaN in the middle") << QList<double>{100, 150, nan, 180, 200} << hundredToTwoHundred
                                           << QList<int>{3, 3};
        // Two gaps in a row break the line once; there must be no empty sub-path between them.
        QTest::newRow("infinities between") << QList<double>{100, inf, -inf, 200} << hundredToTwoHundred
                                            << QList<int>{2, 2};
        QTest::newRow("one reading between gaps") << QList<double>{100, nan, 150, nan, 200} << hundredToTwoHundred
                                                  << QList<int>{2, 2, 2};
        // Without a single finite reading there is no scale, so neither labels nor lines appear,
        // as with an empty list.
        QTest::newRow("nothing finite") << QList<double>{nan, inf, -inf} << QStringList{} << QList<int>{};
    }
    void nonFiniteReadings()
    {
        QFETCH(QList<double>, values);
        QFETCH(QStringList, labels);
        QFETCH(QList<int>, subPaths);
        const ChartScene s = ChartControl::ComputeScene(values, 20, QSizeF(400, 200));
        QCOMPARE(labelTexts(s), labels);
        QCOMPARE(s.Bands.size(), 5);
        QList<int> sizes;
        for (const QList<QPointF> &line : s.Lines)
            sizes.append(int(line.size()));
        QCOMPARE(sizes, subPaths);
        // Each sub-path starts with a segment of no length, and the finite readings keep their
        // places along the line, in order.
        QList<double> plotted;
        for (const QList<QPointF> &line : s.Lines) {
            QCOMPARE(line.at(0), line.at(1));
            // Starts at 1 to skip the doubled start point, so that each reading is collected once.
            for (qsizetype i = 1; i < line.size(); ++i) {
                QVERIFY(std::isfinite(line.at(i).x()) && std::isfinite(line.at(i).y()));
                plotted.append(line.at(i).x());
            }
        }
        QList<double> expected;
        // The offset list also has an entry for each non-finite reading, which keeps its indexes
        // in step with the values; a gap thus takes up its place along the width. In the row with
        // nothing finite the condition never holds, and the offsets are not read.
        for (qsizetype i = 0; i < values.size(); ++i)
            if (std::isfinite(values.at(i)))
                expected.append(s.OffsetList->at(i).OffsetX);
        QCOMPARE(plotted, expected);
    }

    // Painted: nothing red between the two readings either side of a gap.
    void aGapIsPaintedAsAGap()
    {
        ChartControl chart;
        chart.resize(400, 200);
        // Six readings on 400 pixels are 60 apart: 20, 80, 140, 200, 260, 320. The gap lies
        // between 80 and 260, and as all finite readings are equal, both parts of the line are at
        // the same height.
        chart.PlotValues({100, 100, qQNaN(), qQNaN(), 100, 100});
        const QList<DataPoint> &points = *chart.Scene().OffsetList;
        const QImage image = chart.grab().toImage();
        const int y = int(points.at(0).OffsetY);
        const QRgb red = 0xFF990000;
        QCOMPARE(image.pixelColor(int(points.at(1).OffsetX) - 1, y).rgba(), red);
        QCOMPARE(image.pixelColor(int(points.at(4).OffsetX) + 1, y).rgba(), red);
        // Leaves 4 pixels at each side, more than the 2.5 by which a round cap reaches past its
        // point, so columns 84 to 255 are searched.
        for (int x = int(points.at(1).OffsetX) + 4; x < int(points.at(4).OffsetX) - 4; ++x)
            QVERIFY2(image.pixelColor(x, y).rgba() != red, qPrintable(QString::number(x)));
    }

    // None of these may crash or hang; each is drawn at least as its bands.
    void paintsWhateverItIsGiven_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("dataPointCount");
        const double max = std::numeric_limits<double>::max();
        QList<double> full;
        for (int i = 0; i < 65535; ++i)
            full.append(220 + (i % 23));
        QTest::newRow("NaN and infinities") << QList<double>{qQNaN(), 1, qInf(), -qInf()} << QSize(400, 200) << 20;
        // Equal readings get a padding of 2, so the axis would be -4 to 0, and cutting its lower
        // end to 0 leaves it from 0 to 0. Dividing by that height gives no finite offset.
        QTest::newRow("axis of no height") << QList<double>{-2, -2} << QSize(400, 200) << 20;
        // The padded top is -2.8 and the bottom is cut to 0, so the axis has its maximum below its
        // minimum.
        QTest::newRow("all below zero") << QList<double>{-5, -3} << QSize(400, 200) << 20;
        // The difference of these two is too large for a double and becomes infinite.
        QTest::newRow("extremes") << QList<double>{-max, max} << QSize(400, 200) << 20;
        QTest::newRow("far below the axis") << QList<double>{-1e300, 1e-300} << QSize(400, 200) << 20;
        QTest::newRow("steep") << QList<double>{1e-300, -1e300, 0} << QSize(400, 200) << 20;
        QTest::newRow("no size") << QList<double>{1, 2, 3} << QSize(0, 0) << 20;
        QTest::newRow("one pixel") << QList<double>{1, 2, 3} << QSize(1, 1) << 20;
        QTest::newRow("huge") << QList<double>{1, 2, 3} << QSize(8000, 8000) << 20;
        QTest::newRow("65535 readings, all plotted") << full << QSize(400, 200) << 65535;
        QTest::newRow("65535 readings, newest 20") << full << QSize(400, 200) << 20;
        QTest::newRow("count above the readings") << QList<double>{1, 2} << QSize(400, 200)
                                                  << std::numeric_limits<int>::max();
        // Together with the row above, this guards the index arithmetic: subtracting such a count
        // from the number of readings, or adding to it, can overflow an int.
        QTest::newRow("count far below 1") << QList<double>{1, 2} << QSize(400, 200)
                                           << std::numeric_limits<int>::min();
    }
    void paintsWhateverItIsGiven()
    {
        QFETCH(QList<double>, values);
        QFETCH(QSize, size);
        QFETCH(int, dataPointCount);
        ChartControl chart;
        chart.resize(size);
        chart.SetDataPointCount(dataPointCount);
        chart.PlotValues(values);
        QCOMPARE(chart.Scene().Bands.size(), 5);
        const QImage image = chart.grab().toImage();
        // A widget without a size grabs as a null image, so null is the expected result there and
        // an error for any other size.
        QCOMPARE(image.isNull(), size.isEmpty());
        // The bottom right corner is clear of labels and line and must show the last band. On a
        // chart of one pixel the 5 wide line falls on that same pixel, so there is nothing to
        // check.
        if (!size.isEmpty() && size.width() > 1)
            QCOMPARE(image.pixelColor(size.width() - 1, size.height() - 1).rgba(), 0xFF7F7F7Fu);
    }

    // The line is stroked in slices for speed; the picture must be the one of a single stroke
    // through the same points, pixel for pixel.
    void slicedStrokeMatchesOneStroke_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("dataPointCount");
        QList<double> zigzag, live, steps, sine;
        quint32 seed = 17;
        for (int i = 0; i < 64; ++i) {
            // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same jagged
            // series on each run, so a mismatch can be reproduced.
            seed = seed * 1664525u + 1013904223u;
            zigzag.append(double(seed >> 8 & 0xFFFF));
            live.append(225 + i % 11);
            // The integer division comes first: eight readings at 0, eight at 10 and so on up to
            // 70, which gives flat stretches joined by jumps.
            steps.append(i / 8 * 10.0);
            sine.append(230 + 5 * std::sin(i * 0.3));
        }
        QTest::newRow("zigzag, 40 of 64, wide") << zigzag << QSize(1050, 220) << 40;
        QTest::newRow("zigzag, 64, narrow") << zigzag << QSize(300, 150) << 64;
        QTest::newRow("live voltages, 40, wide") << live << QSize(1050, 220) << 40;
        QTest::newRow("steps, 64") << steps << QSize(640, 200) << 64;
        QTest::newRow("sine, 20") << sine << QSize(400, 200) << 20;
        // The points are only 108 / 64 = 1.7 pixels apart across, less than the pen's 5, so the
        // strokes of neighbouring segments overlap heavily.
        QTest::newRow("segments shorter than the pen") << zigzag << QSize(120, 200) << 64;
        QTest::newRow("far outside") << QList<double>{1, 1e9, -1e9, 2, 3, 1e12, 4, 5, 6, 7} << QSize(400, 200) << 20;
        QTest::newRow("few points") << QList<double>{1, 5, 2} << QSize(400, 200) << 20;
    }
    void slicedStrokeMatchesOneStroke()
    {
        QFETCH(QList<double>, values);
        QFETCH(QSize, size);
        QFETCH(int, dataPointCount);
        const ChartScene s = ChartControl::ComputeScene(values, dataPointCount, QSizeF(size));
        QCOMPARE(s.Lines.size(), 1);
        const QList<QPointF> &line = s.Lines.first();
        // Gives both ways of drawing the same background, format and antialiasing, so any
        // difference between the images comes from the stroke itself.
        const auto paint = [&](auto draw) {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(0xFFCCCCCC);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            draw(painter);
            return image;
        };
        // No pen is set here: StrokeLine has to bring its own colour, width, caps and joins.
        const QImage sliced = paint([&](QPainter &p) { ChartControl::StrokeLine(p, line); });
        const QImage whole = paint([&](QPainter &p) {
            // The reference keeps its coordinates within 1e7, while StrokeLine gets the line as it
            // is and must still produce the same picture.
            const auto clamped = [](QPointF q) { return QPointF(std::clamp(q.x(), -1e7, 1e7), std::clamp(q.y(), -1e7, 1e7)); };
            QPainterPath path(clamped(line.first()));
            for (qsizetype i = 1; i < line.size(); ++i)
                path.lineTo(clamped(line.at(i)));
            p.setPen(QPen(ChartControl::LineColor, ChartControl::LineThickness, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(path);
        });
        // Two blank images would also be equal, so this makes sure that something was drawn at the
        // first point, unless that point is above or below the image. The row is bounded because
        // the pixel is read before those two conditions are looked at.
        QVERIFY(sliced.pixel(int(line.at(1).x()), qBound(0, int(line.at(1).y()), size.height() - 1)) != 0xFFCCCCCC
                || line.at(1).y() < 0 || line.at(1).y() >= size.height());
        QCOMPARE(sliced, whole);
    }

    // Wherever the line is painted it is the same picture: on an image (straight into its
    // pixels, the slices shared out between threads), through a shifted painter, on a pixmap,
    // and on a part of a widget, where nothing outside the part is touched.
    void strokeMatchesOneStrokeOnEveryTarget_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("scale"); // a screen's pixel ratio
        QList<double> live, steep;
        quint32 seed = 5;
        for (int i = 0; i < 64; ++i) {
            live.append(225 + i % 5);
            seed = seed * 1664525u + 1013904223u;
            // The top 12 bits of the seed: readings from 0 to 4095, so most of the height is
            // crossed again and again.
            steep.append(double(seed >> 20));
        }
        QTest::newRow("live voltages, as on the tab") << live << QSize(1056, 225) << 1.0;
        QTest::newRow("steep, narrow") << steep << QSize(333, 171) << 1.0;
        QTest::newRow("steep, wide") << steep << QSize(1201, 260) << 1.0;
        QTest::newRow("live voltages, pixel ratio 2") << live << QSize(1056, 225) << 2.0;
        QTest::newRow("steep, pixel ratio 1.25") << steep << QSize(333, 171) << 1.25;
        QTest::newRow("steep, pixel ratio 1.5") << steep << QSize(1201, 260) << 1.5;
    }
    void strokeMatchesOneStrokeOnEveryTarget()
    {
        QFETCH(QList<double>, values);
        QFETCH(QSize, size);
        QFETCH(double, scale);
        const ChartScene s = ChartControl::ComputeScene(values, 40, QSizeF(size));
        QCOMPARE(s.Lines.size(), 1);
        const QList<QPointF> &line = s.Lines.first();
        const QPoint shift(13, 7);
        // Room for the shift and for a margin beyond the scaled chart. For 333 x 171 at 1.25 the
        // scaled size is rounded to 416 x 214, and the canvas is 456 x 244.
        const QSize canvas = (QSizeF(size) * scale).toSize() + QSize(40, 30);
        const auto onImage = [&](auto draw) {
            QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
            image.fill(0xFFCCCCCC);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            // Translating before scaling makes the shift 13 and 7 pixels of the image at any
            // ratio; the other way round it would be scaled too.
            painter.translate(shift);
            painter.scale(scale, scale);
            draw(painter);
            return image;
        };
        const QImage whole = onImage([&](QPainter &p) {
            QPainterPath path(line.first());
            for (qsizetype i = 1; i < line.size(); ++i)
                path.lineTo(line.at(i));
            p.setPen(QPen(ChartControl::LineColor, ChartControl::LineThickness, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(path);
        });
        QCOMPARE(onImage([&](QPainter &p) { ChartControl::StrokeLine(p, line); }), whole);

        QPixmap pixmap(canvas);
        pixmap.fill(QColor::fromRgba(0xFFCCCCCC));
        {
            // The inner block ends this painter before the pixmap is read back.
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.translate(shift);
            painter.scale(scale, scale);
            ChartControl::StrokeLine(painter, line);
        }
        // A pixmap keeps its pixels in a format of the platform's choosing, so they are converted
        // before the comparison with the reference.
        QCOMPARE(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), whole);

        // A part of a widget, as when only that part is repainted.
        if (scale != 1.0)
            return;
        ChartControl chart;
        chart.resize(size);
        chart.SetDataPointCount(40);
        chart.PlotValues(values);
        const QImage all = chart.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // An upright strip crossed by a flat one, so the clip is not a plain rectangle. For 1056 x
        // 225 it is columns 352 to 615 plus rows 112 to 120. Its bounding rectangle starts at (0,
        // 0), which matters because render() puts that corner at the target offset: pixels keep
        // their widget coordinates and can be compared one to one.
        const QRegion part = QRegion(size.width() / 3, 0, size.width() / 4, size.height())
                             + QRegion(0, size.height() / 2, size.width(), 9);
        QImage painted(size, QImage::Format_ARGB32_Premultiplied);
        // A green that the chart never paints, so a pixel touched outside the part gives itself
        // away.
        painted.fill(0xFF00FF00);
        chart.render(&painted, QPoint(), part);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const QRgb expected = part.contains(QPoint(x, y)) ? all.pixel(x, y) : 0xFF00FF00;
                // Stops at the first wrong pixel and reports its place and both colours in
                // hexadecimal, which says more than two images being unequal.
                if (painted.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3, not %4").arg(x).arg(y).arg(painted.pixel(x, y), 8, 16).arg(expected, 8, 16)));
            }
        }
    }

    // The chart covers what is under it only while its bands fill it: grown after its last
    // plot, the part its bands leave shows what is under it, as before.
    void grownAfterItsPlotItShowsWhatIsUnderIt()
    {
        // Shown, so that what is checked is what the window really holds.
        QWidget parent;
        parent.resize(400, 300);
        QPalette palette = parent.palette();
        // A colour that is in none of the bands, so it can only come from the window beneath the
        // chart.
        palette.setColor(QPalette::Window, QColor::fromRgb(0x00, 0xAA, 0x00));
        parent.setPalette(palette);
        parent.setAutoFillBackground(true);
        auto *chart = new ChartControl(&parent);
        chart->setGeometry(10, 10, 300, 150);
        const QList<double> values{1, 5, 2, 8, 3, 9, 4, 7, 2, 6};
        chart->PlotValues(values);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // repaint() paints at once, without waiting for the event loop, so the grab that follows
        // sees the result. Positions in the grab are the window's, hence the 10 added to each
        // chart coordinate.
        const auto shown = [&] {
            parent.repaint();
            return parent.screen()->grabWindow(parent.winId()).toImage();
        };
        QCOMPARE(shown().pixel(10 + 250, 10 + 140), 0xFF7F7F7Fu);
        // Plotted small, then grown: its bands now leave a part that its own earlier picture
        // held, and that part must show the window under it again.
        chart->resize(200, 100);
        chart->PlotValues(values);
        // Grown without a new plot, so the bands still measure 200 x 100 inside a chart of 300 x
        // 150.
        chart->resize(300, 150);
        const QImage image = shown();
        QCOMPARE(image.pixel(10 + 199, 10 + 99), 0xFF7F7F7Fu);
        // This point is right of the old bands and below them, the next one only below them. Both
        // held the dark band in the first picture, so stale pixels would show here.
        QCOMPARE(image.pixel(10 + 250, 10 + 140), 0xFF00AA00u);
        QCOMPARE(image.pixel(10 + 100, 10 + 140), 0xFF00AA00u);
        // A new plot takes the new size, and the last band reaches the far corner again.
        chart->PlotValues(values);
        QCOMPARE(shown().pixel(10 + 299, 10 + 149), 0xFF7F7F7Fu);
    }

    // In a shown window the line goes straight into the window's pixels; they are the ones the
    // chart paints anywhere else, also when only a part of it is repainted.
    void inAShownWindowItPaintsWhatItPaintsAnywhere()
    {
        QWidget window;
        window.resize(1100, 300);
        auto *chart = new ChartControl(&window);
        chart->setGeometry(17, 23, 1056, 225);
        chart->SetDataPointCount(40);
        QList<double> values;
        for (int i = 0; i < 64; ++i)
            values.append(225 + i % 7);
        chart->PlotValues(values);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The chart's own picture, painted away from the window, is the reference. Both sides are
        // brought to a format without alpha so that only colours are compared.
        const QImage expected = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const auto shown = [&] {
            return window.screen()->grabWindow(window.winId()).toImage().copy(chart->geometry()).convertToFormat(QImage::Format_RGB32);
        };
        window.repaint();
        QCOMPARE(shown(), expected);
        // Partial repaints over a finished picture must leave it as it was. A stroke that spilled
        // past the repainted part would blend its soft edges in twice and change them.
        chart->repaint(QRect(301, 0, 197, 225));
        chart->repaint(QRegion(0, 100, 1056, 13) + QRegion(700, 0, 5, 225));
        QCOMPARE(shown(), expected);
    }

    // A count below 1 acts as 1. The axis is then that of a single reading, 1 to 5 round the
    // newest value 3, with its usual six labels.
    void countBelowOneShowsNewestReading()
    {
        for (int count : {0, -5}) {
            const ChartScene s = ChartControl::ComputeScene(QList<double>{1, 2, 3}, count, QSizeF(400, 200));
            QCOMPARE(s.OffsetList->size(), 1);
            QCOMPARE(s.OffsetList->first().Value, 3.0);
            QCOMPARE(s.Labels.size(), 6);
        }
    }

    void plotChartUsesSizeAtThatMoment()
    {
        ChartControl chart;
        chart.resize(0, 0);
        QCOMPARE(chart.DataPointCount(), 20);
        // Before any plot the scene already has its five bands, here with no height, but no data
        // set.
        QVERIFY(!chart.HasDataSet());
        QCOMPARE(chart.Scene().Bands.size(), 5);
        QCOMPARE(chart.Scene().Bands.first().Rect.height(), 0.0);

        // No size yet: nothing visible.
        chart.PlotChart(readings({100, 200}));
        QCOMPARE(chart.Scene().Lines.first().first().x(), 0.0);

        // A resize alone does not rescale; the next PlotChart does.
        chart.resize(400, 200);
        // The scene still belongs to the plot made at size 0.
        QCOMPARE(chart.Scene().Bands.first().Rect.width(), 0.0);
        chart.SetDataPointCount(1);
        chart.PlotChart(readings({100, 200}));
        QCOMPARE(chart.Scene().Bands.first().Rect, QRectF(0, 0, 400, 40));
        QCOMPARE(chart.Scene().OffsetList->size(), 1);
        // With a count of 1 only the newest reading, 200, sets the axis, so its top is 200 + 2.
        // Counting 100 as well would have given 210.
        QCOMPARE(labelTexts(chart.Scene()).first(), QStringLiteral("202"));
    }

    // The locale is looked up at each plot, not kept from construction: the same chart changes its
    // separator from one plot to the next.
    void labelsFollowTheDefaultLocale()
    {
        ChartControl chart;
        chart.resize(400, 200);
        QLocale::setDefault(russian);
        chart.PlotChart(readings({0, 1}));
        QCOMPARE(labelTexts(chart.Scene()), (QStringList{"1,1", ",9", ",7", ",4", ",2", ""}));
        QLocale::setDefault(english);
        chart.PlotChart(readings({0, 1}));
        QCOMPARE(labelTexts(chart.Scene()), (QStringList{"1.1", ".9", ".7", ".4", ".2", ""}));
    }

    void paintsBandsLabelsAndLine()
    {
        ChartControl chart;
        chart.resize(400, 200);
        QList<double> values;
        for (int i = 0; i <= 10; ++i)
            values.append(100 + 10 * i);
        chart.PlotValues(values);
        const QImage image = chart.grab().toImage();
        // A band corner, away from labels and line.
        QCOMPARE(image.pixelColor(399, 199).rgba(), 0xFF7F7F7Fu);
        QCOMPARE(image.pixelColor(399, 1).rgba(), 0xFFE5E5E5u);
        // The line's middle point.
        const DataPoint mid = chart.Scene().OffsetList->at(5);
        // Reading 150 is in the middle of the axis from 90 to 210, so this point is at x = 183.6
        // and y = 100, well inside the pen's width.
        QCOMPARE(image.pixelColor(int(mid.OffsetX), int(mid.OffsetY)).rgba(), 0xFF990000u);
        // Some black label pixels along the left edge.
        bool black = false;
        // Accepts pure black alone, since the soft edges of letters blend into the band, and stops
        // at the first such pixel. The line also begins in this area, but it is red.
        for (int y = 0; y < 200 && !black; ++y)
            for (int x = 0; x < 40 && !black; ++x)
                black = image.pixelColor(x, y).rgba() == 0xFF000000u;
        QVERIFY(black);
    }
};

// Widgets, pixmaps and window grabs need a running application object, which this macro creates
// before it runs the tests. The include after it is needed because a class with Q_OBJECT is
// defined in a source file.
QTEST_MAIN(TestChartControl)
#include "tst_chart_control.moc"
