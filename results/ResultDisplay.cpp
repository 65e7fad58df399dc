#include "results/ResultDisplay.h"

#include "platform/core/Formats.h"
#include "results/ResultFields.h"

namespace kp::results {

ResultDisplay::ResultDisplay(const QLocale &locale) : locale_(locale) {}

qlonglong ResultDisplay::countRows(const QString &resultPath) {
    rowCount_.setSql(rowCountSql(resultPath));
    rowCount_.open();
    const qlonglong rows = rowCount_.fieldByName(QStringLiteral("count1")).toLongLong();
    // The sums below would read a damaged count as 0 and show it as if it were right.
    if (rows > 0) checkResultTable(resultPath, locale_);
    return rows;
}

const TotalsView &ResultDisplay::loadTotals(const QString &resultPath, DisplayMode mode) {
    localsql::Query totals(totalsSql(resultPath));
    totals.open();
    chart_.clear();
    grid_.clear();
    totals_ = totalsView(mode, totals.fieldByName(QStringLiteral("INKolvo")),
                         totals.fieldByName(QStringLiteral("OUTKolvo")));
    return totals_;
}

void ResultDisplay::openQueries(const QString &resultPath, const QStringList &devices,
                                DisplayMode mode) {
    // Mode Load: a vehicle without an entering and a leaving input has no load; the grid says
    // why instead.
    QStringList loads;
    if (mode == DisplayMode::Load) {
        for (const QString &d : devices) {
            const QList<int> roles = roles_.value(d.toInt());
            loads << (hasLoad(roles) ? QString() : noLoadText(roles));
        }
    }
    chart_.setSql(chartSql(resultPath, devices, mode, loads));
    grid_.setSql(gridSql(resultPath, devices, mode, loads));
    chart_.open();
    grid_.open();
    if (mode == DisplayMode::Load) {
        QList<LoadRow> rows;
        for (chart_.first(); !chart_.eof(); chart_.next())
            rows.append({chart_.fieldByName(QStringLiteral("DateTime")),
                         chart_.fieldByName(QStringLiteral("INKolvo"))});
        chart_.first();
        totals_ = loadTotalsView(rows, locale_);
    }
    devices_ = devices;
    mode_ = mode;
    columns_ = kp::results::gridColumns(devices, mode);
}

qlonglong ResultDisplay::show(const QString &resultPath, const QStringList &devices,
                              DisplayMode mode) {
    const qlonglong rows = countRows(resultPath);
    if (rows > 0) {
        loadTotals(resultPath, mode);
        openQueries(resultPath, devices, mode);
    }
    return rows;
}

void ResultDisplay::release() {
    rowCount_.close();
    chart_.close();
    grid_.close();
}

ChartBinding ResultDisplay::chartBinding() const {
    ChartBinding b;
    b.xField = QStringLiteral("DateTime");
    b.firstField = QStringLiteral("INKolvo");
    b.secondField = QStringLiteral("OUTKolvo");
    b.secondActive = mode_ == DisplayMode::InOut;
    b.firstTitle = b.secondActive               ? QStringLiteral("Входящие")
                   : mode_ == DisplayMode::Load ? QStringLiteral("Наполняемость")
                                                : QStringLiteral("Перевезенные");
    return b;
}

bool ResultDisplay::intervalDay(const QVariant &dateTime, double *day) const {
    if (dateTime.isNull()) return false;
    return kp::strToFloat(dateTime.toString(), locale_, day);
}

} // namespace kp::results
