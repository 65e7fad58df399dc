// The report model: a report holds pages, a page holds bands, a band holds objects. Lengths are
// millimetres, positions are relative to the band (bands) or to the printable area (pages).
// Plain values, copied freely; the template file reads and writes exactly this.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

namespace kp::report {

enum class BandKind {
    ReportTitle,  // once, at the top of the first page of its template page
    PageHeader,   // at the top of every page
    ColumnHeader, // above the data band's rows, on every page they reach
    MasterData,   // once per row of its dataset
    PageFooter,   // at the bottom of every page
    ReportSummary // once, after the last row
};

enum class ObjectKind { Text, Picture, Line, Rectangle, Chart, DataTable };

enum class HAlign { Left, Center, Right };

struct Font {
    QString family = QStringLiteral("Arial");
    double pointSize = 10;
    bool bold = false;
    bool italic = false;
    bool operator==(const Font &) const = default;
};

// One series of a chart object: the values of a field over another field, read from a dataset.
struct ChartSeriesDef {
    QString title;
    QString dataset;
    QString xField; // taken as dates (day numbers)
    QString yField;
    QColor color;
    bool valueMarks = true;
    bool gradient = true;
    bool operator==(const ChartSeriesDef &) const = default;
};

enum class ChartArrangement { SideBySide, Stacked };

// One column of a data table; an empty list in the table means every field that has a caption.
// A width of 0 takes the width from the content: the widest of the caption (on at most two
// lines) and the values at the table's font, within kAutoColumnMin and kAutoColumnMax.
// A wrapping column breaks long texts into lines and its row grows to hold them; in any other
// column a text too long for it ends in "…", and a number widens its column rather than lose
// a digit.
struct TableColumnDef {
    QString field;
    double width = 20;
    bool wrap = false;
    bool operator==(const TableColumnDef &) const = default;
};

// The bounds of a column that takes its width from the content, mm.
constexpr double kAutoColumnMin = 10;
constexpr double kAutoColumnMax = 60;

struct ReportObject {
    ObjectKind kind = ObjectKind::Text;
    QString name;
    double left = 0, top = 0, width = 0, height = 0;

    // Text: literal text with [expressions]; format applies to each expression's value.
    QString text;
    QString format; // "", "number:N" (N decimals), "datetime:PATTERN"
    Font font;
    HAlign align = HAlign::Left;
    QColor color = Qt::black;
    bool frame = false;
    bool stretch = false; // grows to hold its whole text, pushing what stands below it down

    // Line and rectangle (a line runs from the top-left to the bottom-right corner).
    double penWidth = 0.2; // mm
    QColor fill;           // invalid: no fill; also a chart's background

    // Picture: the image itself, kept in the template as PNG.
    QImage picture;

    // Chart.
    QList<ChartSeriesDef> series;
    ChartArrangement arrangement = ChartArrangement::SideBySide;
    double elevation = 0; // degrees of the chart's 3D view; kept, drawn flat

    // Data table: the fields of `dataset` as columns under their captions; the first
    // `repeatColumns` columns stand on every page when the table continues to the right.
    QString dataset;
    QList<TableColumnDef> columns;
    double columnWidth = 22;      // of the columns of an empty list; 0: from the content
    double firstColumnWidth = 35; // of its repeated columns; 0: from the content
    double rowHeight = 5;
    int repeatColumns = 1;

    bool operator==(const ReportObject &) const = default;
};

struct Band {
    BandKind kind = BandKind::MasterData;
    QString name;
    double height = 10;
    QString dataset; // MasterData only
    QList<ReportObject> objects;
    bool operator==(const Band &) const = default;
};

struct Page {
    QString name;
    double paperWidth = 210, paperHeight = 297; // as placed: landscape swaps them
    bool landscape = false;
    double leftMargin = 10, topMargin = 10, rightMargin = 10, bottomMargin = 10;
    // When set, the page is printed only when this dataset has rows (a list of notes that may
    // be empty); when empty, the page is always printed.
    QString onlyWithRowsOf;
    QList<Band> bands;

    double printableWidth() const { return paperWidth - leftMargin - rightMargin; }
    double printableHeight() const { return paperHeight - topMargin - bottomMargin; }
    bool operator==(const Page &) const = default;
};

// The preview's commands a template allows.
enum PreviewCommand : unsigned {
    CmdPrint = 1u << 0,
    CmdOpen = 1u << 1,
    CmdSave = 1u << 2,
    CmdExport = 1u << 3,
    CmdZoom = 1u << 4,
    CmdFind = 1u << 5,
    CmdOutline = 1u << 6,
    CmdPageSetup = 1u << 7,
    CmdTools = 1u << 8,
    CmdEdit = 1u << 9,
    CmdNavigator = 1u << 10,
    CmdQuickExport = 1u << 11,
    CmdAll = (1u << 12) - 1,
};

struct PreviewOptions {
    int zoomPercent = 100;
    bool modal = true;
    bool maximized = true;
    unsigned commands = CmdAll;
    bool operator==(const PreviewOptions &) const = default;
};

struct Report {
    QString version = QStringLiteral("4.7.90"); // stamp of the design that wrote the file
    QStringList datasets;                       // the dataset names the report uses
    QString scriptLanguage = QStringLiteral("PascalScript");
    QString script = QStringLiteral("begin\n\nend.");
    QString printer = QStringLiteral("По умолчанию");
    PreviewOptions preview;
    QList<Page> pages;
    QString fileName; // where it was loaded from; empty for a report made in memory

    bool isEmpty() const { return pages.isEmpty(); }
    bool operator==(const Report &o) const {
        return version == o.version && datasets == o.datasets &&
               scriptLanguage == o.scriptLanguage && script == o.script && printer == o.printer &&
               preview == o.preview && pages == o.pages;
    }
};

// The script text of a report that does nothing: only such a script counts as "no script".
bool isEmptyScript(const QString &script);

// The report design the main window carries: one landscape A4 page with the result chart.
Report builtInDesign();
// Paper, orientation and margins for page setup; applied to every page of the template.
struct PageSettings {
    double paperWidth = 210, paperHeight = 297; // portrait sizes
    bool landscape = false;
    double left = 10, top = 10, right = 10, bottom = 10;
};

// The shipped trans.fr3: the built-in design with a title (period, interval, vehicles), the
// totals, the grid's table on the following pages and "Страница N из M" in the footer.
Report shippedDesign();

} // namespace kp::report
