// The date-time axis both charts share: labels at the bars' own moments, counted from the first
// bar, every `stride` intervals, each read to the nearest minute. Private to this library.
#pragma once

#include <qcustomplot.h>

#include <QTimeZone>
#include <cmath>

namespace kp::chart {

// Day numbers count from 30.12.1899; the axis works in seconds since 01.01.1970 (day 25569),
// read as UTC so that wall-clock moments are never shifted by a time zone.
constexpr double kUnixEpochDay = 25569.0;
inline double toAxisKey(double day) { return (day - kUnixEpochDay) * 86400.0; }
inline double fromAxisKey(double key) { return key / 86400.0 + kUnixEpochDay; }

class IntervalTicker : public QCPAxisTickerDateTime {
public:
    double interval = 3600.0; // seconds
    int stride = 1;           // intervals from one label to the next
    bool hasData = false;

protected:
    double getTickStep(const QCPRange &) override { return interval * stride; }
    int getSubTickCount(double) override { return 0; }
    QVector<double> createTickVector(double tickStep, const QCPRange &range) override {
        if (!hasData) return {};
        return QCPAxisTickerDateTime::createTickVector(tickStep, range);
    }
    // To the nearest minute: a stored moment a hair below the hour (04:59:59.99997) is the
    // hour's bar and must not read as 04:59.
    QString getTickLabel(double tick, const QLocale &locale, QChar, int) override {
        const qint64 minutes = std::llround(tick / 60.0);
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(minutes * 60000, QTimeZone::utc());
        return locale.toString(t, dateTimeFormat());
    }
};

} // namespace kp::chart
