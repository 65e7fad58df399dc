// The result display without its widgets: for a result table, the run's device list and a
// display mode it gives the row count, the totals and the rows of the chart and grid statements,
// and holds them as the open queries QueryChart and QueryGrid, with the totals and the grid's
// columns. The main window binds its chart, grid and totals to what it holds; the report reads
// the same two queries.
//
// The rows come from one read of the table that sums every field per interval (GroupSums), kept
// while the table is unchanged, so that a change of mode or the report reads nothing again. The
// statements are the reference: they run where the one pass cannot answer exactly as they would
// (a damaged table gets their message), and on request for comparison.
#pragma once

#include "platform/localsql/GroupSums.h"
#include "platform/localsql/Query.h"
#include "results/ResultStatements.h"

#include <optional>

#include <QList>
#include <QLocale>
#include <QMap>
#include <QString>
#include <QStringList>

namespace kp::results {

// How the chart's two series follow QueryChart: x from "DateTime" as a day number, y from
// "INKolvo" (series 1) and "OUTKolvo" (series 2, shown only in mode InOut).
struct ChartBinding {
    QString xField;
    QString firstField;
    QString firstTitle;
    QString secondField;
    bool secondActive = false;
    bool operator==(const ChartBinding &) const = default;
};

// How the sums are made: one pass of our own, or the statements run by the database layer.
enum class Aggregation { OnePass, Statements };

class ResultDisplay {
public:
    // `locale` gives the decimal separator of the DateTime texts (the system's in the program).
    explicit ResultDisplay(const QLocale &locale = QLocale::system(),
                           Aggregation aggregation = Aggregation::OnePass);

    // The steps, in the order the window takes them; each throws kp::EDatabaseError.
    // The number of rows of the table (the row-count query stays open).
    qlonglong countRows(const QString &resultPath);
    // The totals for the mode; empties QueryChart and QueryGrid. In mode Load the
    // totals (the highest load and its moment) come with openQueries.
    const TotalsView &loadTotals(const QString &resultPath, DisplayMode mode);
    // The chart and grid statements for the devices (the run's, in list order)
    // and the mode, opened. From here on the getters below describe this result.
    void openQueries(const QString &resultPath, const QStringList &devices, DisplayMode mode);

    // Reads the table's sums on a worker thread, unless they are kept already, running this
    // thread's event loop until they are in, so that a window repaints meanwhile (the caller
    // keeps the commands that would start another display or a run disabled). The steps above
    // then use them. With the statements' aggregation it does nothing.
    void readAhead(const QString &resultPath);

    // All of the above, as the report needs it: returns the row count; for an empty table the
    // queries, totals and columns stay as they were.
    qlonglong show(const QString &resultPath, const QStringList &devices, DisplayMode mode);

    // The roles of the inputs the run counted, per device (index 0 for input 1), as the run
    // read them: in mode Load they tell which vehicles have a load on board.
    void setInputRoles(QMap<std::int32_t, kp::config::InputRoles> roles) {
        roles_ = std::move(roles);
    }
    // The run's period and interval length (days), for the service spans of the load.
    void setRunPeriod(double start, double end, double intervalDays) {
        periodStart_ = start;
        periodEnd_ = end;
        intervalDays_ = intervalDays;
    }
    double runIntervalDays() const { return intervalDays_; }
    // Seats per device (Cars.ini's optional key Seats): the grid shows the load as a share too.
    void setSeats(QMap<std::int32_t, int> seats) { seats_ = std::move(seats); }
    // The loads of the last display in mode Load, per device.
    const QMap<std::int32_t, std::vector<LoadStep>> &loads() const { return loads_; }
    // The rows of a result table as the load reads them, and for each interval moment its
    // DateTime and DTSTR texts; throws kp::EDatabaseError.
    QList<PassengerRow> passengerRows(const QString &resultPath, const QStringList &devices,
                                      QMap<double, QStringList> *texts = nullptr) const;
    // The overloads of a result table: spans whose load went above the share of the seats
    // (nothing to do without seats), each vehicle named by `labels` (its number without one).
    QList<calc::CheckNote> overloads(const QString &resultPath, const QStringList &devices,
                                     const QMap<std::int32_t, QString> &labels = {}) const;
    // The table mode Load shows, beside the result table.
    static QString loadTablePath(const QString &resultPath);

    // Whether countRows refuses a table whose count, DateTime or DTSTR field does not read as
    // one (checkResultTable); on unless a test compares the sums of damaged tables.
    void setFieldCheck(bool on) { fieldCheck_ = on; }

    // The run replaces the table: every query lets go of it.
    void release();

    const localsql::Query &rowCountQuery() const { return rowCount_; }
    const localsql::Query &chartQuery() const { return chart_; }
    const localsql::Query &gridQuery() const { return grid_; }
    const TotalsView &totals() const { return totals_; }
    // The grid's columns, in order, for the devices and mode of the open queries.
    const QList<GridColumn> &gridColumns() const { return columns_; }
    ChartBinding chartBinding() const;
    DisplayMode mode() const { return mode_; }
    const QStringList &devices() const { return devices_; }

    // The interval's moment of a DateTime value as a day number; false for null or bad text.
    bool intervalDay(const QVariant &dateTime, double *day) const;
    const QLocale &locale() const { return locale_; }

    // Whether the last result came from the one pass (false: from the statements).
    bool usedOnePass() const { return usedOnePass_; }

private:
    const localsql::GroupSums *sumsOf(const QString &resultPath);
    bool keptFor(const QString &resultPath) const;
    // Modes InOut and Sum in one pass (mode Load has a table of its own).
    void openFromSums(const localsql::GroupSums &sums, const QStringList &devices,
                      DisplayMode mode);
    QLocale locale_;
    Aggregation aggregation_;
    std::optional<localsql::GroupSums> sums_;
    QString sumsPath_;
    // The table whose fields were last found to read as their columns require.
    std::optional<kp::FileIdentity> checked_;
    bool fieldCheck_ = true;
    bool usedOnePass_ = false;
    localsql::Query rowCount_;
    localsql::Query chart_;
    localsql::Query grid_;
    TotalsView totals_{QStringLiteral("Входящих:"), QStringLiteral("0"), QStringLiteral("0"), true};
    QList<GridColumn> columns_;
    QStringList devices_;
    DisplayMode mode_ = DisplayMode::InOut;
    QMap<std::int32_t, kp::config::InputRoles> roles_;
    QMap<std::int32_t, int> seats_;
    QMap<std::int32_t, std::vector<LoadStep>> loads_;
    double periodStart_ = 0;
    double periodEnd_ = 0;
    double intervalDays_ = 1.0 / 24;

    // Computes the loads and writes the load table for the devices.
    void writeLoadTable(const QString &resultPath, const QStringList &devices);
};

} // namespace kp::results
