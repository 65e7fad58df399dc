// The statements and the layout of the result display: the row count, the totals, the chart
// and grid queries grouped by interval, the grid's columns and the totals' texts, for the two
// display modes. Plain text builders; the window runs them and binds the results.
#pragma once

#include "config/InputRole.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "results/Load.h"

#include <optional>

namespace kp::results {

enum class DisplayMode {
    InOut, // "Вход./Выход."
    Sum,   // "Перевезенные"
    Load,  // "Наполняемость": passengers on board
};

// The load on board of a vehicle is known when the run counted one of its inputs as entering
// and one as leaving (`roles` as the run read them, index 0 for input 1). Carried inputs add as
// many in as out, so they change no load.
bool hasLoad(const kp::config::InputRoles &roles);
// What the grid shows instead of a load for a vehicle without one.
QString noLoadText(const kp::config::InputRoles &roles);

QString rowCountSql(const QString &resultPath);
QString totalsSql(const QString &resultPath);
// `devices` are the device numbers of the run, in list order. In mode Load the table is the load
// table the display wrote from the result (ResultDisplay): INKolvo the load of all vehicles with
// one, each vehicle's IN<n> its own load as the grid shows it.
QString chartSql(const QString &resultPath, const QStringList &devices, DisplayMode mode);
QString gridSql(const QString &resultPath, const QStringList &devices, DisplayMode mode);

struct GridColumn {
    QString field;
    QString title;
    bool operator==(const GridColumn &) const = default;
};
QList<GridColumn> gridColumns(const QStringList &devices, DisplayMode mode);

// The totals box "Общее кол-во" for the fields INKolvo and OUTKolvo of the totals query.
struct TotalsView {
    QString caption; // Label11
    QString in;      // lblSumIN
    QString out;     // lblSumOUT (hidden in mode Sum, and then left as it was)
    bool outVisible; // Label12 and lblSumOUT
    // Label12 when it says something else than its design caption "Выходящих:" (the moment of
    // the highest load in mode Load; lblSumOUT is hidden then).
    QString secondCaption = {};
    bool operator==(const TotalsView &) const = default;
};
TotalsView totalsView(DisplayMode mode, const QVariant &inSum, const QVariant &outSum);

// The totals box in mode Load: the highest balanced load, and in Label12 its vehicle and the
// moment it was first reached ("dd.MM hh:mm"); "нет" when no vehicle has one.
TotalsView loadTotalsView(std::optional<PeakLoad> peak, const QString &vehicle);

} // namespace kp::results
