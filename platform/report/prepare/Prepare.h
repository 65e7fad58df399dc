// Preparation: a report model and its data become pages of positioned primitives. Bands break
// across pages, a data band repeats per row, headers and footers repeat on every page, objects
// that do not fit move to the next page whole. The engine opens no dialog: it answers with
// the errors it met.
#pragma once

#include "platform/report/model/Dataset.h"
#include "platform/report/model/ReportError.h"
#include "platform/report/prepare/Prepared.h"

#include <QDateTime>
#include <QLocale>
#include <QSizeF>
#include <functional>

namespace kp::report {

// Draws a chart into a picture of `size` (units: kChartUnitsPerMm). The chart code is a widget,
// so the application installs it here.
using ChartPainter = std::function<QPicture(const ChartData &data, const QSizeF &size)>;

// No real report comes near this many pages (a year of one-minute intervals fills about
// 13,000 rows of the grid per vehicle, some 300 pages): a template that makes more is broken,
// and its preparation stops with a message before it fills the memory.
constexpr int kMaxPreparedPages = 10000;

struct PrepareOptions {
    ChartPainter chartPainter; // without one a chart is an empty framed box
    QLocale locale = QLocale::system();
    QDateTime printed; // the moment of printing; invalid: now
    int maxPages = kMaxPreparedPages;
};

struct Preparation {
    bool ok = false;
    PreparedReport report;
    QList<ErrorDetails> errors;
    QList<ErrorDetails> warnings;
    // Every error and warning as one text for a message box.
    QString messages() const;
};

// The prepared report's title (a PDF's document title) is the variable "DocumentTitle" where
// the data has one, "Отчет" otherwise.
Preparation prepareReport(const Report &report, const DataRegistry &data,
                          const PrepareOptions &options = PrepareOptions());

// The value of a dataset field as a table shows it: numbers in the locale's form, texts as
// they are, nothing for null.
QString displayText(const QVariant &value, const QLocale &locale);

} // namespace kp::report
