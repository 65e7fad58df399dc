// The report's chart painter: the same chart code as the window draws a prepared chart's series
// into a vector picture that the report's pages carry.
#pragma once

#include "platform/report/prepare/Prepared.h"

#include <QPicture>
#include <QSizeF>
#include <QStringList>

namespace kp::chart {

// Bars over a date-time axis, side by side or stacked, with value marks where they fit.
// Needs a QApplication (the chart code is a widget).
QPicture paintReportChart(const kp::report::ChartData &data, const QSizeF &size);

// The labels under the bars as the painter draws them for that size: at the bars' own moments
// (day numbers), every k-th bar where they would otherwise touch.
struct AxisLabels {
    QList<double> moments;
    QStringList texts;
};
AxisLabels reportChartLabels(const kp::report::ChartData &data, const QSizeF &size);

} // namespace kp::chart
