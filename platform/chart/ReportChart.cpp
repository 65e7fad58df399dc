#include "ReportChart.h"
#include "DbChart.h"
#include "IntervalTicker.h"

#include <qcustomplot.h>

#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace kp::chart {

namespace {

// The smallest distance between neighbouring moments: one interval.
double intervalOf(const kp::report::ChartData &d) {
    double best = 0;
    for (const auto &s : d.series) {
        QList<double> x = s.x;
        std::sort(x.begin(), x.end());
        for (int i = 1; i < x.size(); ++i) {
            const double step = x[i] - x[i - 1];
            if (step > 1e-9 && (best == 0 || step < best)) best = step;
        }
    }
    return best > 0 ? best : 1.0 / 24.0;
}

// The chart laid out on a hidden plot of `size` units, ready to be drawn.
class ReportPlot {
public:
    ReportPlot(const kp::report::ChartData &data, const QSizeF &size);
    QCustomPlot plot;
    QSharedPointer<IntervalTicker> ticker = QSharedPointer<IntervalTicker>::create();
    int w = 0, h = 0;
};

ReportPlot::ReportPlot(const kp::report::ChartData &data, const QSizeF &size) {
    plot.setAttribute(Qt::WA_DontShowOnScreen);
    w = std::max(50, int(std::lround(size.width())));
    h = std::max(50, int(std::lround(size.height())));
    plot.resize(w, h);
    plot.setBackground(data.background.isValid() ? QBrush(data.background) : QBrush(Qt::NoBrush));
    QFont base(QStringLiteral("Arial"));
    base.setPixelSize(11);
    QFont small = base;
    small.setPixelSize(9);
    QFont bold = base;
    bold.setBold(true);

    QCPAxis *x = plot.xAxis;
    ticker->setDateTimeFormat(QStringLiteral("dd.MM  hh:mm"));
    ticker->setDateTimeSpec(Qt::UTC); // wall-clock moments, never shifted by a zone
    x->setTicker(ticker);
    x->setTickLabelRotation(90);
    x->setTickLabelFont(small);
    x->setSubTicks(false);
    // The axis titles of the window's chart.
    x->setLabel(QStringLiteral("Дата"));
    x->setLabelFont(bold);
    plot.yAxis->setLabel(QStringLiteral("Кол-во"));
    plot.yAxis->setLabelFont(bold);
    plot.yAxis->setTickLabelFont(small);

    const double interval = intervalOf(data) * 86400.0;
    // Whole milliseconds, so that the labels do not drift from the bars' moments.
    ticker->interval = std::round(interval * 1000.0) / 1000.0;
    const int n = int(data.series.size());
    const bool sideBySide = data.arrangement == kp::report::ChartArrangement::SideBySide;
    const double barWidth = interval * (sideBySide && n > 0 ? 0.7 / n : 0.5);
    QCPBarsGroup *group = sideBySide ? new QCPBarsGroup(&plot) : nullptr;
    if (group) group->setSpacing(0);
    QList<QCPBars *> bars;
    int points = 0;
    for (int i = 0; i < n; ++i) {
        const auto &s = data.series[i];
        auto *b = new QCPBars(x, plot.yAxis);
        b->setName(s.title);
        b->setWidthType(QCPBars::wtPlotCoords);
        b->setWidth(barWidth);
        const QColor c = s.color.isValid() ? s.color : QColor::fromHsv((i * 97) % 360, 200, 220);
        if (s.gradient) {
            QLinearGradient g(0, 0, 0, 1); // vertical, as the report's design has it
            g.setCoordinateMode(QGradient::ObjectBoundingMode);
            g.setColorAt(0, c.lighter(160));
            g.setColorAt(1, c);
            b->setBrush(QBrush(g));
        } else {
            b->setBrush(c);
        }
        b->setPen(QPen(c.darker(130)));
        QVector<double> keys(s.x.size());
        for (int k = 0; k < s.x.size(); ++k)
            keys[k] = toAxisKey(s.x[k]);
        b->setData(keys, QVector<double>(s.y.begin(), s.y.end()), false);
        if (group)
            b->setBarsGroup(group);
        else if (!bars.isEmpty())
            b->moveAbove(bars.last());
        bars << b;
        points += int(s.x.size());
    }
    // The legend in a column of its own right of the plot, where it hides no bar, however
    // many vehicles the chart has.
    plot.legend->setVisible(n > 0);
    plot.legend->setFont(base);
    if (n > 0) {
        auto *strip = new QCPLayoutGrid;
        plot.plotLayout()->addElement(0, 1, strip);
        plot.plotLayout()->setColumnStretchFactor(1, 0.001);
        plot.axisRect()->insetLayout()->take(plot.legend);
        strip->addElement(0, 0, plot.legend);
        strip->addElement(1, 0, new QCPLayoutElement(&plot));
        strip->setRowStretchFactor(0, 0.001);
        strip->setRowSpacing(0);
        strip->setMargins(QMargins(4, 8, 4, 0));
        plot.legend->setMargins(QMargins(4, 2, 4, 2));
    }
    plot.rescaleAxes();
    QCPRange values = plot.yAxis->range();
    values.lower = std::min(values.lower, 0.0);
    values.upper = std::max(values.upper, 0.0);
    const double margin = (values.upper - values.lower) * 0.1 + (values.upper == values.lower);
    plot.yAxis->setRange(values.lower - (values.lower < 0 ? margin : 0), values.upper + margin);
    // Labels at the bars' own moments, counted from the first one.
    double first = 0, last = 0;
    bool found = false;
    for (const auto &s : data.series)
        for (double d : s.x) {
            const double k = toAxisKey(d);
            first = found ? std::min(first, k) : k;
            last = found ? std::max(last, k) : k;
            found = true;
        }
    ticker->hasData = found;
    if (found) {
        ticker->setTickOrigin(first);
        plot.xAxis->setRange(first - interval * 0.5, last + interval * 0.5);
        // Every k-th bar labelled, k the smallest at which the labels do not touch: the axis'
        // length is known once the plot is laid out.
        plot.replot(QCustomPlot::rpImmediateRefresh);
        const double intervalPixels =
            plot.axisRect()->width() * ticker->interval / plot.xAxis->range().size();
        const qint64 intervals =
            qint64(std::ceil(plot.xAxis->range().size() / std::max(1e-9, ticker->interval)));
        ticker->stride = labelStride(intervalPixels, QFontMetrics(small).height(),
                                     std::max<qint64>(1, intervals));
    }

    // Value marks above each bar, when there is room for them: a mark needs about 12 units of
    // width, and a wall of overlapping numbers helps nobody.
    if (points > 0 && double(w) / points >= 12) {
        for (int i = 0; i < n; ++i) {
            if (!data.series[i].valueMarks) continue;
            const double offset = group ? (i - (n - 1) / 2.0) * barWidth : 0;
            const auto &s = data.series[i];
            for (int k = 0; k < s.x.size(); ++k) {
                auto *t = new QCPItemText(&plot);
                t->setClipToAxisRect(false);
                t->position->setType(QCPItemPosition::ptPlotCoords);
                t->position->setCoords(toAxisKey(s.x[k]) + offset, s.y[k]);
                t->setPositionAlignment(s.y[k] < 0 ? (Qt::AlignHCenter | Qt::AlignTop)
                                                   : (Qt::AlignHCenter | Qt::AlignBottom));
                t->setFont(small);
                t->setText(QString::number(s.y[k], 'g', 10));
            }
        }
    }
    plot.replot(QCustomPlot::rpImmediateRefresh);
}

} // namespace

QPicture paintReportChart(const kp::report::ChartData &data, const QSizeF &size) {
    ReportPlot r(data, size);
    QPicture picture;
    {
        QCPPainter painter(&picture);
        r.plot.toPainter(&painter, r.w, r.h);
    }
    picture.setBoundingRect(QRect(0, 0, r.w, r.h));
    return picture;
}

AxisLabels reportChartLabels(const kp::report::ChartData &data, const QSizeF &size) {
    ReportPlot r(data, size);
    AxisLabels out;
    for (double tick : r.plot.xAxis->tickVector())
        out.moments << fromAxisKey(tick);
    const QVector<QString> texts = r.plot.xAxis->tickVectorLabels();
    out.texts = QStringList(texts.begin(), texts.end());
    return out;
}

} // namespace kp::chart
