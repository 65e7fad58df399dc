#include "ResultStatements.h"

#include "calc/Statements.h"
#include "platform/core/DateTime.h"
#include "platform/core/Formats.h"
#include "platform/localsql/SqlText.h"

#include <algorithm>

namespace kp::results {

namespace {
QString from(const QString &r) { return QStringLiteral(" FROM ") + kp::localsql::quotedTable(r); }

QString tail(const QString &r) {
    return from(r) + QStringLiteral(" GROUP BY DateTime, DTSTR ORDER BY DateTime");
}

QString sumIn(const QString &n) {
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

// One vehicle's passengers in minus out in one interval (OUT is stored negative); 0 for an
// interval without its rows.
QString netOf(const QString &n) {
    return QStringLiteral("COALESCE(SUM(CAST(IN") + n +
           QStringLiteral(" as integer)), 0) + COALESCE(SUM(CAST(OUT") + n +
           QStringLiteral(" as integer)), 0)");
}

QString cumulated(const QString &expr) {
    return QStringLiteral("SUM(") + expr +
           QStringLiteral(") OVER (ORDER BY DateTime ROWS UNBOUNDED PRECEDING)");
}

QString quotedText(QString s) { return u'\'' + s.replace(u'\'', QStringLiteral("''")) + u'\''; }

// Mode Load: the load of every vehicle with one, added up, then each vehicle's own.
QString loadSql(const QString &r, const QStringList &devices, const QStringList &loads) {
    QStringList all;
    QString columns;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        const QString &n = devices[i];
        const QString instead = loads.value(i);
        if (instead.isEmpty()) {
            all << netOf(n);
            columns += QStringLiteral(", ") + cumulated(netOf(n)) + QStringLiteral(" as IN") + n;
        } else {
            columns += QStringLiteral(", ") + quotedText(instead) + QStringLiteral(" as IN") + n;
        }
    }
    const QString total = all.isEmpty() ? QStringLiteral("NULL") : cumulated(all.join(" + "));
    return QStringLiteral("SELECT DateTime, DTSTR, ") + total +
           QStringLiteral(" as INKolvo, 0 as OUTKolvo") + columns + tail(r);
}

const QString kSelectIn =
    QStringLiteral("SELECT DateTime, DTSTR, SUM(CAST(INKolvo as integer)) as INKolvo, ");
} // namespace

QString rowCountSql(const QString &r) {
    return QStringLiteral("SELECT COUNT(*) as count1") + from(r);
}

QString totalsSql(const QString &r) {
    return QStringLiteral("SELECT SUM(CAST(INKolvo as integer)) as INKolvo, "
                          "SUM(CAST(OUTKolvo as integer)) as OUTKolvo") +
           from(r);
}

QString chartSql(const QString &r, const QStringList &devices, DisplayMode mode,
                 const QStringList &loads) {
    if (mode == DisplayMode::Load) return loadSql(r, devices, loads);
    const QString out = mode == DisplayMode::InOut
                            ? QStringLiteral("SUM(CAST(OUTKolvo as integer)) as OUTKolvo ")
                            : QStringLiteral("0 as OUTKolvo ");
    return kSelectIn + out + chartColumns(devices) + tail(r);
}

QString gridSql(const QString &r, const QStringList &devices, DisplayMode mode,
                const QStringList &loads) {
    if (mode == DisplayMode::Load) return loadSql(r, devices, loads);
    const QString out = mode == DisplayMode::InOut
                            ? QStringLiteral("SUM(-CAST(OUTKolvo as integer)) as OUTKolvo ")
                            : QStringLiteral("0 as OUTKolvo ");
    return kSelectIn + out + gridColumnsSql(devices, mode) + tail(r);
}

QList<GridColumn> gridColumns(const QStringList &devices, DisplayMode mode) {
    QList<GridColumn> cols;
    cols.append({QStringLiteral("DTSTR"), QStringLiteral("Время")});
    if (mode == DisplayMode::InOut) {
        cols.append({QStringLiteral("INKolvo"), QStringLiteral("Кол-во вход.")});
        cols.append({QStringLiteral("OUTKolvo"), QStringLiteral("Кол-во выход.")});
        for (const QString &n : devices) {
            cols.append({QStringLiteral("IN") + n, n + QStringLiteral("(вход.)")});
            cols.append({QStringLiteral("OUT") + n, n + QStringLiteral("(выход.)")});
        }
    } else if (mode == DisplayMode::Load) {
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
    return hasRole(roles, InputRole::Entering) && hasRole(roles, InputRole::Leaving);
}

QString noLoadText(const kp::config::InputRoles &roles) {
    using kp::config::InputRole;
    if (hasRole(roles, InputRole::Carried) && !hasRole(roles, InputRole::Entering) &&
        !hasRole(roles, InputRole::Leaving))
        return QStringLiteral("только перевезённые");
    return QStringLiteral("нет пары вход/выход");
}

TotalsView loadTotalsView(const QList<LoadRow> &rows, const QLocale &locale) {
    TotalsView t{QStringLiteral("Наибольшая:"), QStringLiteral("нет"), QString(), false};
    bool found = false;
    qlonglong most = 0;
    double when = 0;
    for (const LoadRow &r : rows) {
        double day = 0;
        if (r.load.isNull() || !kp::strToFloat(r.dateTime.toString(), locale, &day)) continue;
        const qlonglong load = r.load.toLongLong();
        if (!found || load > most) {
            found = true;
            most = load;
            when = day;
        }
    }
    if (!found) return t;
    t.in = QString::number(most);
    t.secondCaption = kp::serialToDateTime(when).toString(QStringLiteral("dd.MM hh:mm"));
    return t;
}

TotalsView totalsView(DisplayMode mode, const QVariant &inSum, const QVariant &outSum) {
    if (mode == DisplayMode::Sum)
        return {QStringLiteral("Перевезенных:"), inSum.isNull() ? QString() : inSum.toString(),
                QString(), false};
    // A sum over no values is null and shows as 0, as a whole-number reading of it does.
    const qlonglong in = inSum.isNull() ? 0 : inSum.toLongLong();
    const qlonglong out = outSum.isNull() ? 0 : outSum.toLongLong();
    return {QStringLiteral("Входящих:"), QString::number(in), QString::number(-out), true};
}

} // namespace kp::results
