// The result chart's time axis: labels at interval starts, as many as fit without overlapping,
// and none at all without data.
#include "platform/chart/DbChart.h"

#include <QDateTime>
#include <QTimeZone>
#include <QtTest>

using kp::chart::DbChart;
using kp::chart::SeriesData;

namespace {

constexpr double kFirstDay = 39952.0; // 20.05.2009 00:00

// One bar pair per interval, as the display shows a run over that many intervals.
void fill(DbChart &chart, int intervals, double intervalsPerDay) {
    SeriesData in, out;
    for (int i = 0; i < intervals; ++i) {
        const double x = kFirstDay + i / intervalsPerDay;
        in.x << x;
        in.y << 3 + i % 5;
        out.x << x;
        out.y << -(1 + i % 3);
    }
    chart.setSeriesData(0, in);
    chart.setSeriesData(1, out);
    chart.setBottomAxisIncrement(1.0 / intervalsPerDay);
    chart.refresh();
}

QString labelOf(double day) {
    const QDateTime t = QDateTime(QDate(1899, 12, 30), QTime(0, 0), QTimeZone::utc())
                            .addMSecs(qint64(std::llround(day * 86400000.0)));
    return t.toString(QStringLiteral("dd.MM  hh:mm"));
}

} // namespace

class TestDbChart : public QObject {
    Q_OBJECT
private slots:
    void labelsNeverOverlap_data();
    void labelsNeverOverlap();
    void noLabelsWithoutData();
    void strideIsTheSmallestThatFits_data();
    void strideIsTheSmallestThatFits();
};

void TestDbChart::labelsNeverOverlap_data() {
    QTest::addColumn<int>("intervals");
    QTest::addColumn<double>("intervalsPerDay");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("everyInterval");
    // The chart's width in the window at its design size, and a wide one.
    QTest::newRow("a day by the hour") << 24 << 24.0 << 713 << true;
    QTest::newRow("a week by the hour") << 168 << 24.0 << 713 << false;
    QTest::newRow("a day by the minute") << 1440 << 1440.0 << 713 << false;
    QTest::newRow("a week by the hour, wide") << 168 << 24.0 << 1900 << false;
    QTest::newRow("a day by the minute, wide") << 1440 << 1440.0 << 1900 << false;
    QTest::newRow("a week by the day") << 7 << 1.0 << 713 << true;
}

void TestDbChart::labelsNeverOverlap() {
    QFETCH(int, intervals);
    QFETCH(double, intervalsPerDay);
    QFETCH(int, width);
    QFETCH(bool, everyInterval);
    DbChart chart;
    chart.setRightReserve(130);
    chart.resize(width, 270);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    fill(chart, intervals, intervalsPerDay);

    const QStringList labels = chart.bottomAxisLabels();
    const QList<int> at = chart.bottomAxisLabelPositions();
    const int k = chart.bottomAxisLabelStride();
    QCOMPARE(at.size(), labels.size());
    QVERIFY(labels.size() >= 2);
    QCOMPARE(k == 1, everyInterval);
    // Upright labels one line high: neighbours must be at least that far apart.
    const int extent = chart.bottomAxisLabelExtent();
    QVERIFY(extent > 0);
    for (int i = 1; i < at.size(); ++i)
        QVERIFY2(at[i] - at[i - 1] >= extent,
                 qPrintable(QStringLiteral("%1 and %2 overlap").arg(labels[i - 1], labels[i])));
    // Each label stands at the start of every k-th interval counted from the first bar, and
    // every bar's interval start in view up to the last label is covered.
    for (int i = 0; i < labels.size(); ++i)
        QCOMPARE(labels[i], labelOf(kFirstDay + double(i) * k / intervalsPerDay));
    QVERIFY((labels.size() - 1) * k < intervals);
    QVERIFY(labels.size() * k >= intervals);
    // The smallest k that fits: one interval fewer would bring the labels too close (measured
    // over the whole row of labels, the positions being whole pixels).
    if (k > 1) {
        const double perInterval = double(at.last() - at.first()) / ((at.size() - 1) * k);
        QVERIFY2(perInterval * (k - 1) < extent + 2 + 0.5,
                 qPrintable(QStringLiteral("k %1, %2 px a label, %3 px an interval")
                                .arg(k)
                                .arg(extent)
                                .arg(perInterval)));
    }
}

void TestDbChart::noLabelsWithoutData() {
    DbChart chart;
    chart.resize(713, 270);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    // Before the first run: no stray label at the start of the calendar.
    chart.refresh();
    QVERIFY(chart.bottomAxisLabels().isEmpty());
    chart.grab(); // painted too
    QVERIFY(chart.bottomAxisLabels().isEmpty());

    fill(chart, 24, 24.0);
    QCOMPARE(chart.bottomAxisLabels().size(), 24);
    // A run detaches the series: the empty chart shows no labels again.
    chart.detachSeries(0);
    chart.detachSeries(1);
    chart.refresh();
    QVERIFY(chart.bottomAxisLabels().isEmpty());
    QVERIFY(chart.bottomAxisLabelPositions().isEmpty());
}

void TestDbChart::strideIsTheSmallestThatFits_data() {
    QTest::addColumn<double>("intervalPixels");
    QTest::addColumn<int>("extent");
    QTest::addColumn<int>("intervals");
    QTest::addColumn<int>("stride");
    QTest::newRow("room to spare") << 30.0 << 11 << 24 << 1;
    QTest::newRow("just fits with the gap") << 13.0 << 11 << 24 << 1;
    QTest::newRow("one pixel short") << 12.9 << 11 << 24 << 2;
    QTest::newRow("a minute a pixel") << 0.4 << 11 << 1440 << 33;
    QTest::newRow("never more than the intervals shown") << 0.01 << 11 << 3 << 3;
    QTest::newRow("a single bar") << 0.5 << 11 << 1 << 1;
    QTest::newRow("not laid out yet") << 0.0 << 11 << 100 << 1;
}

void TestDbChart::strideIsTheSmallestThatFits() {
    QFETCH(double, intervalPixels);
    QFETCH(int, extent);
    QFETCH(int, intervals);
    QFETCH(int, stride);
    QCOMPARE(kp::chart::labelStride(intervalPixels, extent, intervals), stride);
}

QTEST_MAIN(TestDbChart)
#include "TestDbChart.moc"
