// The report's tables as tables, for the spreadsheets' and CSV's data mode: each data table of
// the prepared pages gathered back into one header row and all its rows in order, with the
// values the preparation kept, and the texts of the report's first pages (title, period,
// totals) as a sheet of their own. Wider tables than a format's columns continue on further
// sheets, the first column repeated on each.
#pragma once

#include "Layout.h"

namespace kp::report {

struct Sheet {
    QString name;                    // at most 31 characters, none of []:*?/\ (spreadsheet rules)
    QList<QList<CellValue>> rows;    // a table's first row is its header
    bool table = false;              // a table: header frozen and filtered; else the title sheet
    QList<double> widths;            // of each column, in characters
    QList<const Primitive *> charts; // the title sheet's charts
};

// The sheets: the title sheet "Отчет" when the report has texts outside its tables, then each
// table (named by the text above it, such as "Пассажиры по интервалам" or "Проверка данных").
// `maxColumns` is the most columns a sheet of the format holds (0: no limit).
QList<Sheet> dataSheets(const PreparedReport &report, int maxColumns = 0);

// The main table alone (the first table of the report): what CSV writes. Empty when the report
// has no table.
Sheet mainTable(const PreparedReport &report);

} // namespace kp::report
