// What the table-like exports share: the texts of prepared pages laid on one grid of rows and
// columns taken from the primitives' own edges, the value a cell text stands for (number, date,
// text), text encodings and the checks of progress and cancel.
#pragma once

#include "Export.h"

#include <QByteArray>
#include <QImage>
#include <QLocale>
#include <QString>

namespace kp::report {

// A primitive placed on the grid: it covers rows [row, row + rowSpan) and columns
// [column, column + columnSpan). No two cells cover the same grid square.
struct GridCell {
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    int page = 0;
    const Primitive *primitive = nullptr;
    QString text; // the primitive's text; several texts starting in one square are joined
};

struct Grid {
    QList<double> columnEdges; // mm from the paper's left edge; one more than the columns
    QList<double> rowHeights;  // mm, every page's rows one after another
    QList<double> rowTops;     // mm from the top of the row's page
    QList<int> pageFirstRow;   // first row of each page, and one past the last row at the end
    QList<GridCell> texts;     // text primitives, by row and column
    QList<GridCell> pictures;  // charts and pictures, by row and column, overlapping texts
    int rowCount() const { return int(rowHeights.size()); }
    int columnCount() const { return int(columnEdges.size()) - 1; }
    double columnWidth(int c) const { return columnEdges[c + 1] - columnEdges[c]; }
    // The page a row belongs to.
    int pageOfRow(int row) const;
};

// Lays every page out, one under the other. Gaps between objects stay rows of their own, so
// empty lines of the report stay empty rows.
Grid layoutGrid(const PreparedReport &report);

// The value a cell stands for, as the preparation kept it beside the text: a number, a moment
// or a text. A text prepared without its value (an older prepared file) stays a text: it is
// never read back into a number or a date.
struct CellValue {
    enum class Type { Empty, Text, Number, Date, DateTime };
    Type type = Type::Empty;
    double number = 0; // Number; Date and DateTime: the day number
    QString text;
};
CellValue valueOf(const QVariant &value, const QString &text);
CellValue valueOf(const Primitive &p);
CellValue cellValue(const GridCell &cell);

// Windows-1251 bytes; a character the code page has no place for becomes "?".
QByteArray toCp1251(const QString &text);

// Reports a page done and throws ExportCancelled when the caller asked to stop.
void pageDone(const ExportSettings &settings, int done, int total);

// A failure of a filter: the operator's text names the format and the step.
[[noreturn]] void exportFailed(const QString &format, const QString &step, const QString &why = {});

// Writes bytes to the device, failing with the format's name when the device refuses them.
void writeAll(QIODevice &device, const QByteArray &bytes, const QString &format);

// Text escaped for XML and HTML, without the control characters XML does not allow.
QString xmlEscaped(const QString &text);

// A chart or picture primitive as an SVG drawing (vector) and as a PNG image at `dpi`.
QByteArray pictureSvg(const Primitive &p);
QByteArray picturePng(const Primitive &p, int dpi);
// A page drawn at `dpi` on white, with the image's resolution set.
QImage pageImage(const PreparedPage &page, int dpi, QImage::Format format = QImage::Format_RGB32);

// "#rrggbb"
inline QString colorName(const QColor &c) { return c.name(QColor::HexRgb); }

} // namespace kp::report
