/*
 * Builds the statement texts and the layout of the result display from the table path and the
 * run's device numbers, and turns summed values and the peak load into the texts of the totals
 * box. In modes InOut and Sum, the chart and grid statements share the select head kSelectIn and
 * the grouping tail, so their rows line up by interval. Mode Load bypasses both and reads the load
 * table as it stands. The IN<n> and OUT<n> aliases built here are the field names gridColumns
 * lists, so a grid bound to gridSql finds each of its columns.
 */
#include "ResultStatements.h"

#include "calc/Statements.h"
#include "platform/core/DateTime.h"
#include "platform/core/Formats.h"
#include "platform/localsql/SqlText.h"

#include <algorithm>

namespace kp::results {

namespace {
// Every statement names its table through quotedTable, so all builders refer to it the same way.
QString from(const QString &r) { return QStringLiteral(" FROM ") + kp::localsql::quotedTable(r); }

QString tail(const QString &r) {
    // Grouping by both DateTime and DTSTR gives one row per interval, as a run writes the same
    // moment into each record of an interval; ordering by DateTime keeps the chart's x values
    // rising.
    return from(r) + QStringLiteral(" GROUP BY DateTime, DTSTR ORDER BY DateTime");
}

QString sumIn(const QString &n) {
    // The cast makes a count stored as text add as a number; for n = "3" this gives SUM(CAST(IN3
    // as integer)).
    return QStringLiteral("SUM(CAST(IN") + n + QStringLiteral(" as integer))");
}

// The chart keeps the leaving passengers negative (bars below the axis); the grid negates them.
QString chartColumns(const QStringList &devices) {
    QString c;
    for (const QString &n : devices)
        c += QStringLiteral(", ") + sumIn(n) + QStringLiteral(" as IN") + n +
             QStringLiteral(", SUM(CAST(OUT") + n + QStringLiteral(" as integer)) as OUT") + n;
    return c;
}

QString gridColumnsSql(const QStringList &devices, DisplayMode mode) {
    QString g;
    for (const QString &n : devices) {
        const QString outNegated =
            QStringLiteral("SUM(-CAST(OUT") + n + QStringLiteral(" as integer))");
        // The grid's OUT<n> is the chart's negated, so a chart OUT1 of -3 shows as 3 in the grid.
        if (mode == DisplayMode::InOut)
            g += QStringLiteral(", ") + sumIn(n) + QStringLiteral(" as IN") + n +
                 QStringLiteral(", ") + outNegated + QStringLiteral(" as OUT") + n;
        else
            g += QStringLiteral(", ") + sumIn(n) + QStringLiteral(" + ") + outNegated +
                 QStringLiteral(" as IN") + n + QStringLiteral(", ") + outNegated +
                 QStringLiteral(" as OUT") + n;
    }
    return g;
}

// Mode Load: the load table written by the display, numbers cast for the chart, each vehicle's
// cell as the grid shows it.
QString loadSql(const QString &loadPath, const QStringList &devices) {
    QString columns;
    for (const QString &n : devices)
        columns += QStringLiteral(", IN") + n;
    // There is no GROUP BY, so rows are taken as the load table holds them. OUTKolvo is the
    // constant 0, so the statement has the same INKolvo and OUTKolvo fields the chart binding
    // reads in the other modes.
    return QStringLiteral("SELECT DateTime, DTSTR, CAST(INKolvo as integer) as INKolvo, 0 as "
                          "OUTKolvo") +
           columns + from(loadPath) + QStringLiteral(" ORDER BY DateTime");
}

// Ends with ", " so that the OUTKolvo column appended by chartSql and gridSql completes the select
// list.
const QString kSelectIn =
    QStringLiteral("SELECT DateTime, DTSTR, SUM(CAST(INKolvo as integer)) as INKolvo, ");
} // namespace

QString rowCountSql(const QString &r) {
    // COUNT(*) gives one row even for an empty table, then holding 0.
    return QStringLiteral("SELECT COUNT(*) as count1") + from(r);
}

QString totalsSql(const QString &r) {
    // No grouping, so one row comes back; on an empty table both sums are null, which totalsView
    // shows as 0.
    return QStringLiteral("SELECT SUM(CAST(INKolvo as integer)) as INKolvo, "
                          "SUM(CAST(OUTKolvo as integer)) as OUTKolvo") +
           from(r);
}

QString chartSql(const QString &r, const QStringList &devices, DisplayMode mode) {
    // In mode Load, r must be the load table's path, not the result table's, as loadSql reads it
    // directly.
    if (mode == DisplayMode::Load) return loadSql(r, devices);
    // In mode Sum, OUTKolvo is the constant 0, so no outs reach the chart.
    const QString out = mode == DisplayMode::InOut
                            ? QStringLiteral("SUM(CAST(OUTKolvo as integer)) as OUTKolvo ")
                            : QStringLiteral("0 as OUTKolvo ");
    return kSelectIn + out + chartColumns(devices) + tail(r);
}

QString gridSql(const QString &r, const QStringList &devices, DisplayMode mode) {
    if (mode == DisplayMode::Load) return loadSql(r, devices);
    // Negated like the per-vehicle OUT<n> columns, so the grid's total agrees with its own
    // per-vehicle columns.
    const QString out = mode == DisplayMode::InOut
                            ? QStringLiteral("SUM(-CAST(OUTKolvo as integer)) as OUTKolvo ")
                            : QStringLiteral("0 as OUTKolvo ");
    return kSelectIn + out + gridColumnsSql(devices, mode) + tail(r);
}

QList<GridColumn> gridColumns(const QStringList &devices, DisplayMode mode) {
    QList<GridColumn> cols;
    // Each mode's grid starts with the interval's display time.
    cols.append({QStringLiteral("DTSTR"), QStringLiteral("Время")});
    if (mode == DisplayMode::InOut) {
        cols.append({QStringLiteral("INKolvo"), QStringLiteral("Кол-во вход.")});
        cols.append({QStringLiteral("OUTKolvo"), QStringLiteral("Кол-во выход.")});
        // Per device IN before OUT, the same order gridColumnsSql writes them in.
        for (const QString &n : devices) {
            cols.append({QStringLiteral("IN") + n, n + QStringLiteral("(вход.)")});
            cols.append({QStringLiteral("OUT") + n, n + QStringLiteral("(выход.)")});
        }
    } else if (mode == DisplayMode::Load) {
        // Mode Load has no OUT columns, as loadSql gives each vehicle only its IN<n>.
        cols.append({QStringLiteral("INKolvo"), QStringLiteral("В салоне")});
        for (const QString &n : devices)
            cols.append({QStringLiteral("IN") + n, n + QStringLiteral("(в салоне)")});
    } else {
        cols.append({QStringLiteral("INKolvo"), QStringLiteral("Кол-во перевез.")});
        for (const QString &n : devices)
            cols.append({QStringLiteral("IN") + n, n + QStringLiteral("(перевез.)")});
    }
    return cols;
}

namespace {
bool hasRole(const kp::config::InputRoles &roles, kp::config::InputRole role) {
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}
} // namespace

bool hasLoad(const kp::config::InputRoles &roles) {
    using kp::config::InputRole;
    // Both an entering and a leaving input are needed: roles {Entering, Carried} give false, and
    // Carried alone adds nothing.
    return hasRole(roles, InputRole::Entering) && hasRole(roles, InputRole::Leaving);
}

QString noLoadText(const kp::config::InputRoles &roles) {
    using kp::config::InputRole;
    // Only carried inputs give the first text; any other mix without a load, such as Entering
    // alone, gives the second.
    if (hasRole(roles, InputRole::Carried) && !hasRole(roles, InputRole::Entering) &&
        !hasRole(roles, InputRole::Leaving))
        return QStringLiteral("только перевезённые");
    return QStringLiteral("нет пары вход/выход");
}

TotalsView loadTotalsView(std::optional<PeakLoad> peak, const QString &vehicle) {
    // The default when there is no peak: the highest-load caption, the value "нет", and the out
    // label hidden.
    TotalsView t{QStringLiteral("Наибольшая:"), QStringLiteral("нет"), QString(), false};
    if (!peak) return t;
    t.in = QString::number(peak->load);
    // The vehicle, then the moment of the peak as day.month hour:minute.
    t.secondCaption =
        vehicle + u' ' + kp::serialToDateTime(peak->moment).toString(QStringLiteral("dd.MM hh:mm"));
    return t;
}

TotalsView totalsView(DisplayMode mode, const QVariant &inSum, const QVariant &outSum) {
    // Mode Sum shows inSum's own text, blank when it is null; out stays empty and hidden.
    if (mode == DisplayMode::Sum)
        return {QStringLiteral("Перевезенных:"), inSum.isNull() ? QString() : inSum.toString(),
                QString(), false};
    // A sum over no values is null and shows as 0, as a whole-number reading of it does.
    const qlonglong in = inSum.isNull() ? 0 : inSum.toLongLong();
    const qlonglong out = outSum.isNull() ? 0 : outSum.toLongLong();
    // Out is shown negated, so an outSum of -12 shows as 12.
    return {QStringLiteral("Входящих:"), QString::number(in), QString::number(-out), true};
}

} // namespace kp::results
