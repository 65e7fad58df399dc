// The statements the run sends to the local SQL layer: the creation of the result table, the
// highest counter reading of one interval, and the row of one counted interval. Every table is
// named by its full path in single quotes.
#pragma once

#include "config/InputRole.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace kp::calc {

using kp::config::InputRole;
using kp::config::InputRoles;

// CREATE TABLE of result.dbf: the four common columns, then IN<n> and OUT<n> for each device
// number n of the run, in list order.
QString createResultTableSql(const QString &resultPath, const QStringList &devices);

// The highest reading of counter `input` strictly inside (lo, hi), as the field ValueC.
QString intervalMaxSql(const QString &tempPath, int input, const QString &lo, const QString &hi);

// The moment of the last record strictly inside (lo, hi), as the field LastT.
QString lastRecordSql(const QString &tempPath, const QString &lo, const QString &hi);

// The first and the last moment of the exported records, as the fields First and Last (null
// when there is no record).
QString exportSpanSql(const QString &tempPath);

// The row of one interval of one vehicle. For Entering `in` is the count and `out` 0, for
// Leaving `in` is 0 and `out` the negated count, for Carried both halves (out negative).
QString insertRowSql(const QString &resultPath, InputRole role, const QString &device,
                     const QString &dateTime, const QString &dtStr, std::int64_t in,
                     std::int64_t out);

} // namespace kp::calc
