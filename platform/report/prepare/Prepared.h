// A prepared report: pages of plain positioned primitives, in millimetres from the paper's
// top-left corner. The preview, the printer and every export read only this; a prepared report
// can be saved to a file of ours and opened again.
#pragma once

#include "platform/core/FileIo.h"
#include "platform/report/model/Report.h"

#include <QDataStream>
#include <QIODevice>
#include <QImage>
#include <QList>
#include <QPicture>
#include <QRectF>
#include <QString>
#include <QVariant>

namespace kp::report {

// What a chart shows, kept beside its picture so that exports can build charts of their own.
struct ChartSeriesData {
    QString title;
    QColor color;
    bool valueMarks = true;
    bool gradient = true;
    QList<double> x; // day numbers
    QList<double> y;
    bool operator==(const ChartSeriesData &) const = default;
};

struct ChartData {
    enum class Kind { Bar };
    Kind kind = Kind::Bar;
    ChartArrangement arrangement = ChartArrangement::SideBySide;
    QColor background = Qt::white;
    bool frame = false;
    QList<ChartSeriesData> series;
    bool operator==(const ChartData &) const = default;
};

struct Primitive {
    enum class Kind { Text, Line, Rectangle, Picture, Chart };
    Kind kind = Kind::Text;
    QRectF rect;    // mm on the paper; a line runs from topLeft to bottomRight
    QString object; // the template object it came from

    // Text.
    QString text;
    // What the text stands for, so that exports write the value rather than read the text back:
    // a number (qlonglong or double), a moment (QDateTime) or a text (QString). Invalid when the
    // text is a free text (a title, a caption with words around its expression) or the page was
    // prepared before values were kept.
    QVariant value;
    Font font;
    HAlign align = HAlign::Left;
    bool wrap = true;
    // Line, rectangle, text frame.
    QColor color = Qt::black;
    QColor fill;         // invalid: none
    double penWidth = 0; // mm; 0 for text: no frame
    // Picture.
    QImage image;
    // Chart: the picture is drawn in a box of chart.rect's size at 96 units an inch.
    QPicture picture;
    ChartData chart;
    // Table cells carry their place, so that exports can rebuild the table: the row counts the
    // dataset's rows from 1 (0 is the caption row), the column counts the table's columns.
    int tableRow = -1, tableColumn = -1;
    // From a page header or footer: the same (but for its page number) on every page.
    bool repeated = false;
};

struct PreparedPage {
    double width = 210, height = 297; // mm
    bool landscape = false;
    QList<Primitive> primitives;
};

struct PreparedReport {
    QString title;
    QList<PreparedPage> pages;
};

// The units of a chart picture: 96 an inch.
constexpr double kChartUnitsPerMm = 96.0 / 25.4;

// The prepared report file of ours. Throws ReportError.
void savePrepared(const PreparedReport &report, QIODevice &device);
PreparedReport loadPrepared(QIODevice &device, const QString &file = QString());
// The same as files, through `io`: saved whole or not at all (the old file stays), read whole.
// Throws ReportError naming the file and the step that failed.
void savePreparedFile(const PreparedReport &report, const QString &path,
                      FileIo &io = FileIo::system());
PreparedReport loadPreparedFile(const QString &path, FileIo &io = FileIo::system());

} // namespace kp::report
