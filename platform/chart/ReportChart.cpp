#include "ReportChart.h"

#include <qcustomplot.h>

#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace kp::chart {

namespace {
constexpr double kUnixEpochDay = 25569.0; // day numbers to the axis' seconds, as in DbChart
double toAxisKey(double day) { return (day - kUnixEpochDay) * 86400.0; }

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
} // namespace

QPicture paintReportChart(const kp::report::ChartData &data, const QSizeF &size) {
    QCustomPlot plot;
    plot.setAttribute(Qt::WA_DontShowOnScreen);
    const int w = std::max(50, int(std::lround(size.width())));
    const int h = std::max(50, int(std::lround(size.height())));
    plot.resize(w, h);
    plot.setBackground(data.background.isValid() ? QBrush(data.background) : QBrush(Qt::NoBrush));
    QFont base(QStringLiteral("Arial"));
    base.setPixelSize(11);
    QFont small = base;
    small.setPixelSize(9);

    QCPAxis *x = plot.xAxis;
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeFormat(QStringLiteral("dd.MM  hh:mm"));
    ticker->setDateTimeSpec(Qt::UTC); // wall-clock moments, never shifted by a zone
    ticker->setTickCount(std::max(4, w / 28));
    x->setTicker(ticker);
    x->setTickLabelRotation(90);
    x->setTickLabelFont(small);
    x->setSubTicks(false);
    plot.yAxis->setTickLabelFont(small);

    const double interval = intervalOf(data) * 86400.0;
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
    plot.legend->setVisible(n > 0);
    plot.legend->setFont(base);
    plot.rescaleAxes();
    QCPRange values = plot.yAxis->range();
    values.lower = std::min(values.lower, 0.0);
    values.upper = std::max(values.upper, 0.0);
    const double margin = (values.upper - values.lower) * 0.1 + (values.upper == values.lower);
    plot.yAxis->setRange(values.lower - (values.lower < 0 ? margin : 0), values.upper + margin);
    QCPRange keys = plot.xAxis->range();
    // Labels at the bars' own moments, counted from the first one.
    double first = keys.upper;
    for (const auto &s : data.series)
        for (double d : s.x)
            first = std::min(first, toAxisKey(d));
    if (points > 0) ticker->setTickOrigin(first);
    plot.xAxis->setRange(keys.lower - interval * 0.5, keys.upper + interval * 0.5);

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

    QPicture picture;
    {
        QCPPainter painter(&picture);
        plot.toPainter(&painter, w, h);
    }
    picture.setBoundingRect(QRect(0, 0, w, h));
    return picture;
}

} // namespace kp::chart
