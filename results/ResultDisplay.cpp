#include "results/ResultDisplay.h"

#include "platform/core/Formats.h"
#include "platform/localsql/Dbf.h"

#include <QFileInfo>

namespace kp::results {

ResultDisplay::ResultDisplay(const QLocale &locale) : locale_(locale) {}

qlonglong ResultDisplay::countRows(const QString &resultPath) {
    rowCount_.setSql(rowCountSql(resultPath));
    rowCount_.open();
    return rowCount_.fieldByName(QStringLiteral("count1")).toLongLong();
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

QString ResultDisplay::loadTablePath(const QString &resultPath) {
    return QFileInfo(resultPath).absolutePath() + QStringLiteral("/load.dbf");
}

QList<PassengerRow> ResultDisplay::passengerRows(const QString &resultPath,
                                                 const QStringList &devices,
                                                 QMap<double, QStringList> *texts) const {
    const auto table = localsql::DbfTable::read(resultPath);
    const int when = table.fieldIndex(QStringLiteral("DateTime"));
    const int shown = table.fieldIndex(QStringLiteral("DTSTR"));
    QList<std::pair<int, int>> columns; // IN<n>, OUT<n>
    for (const QString &n : devices)
        columns.append({table.fieldIndex(QStringLiteral("IN") + n),
                        table.fieldIndex(QStringLiteral("OUT") + n)});
    QList<PassengerRow> rows;
    for (qint64 r = 0; r < table.recordCount(); ++r) {
        double day = 0;
        if (when < 0 || !intervalDay(table.value(r, when), &day)) continue;
        if (texts && !texts->contains(day))
            texts->insert(day, {table.value(r, when).toString(),
                                shown < 0 ? QString() : table.value(r, shown).toString()});
        for (qsizetype d = 0; d < devices.size(); ++d) {
            const auto [in, out] = columns[d];
            const QVariant v = in < 0 ? QVariant() : table.value(r, in);
            if (v.isNull()) continue;
            rows.append({day, devices[d].toInt(), v.toString().toLongLong(),
                         out < 0 ? 0 : table.value(r, out).toString().toLongLong()});
        }
    }
    return rows;
}

QList<calc::CheckNote> ResultDisplay::overloads(const QString &resultPath,
                                                const QStringList &devices) const {
    if (seats_.isEmpty()) return {};
    const auto loads = loadOnBoard(passengerRows(resultPath, devices), roles_, periodStart_,
                                   periodEnd_, intervalDays_);
    return overloadNotes(loads, seats_);
}

void ResultDisplay::writeLoadTable(const QString &resultPath, const QStringList &devices) {
    QMap<double, QStringList> moments; // every interval of the table, with its texts
    const QList<PassengerRow> rows = passengerRows(resultPath, devices, &moments);
    loads_ = loadOnBoard(rows, roles_, periodStart_, periodEnd_, intervalDays_);
    QList<localsql::DbfField> fields{localsql::dbfCharacter(QStringLiteral("DateTime"), 20),
                                     localsql::dbfCharacter(QStringLiteral("DTSTR"), 20),
                                     localsql::dbfCharacter(QStringLiteral("INKolvo"), 10),
                                     localsql::dbfCharacter(QStringLiteral("OUTKolvo"), 10)};
    for (const QString &n : devices)
        fields << localsql::dbfCharacter(QStringLiteral("IN") + n, 60);
    QList<localsql::DbfRow> out;
    for (auto it = moments.begin(); it != moments.end(); ++it) {
        const double m = it.key();
        localsql::DbfRow row(fields.size());
        row[0] = it.value().value(0);
        row[1] = it.value().value(1);
        bool any = false;
        qint64 total = 0;
        for (qsizetype d = 0; d < devices.size(); ++d) {
            const std::int32_t device = devices[d].toInt();
            const QList<int> roles = roles_.value(device);
            if (!hasLoad(roles)) {
                row[4 + d] = noLoadText(roles);
                continue;
            }
            const std::optional<LoadStep> step = loadAt(loads_.value(device), m);
            if (!step) {
                row[4 + d] = QStringLiteral("0");
                any = true;
                continue;
            }
            row[4 + d] = loadCellText(*step, seats_.value(device));
            if (step->state == SpanState::SensorsDisagree) continue;
            total += step->load;
            any = true;
        }
        row[2] = any ? QVariant(QString::number(total)) : QVariant();
        row[3] = QStringLiteral("0");
        out << row;
    }
    localsql::writeDbfTable(loadTablePath(resultPath), fields, out);
}

void ResultDisplay::openQueries(const QString &resultPath, const QStringList &devices,
                                DisplayMode mode) {
    QString table = resultPath;
    if (mode == DisplayMode::Load) {
        // The load is computed from the rows, span by span; the queries read what it gave.
        chart_.close();
        grid_.close();
        writeLoadTable(resultPath, devices);
        table = loadTablePath(resultPath);
    }
    chart_.setSql(chartSql(table, devices, mode));
    grid_.setSql(gridSql(table, devices, mode));
    chart_.open();
    grid_.open();
    if (mode == DisplayMode::Load) {
        const std::optional<PeakLoad> peak = highestBalancedLoad(loads_);
        totals_ = loadTotalsView(peak, peak ? QString::number(peak->device) : QString());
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
