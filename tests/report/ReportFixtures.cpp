/*
 * Builds the inputs of the report tests. writeResultTable fills a result table through the same
 * SQL statement builders the calculation uses. resultData shows such a table in a ResultDisplay
 * and registers it, with fixed title texts and the given check notes, in a DataRegistry kept
 * beside it.
 */
#include "ReportFixtures.h"

#include "calc/Intervals.h"
#include "calc/Statements.h"
#include "platform/localsql/Query.h"
#include "results/ReportData.h"

#include <QFile>
#include <QLocale>

namespace kp::test {

void writeResultTable(const QString &path, const QStringList &devices, int intervals) {
    QFile::remove(path);
    localsql::Query q(calc::createResultTableSql(path, devices));
    q.execSql();
    const QLocale ru(QStringLiteral("ru_RU"));
    const double first = 39952.0; // 19.05.2009
    for (int k = 0; k < intervals; ++k) {
        // One hour is 1/24 of a day in this day count, so interval 3 falls at 39952.125.
        const double day = first + k / 24.0;
        for (int v = 0; v < devices.size(); ++v) {
            // Both counts stay below their moduli, in 0..22 and 0..16. For k = 1 and v = 1, the
            // Entering row gets 10 and the Leaving row gets -6.
            const int in = (k * 7 + v * 3) % 23;
            const int out = (k * 5 + v) % 17;
            q.setSql(calc::insertRowSql(path, calc::InputRole::Entering, devices[v],
                                        calc::dateTimeText(day, ru), calc::displayText(day, ru), in,
                                        0));
            q.execSql();
            q.setSql(calc::insertRowSql(path, calc::InputRole::Leaving, devices[v],
                                        calc::dateTimeText(day, ru), calc::displayText(day, ru), 0,
                                        -out));
            q.execSql();
        }
    }
}

std::unique_ptr<ResultData> resultData(const QString &path, const QStringList &devices,
                                       results::DisplayMode mode,
                                       const QList<calc::CheckNote> &notes) {
    auto d = std::make_unique<ResultData>();
    d->display.show(path, devices, mode);
    results::ReportTitle title;
    title.period = QStringLiteral("19.05.2009 – 20.05.2009");
    title.interval = QStringLiteral("1 час");
    title.vehicles = devices;
    results::registerReportData(d->registry, d->display, title, notes);
    return d;
}

} // namespace kp::test
