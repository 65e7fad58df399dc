/*
 * Builds the report designs the program carries in code, and recognises scripts that do nothing.
 * builtInDesign gives one landscape A4 page whose title band holds the result chart. shippedDesign
 * starts from that design, adds the header texts and a footer to its page, then appends a grid
 * page and a quality-notes page. All positions are millimetres within the band.
 */
#include "Report.h"

#include <QRegularExpression>

namespace kp::report {

// Blank text counts as empty, and so does a bare begin/end. with any whitespace in any case. For
// example, the default "begin\n\nend." is empty.
bool isEmptyScript(const QString &script) {
    static const QRegularExpression empty(QStringLiteral("^\\s*begin\\s*end\\.\\s*$"),
                                          QRegularExpression::CaseInsensitiveOption);
    return script.trimmed().isEmpty() || empty.match(script).hasMatch();
}

namespace {

// Paper is given as placed: 297 wide by 210 high. With the 10 mm margins that leaves 277 mm of
// printable width, which the full-width texts and tables here use.
Page landscapeA4(const QString &name) {
    Page p;
    p.name = name;
    p.paperWidth = 297;
    p.paperHeight = 210;
    p.landscape = true;
    return p;
}

ReportObject text(const QString &name, double left, double top, double width, double height,
                  const QString &content, double size = 10, bool bold = false,
                  HAlign align = HAlign::Left) {
    ReportObject o;
    o.kind = ObjectKind::Text;
    o.name = name;
    o.left = left;
    o.top = top;
    o.width = width;
    o.height = height;
    o.text = content;
    o.font.pointSize = size;
    o.font.bold = bold;
    o.align = align;
    return o;
}

// The result chart: "INKolvo" and "OUTKolvo" of DatasetChart over its DateTime, side by side.
ReportObject resultChart() {
    // The outgoing series copies the incoming one, so both share the dataset and the x field; only
    // the title, the y field and the colour differ.
    ReportObject c;
    c.kind = ObjectKind::Chart;
    c.name = QStringLiteral("Chart1");
    c.left = 18;
    c.top = 59;
    c.width = 245;
    c.height = 107;
    c.elevation = 345;
    c.fill = Qt::white;
    c.frame = false;
    c.arrangement = ChartArrangement::SideBySide;
    ChartSeriesDef in;
    in.title = QStringLiteral("Входящие");
    in.dataset = QStringLiteral("DatasetChart");
    in.xField = QStringLiteral("DateTime");
    in.yField = QStringLiteral("INKolvo");
    in.color = QColor(255, 0, 0);
    ChartSeriesDef out = in;
    out.title = QStringLiteral("Выходящие");
    out.yField = QStringLiteral("OUTKolvo");
    out.color = QColor(0, 0, 255);
    c.series = {in, out};
    return c;
}

Band band(BandKind kind, const QString &name, double height) {
    Band b;
    b.kind = kind;
    b.name = name;
    b.height = height;
    return b;
}

// The object is named "PageNumber" plus the band name's last character, so "PageFooter2" gives
// "PageNumber2" and each page's number object has its own name.
Band pageFooter(const QString &name) {
    Band f = band(BandKind::PageFooter, name, 8);
    f.objects << text(QStringLiteral("PageNumber") + name.right(1), 0, 2, 277, 5,
                      QStringLiteral("Страница [Page#] из [TotalPages#]"), 9, false, HAlign::Right);
    return f;
}

} // namespace

// The title band is 170 mm high, within the 190 mm of printable height (210 − 10 − 10).
Report builtInDesign() {
    Report r;
    r.datasets = {QStringLiteral("DatasetChart"), QStringLiteral("DatasetGrid")};
    Page p = landscapeA4(QStringLiteral("Page1"));
    Band title = band(BandKind::ReportTitle, QStringLiteral("ReportTitle1"), 170);
    title.objects << resultChart();
    p.bands << title;
    r.pages << p;
    return r;
}

Report shippedDesign() {
    Report r = builtInDesign();
    // first, title and chart refer into the lists. The chart's series are edited before the
    // prepends below shift title.objects.
    Page &first = r.pages[0];
    Band &title = first.bands[0];
    // The series named as the report command names them for the display mode.
    ReportObject &chart = title.objects[0];
    chart.series[0].title = QStringLiteral("[Variables.\"InTitle\"]");
    chart.series[1].title = QStringLiteral("[Variables.\"OutTitle\"]");
    // Each prepend puts its object at the front, so the final order is Title, Period, Interval,
    // Vehicles, Totals, chart. Their tops are 0, 15, 21, 27, 40 and 59; the 12 mm Vehicles text
    // ends at 39.
    title.objects.prepend(text(QStringLiteral("Totals"), 0, 40, 277, 7,
                               QStringLiteral("[Variables.\"Totals\"]"), 11, true));
    ReportObject vehicles = text(QStringLiteral("Vehicles"), 0, 27, 277, 12,
                                 QStringLiteral("Машины: [Variables.\"Vehicles\"]"));
    vehicles.stretch = true; // a long list pushes the totals and the chart down
    title.objects.prepend(vehicles);
    title.objects.prepend(
        text(QStringLiteral("Interval"), 0, 21, 277, 6,
             QStringLiteral("Интервал: [Variables.\"Interval\"]    Режим: [Variables.\"Mode\"]")));
    title.objects.prepend(text(QStringLiteral("Period"), 0, 15, 277, 6,
                               QStringLiteral("Период: [Variables.\"Period\"]")));
    title.objects.prepend(text(QStringLiteral("Title"), 0, 0, 277, 10,
                               QStringLiteral("Перевозка пассажиров"), 16, true, HAlign::Center));
    first.bands << pageFooter(QStringLiteral("PageFooter1"));

    Page grid = landscapeA4(QStringLiteral("Page2"));
    // 17 mm holds the table's 10 mm top plus its 7 mm height.
    Band head = band(BandKind::ReportTitle, QStringLiteral("ReportTitle2"), 17);
    head.objects << text(QStringLiteral("GridTitle"), 0, 0, 277, 8,
                         QStringLiteral("Пассажиры по интервалам"), 12, true);
    ReportObject table;
    table.kind = ObjectKind::DataTable;
    table.name = QStringLiteral("GridTable");
    table.dataset = QStringLiteral("DatasetGrid");
    table.left = 0;
    table.top = 10;
    table.width = 277;
    table.height = 7;
    table.font.pointSize = 8;
    table.frame = true;
    // Every column as wide as its caption (on up to two lines) and its values need.
    table.firstColumnWidth = 0;
    table.columnWidth = 0;
    table.rowHeight = 5;
    // The first column stands on every page the table continues to on the right.
    table.repeatColumns = 1;
    head.objects << table;
    grid.bands << head << pageFooter(QStringLiteral("PageFooter2"));
    r.pages << grid;

    // The data checks' notes of the run, failures first; the page is left out without notes.
    r.datasets << QStringLiteral("DatasetQuality");
    Page quality = landscapeA4(QStringLiteral("Page3"));
    // The page is left out when DatasetQuality has no rows.
    quality.onlyWithRowsOf = QStringLiteral("DatasetQuality");
    Band notesHead = band(BandKind::ReportTitle, QStringLiteral("ReportTitle3"), 17);
    notesHead.objects << text(QStringLiteral("QualityTitle"), 0, 0, 277, 8,
                              QStringLiteral("Проверка данных"), 12, true);
    // The notes table copies the grid table, so it keeps its font, frame and 5 mm rows. Its
    // explicit widths add up to 45 + 30 + 35 + 27 + 140 = 277 mm, the printable width.
    ReportObject notes = table;
    notes.name = QStringLiteral("QualityTable");
    notes.dataset = QStringLiteral("DatasetQuality");
    // No column is repeated on the pages that continue to the right.
    notes.repeatColumns = 0;
    // The texts wrap, and a row grows to hold its longest one.
    notes.columns = {{QStringLiteral("Vehicle"), 45, true},
                     {QStringLiteral("Input"), 30, true},
                     {QStringLiteral("Kind"), 35, true},
                     {QStringLiteral("Moment"), 27, true},
                     {QStringLiteral("Detail"), 140, true}};
    notesHead.objects << notes;
    quality.bands << notesHead << pageFooter(QStringLiteral("PageFooter3"));
    r.pages << quality;
    return r;
}

} // namespace kp::report
