// Excel 2003 XML spreadsheet: one worksheet with the pages one under the other on the report's
// grid, a page break after each page; cells keep their fills, frames and fonts, numbers and dates
// keep their types, empty rows keep their height, and page headers and footers stay where they
// were. The format holds no drawings, so each chart's series go to a worksheet of their own.
// In the data mode each table of the report is a worksheet of its own instead (header frozen
// and filtered), continued on further worksheets past the format's 256 columns.
#include "DataSheets.h"
#include "Export.h"
#include "Layout.h"
#include "Spool.h"

#include "platform/core/DateTime.h"

#include <QDateTime>
#include <QHash>

namespace kp::report {

namespace {

// Millimetres to points at 72 per inch: 25.4 mm gives "72.00".
QString pt(double mm) { return QString::number(mm * 72.0 / 25.4, 'f', 2); }

// The C locale always writes a dot as the decimal point; 'g' with 15 digits keeps the value's
// significant digits without a fixed count of decimals.
QString number(double v) { return QLocale::c().toString(v, 'g', 15); }

// The number is the day serial a cell value holds, turned into the ISO form with milliseconds that
// the Data element of type DateTime takes.
QString isoDate(double day) {
    return kp::serialToDateTime(day).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Gives each distinct style body one id and keeps the Style elements in first-use order. Every id
// must be asked for before xml() is written into the file. That is why the rows are built first
// and the Styles element is placed ahead of them only afterwards.
class Styles {
public:
    // Builds the body from alignment, borders, font, fill and number format, then lets of() share
    // an id among identical bodies. Wrapped text aligns to the top, other text is centred
    // vertically. Any positive pen width gives the same thin frame on all four sides.
    QString id(const Primitive &p, CellValue::Type type) {
        const QString align = p.align == HAlign::Right    ? QStringLiteral("Right")
                              : p.align == HAlign::Center ? QStringLiteral("Center")
                                                          : QStringLiteral("Left");
        QString s = QStringLiteral("<Alignment ss:Horizontal=\"%1\" ss:Vertical=\"%2\"%3/>")
                        .arg(align, p.wrap ? QStringLiteral("Top") : QStringLiteral("Center"),
                             p.wrap ? QStringLiteral(" ss:WrapText=\"1\"") : QString());
        if (p.penWidth > 0) {
            s += QStringLiteral("<Borders>");
            for (const char *side : {"Left", "Top", "Right", "Bottom"})
                s += QStringLiteral("<Border ss:Position=\"%1\" ss:LineStyle=\"Continuous\" "
                                    "ss:Weight=\"1\"/>")
                         .arg(QLatin1String(side));
            s += QStringLiteral("</Borders>");
        }
        s +=
            QStringLiteral("<Font ss:FontName=\"%1\" ss:Size=\"%2\" ss:Color=\"%3\"%4%5/>")
                .arg(xmlEscaped(p.font.family), QString::number(p.font.pointSize),
                     colorName(p.color), p.font.bold ? QStringLiteral(" ss:Bold=\"1\"") : QString(),
                     p.font.italic ? QStringLiteral(" ss:Italic=\"1\"") : QString());
        // A cell without a fill is white on paper; LibreOffice would otherwise carry the
        // fill of another style (the caption row's grey) over to it.
        s += QStringLiteral("<Interior ss:Color=\"%1\" ss:Pattern=\"Solid\"/>")
                 .arg(colorName(p.fill.isValid() ? p.fill : QColor(Qt::white)).toUpper());
        // Every style names its number format: a reader that is not told one may carry over
        // the date format of another cell in the row.
        if (type == CellValue::Type::Number || type == CellValue::Type::Text ||
            type == CellValue::Type::Empty)
            s += QStringLiteral("<NumberFormat ss:Format=\"General\"/>");
        // A Date cell shows the short date; a DateTime cell shows date and seconds. Both hold the
        // same serial number.
        if (type == CellValue::Type::Date)
            s += QStringLiteral("<NumberFormat ss:Format=\"Short Date\"/>");
        if (type == CellValue::Type::DateTime)
            s += QStringLiteral("<NumberFormat ss:Format=\"dd/mm/yyyy\\ h:mm:ss\"/>");
        return of(s);
    }
    // Ids count up from the number of bodies already known. The first body gets "s1" and the next
    // new one "s2", and asking again for the first returns "s1" with nothing added to the XML.
    QString of(const QString &body) {
        auto it = ids_.constFind(body);
        if (it != ids_.constEnd()) return *it;
        const QString id = QStringLiteral("s%1").arg(ids_.size() + 1);
        ids_.insert(body, id);
        xml_ += QStringLiteral("<Style ss:ID=\"%1\">%2</Style>\n").arg(id, body);
        return id;
    }
    const QString &xml() const { return xml_; }

private:
    QHash<QString, QString> ids_;
    QString xml_;
};

// An Empty value gives no Data element, so its cell is written empty but keeps its style. Text is
// escaped first and its newlines then written as the &#10; reference, so they stay line breaks
// inside the cell.
QString data(const CellValue &v) {
    switch (v.type) {
    case CellValue::Type::Number:
        return QStringLiteral("<Data ss:Type=\"Number\">%1</Data>").arg(number(v.number));
    case CellValue::Type::Date:
    case CellValue::Type::DateTime:
        return QStringLiteral("<Data ss:Type=\"DateTime\">%1</Data>").arg(isoDate(v.number));
    case CellValue::Type::Text:
        return QStringLiteral("<Data ss:Type=\"String\">%1</Data>")
            .arg(xmlEscaped(v.text).replace(u'\n', QStringLiteral("&#10;")));
    case CellValue::Type::Empty:
        break;
    }
    return QString();
}

// The export settings' title and author win when set. Otherwise the report's title and the program
// name are used, and Created is the current time in UTC.
QString workbookHead(const PreparedReport &report, const ExportSettings &settings) {
    const QString created = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QString title = settings.title.isEmpty() ? report.title : settings.title;
    const QString author = settings.author.isEmpty() ? programName() : settings.author;
    QString out = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
        "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
        "xmlns:x=\"urn:schemas-microsoft-com:office:excel\" "
        "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n");
    out += QStringLiteral("<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">"
                          "<Title>%1</Title><Author>%2</Author><LastAuthor>%2</LastAuthor>"
                          "<Created>%3</Created><Company>%4</Company></DocumentProperties>\n")
               .arg(xmlEscaped(title), xmlEscaped(author), created, xmlEscaped(programName()));
    return out;
}

// The Default style comes first, then every style asked for so far, so this must run after the
// body is complete.
QString stylesXml(const Styles &styles) {
    return QStringLiteral("<Styles>\n<Style ss:ID=\"Default\" ss:Name=\"Normal\">"
                          "<Font ss:FontName=\"Arial\" ss:Size=\"10\"/></Style>\n") +
           styles.xml() + QStringLiteral("</Styles>\n");
}

// The data mode: each sheet a worksheet, a table's header row bold on grey, frozen and
// filtered.
void writeDataWorkbook(const PreparedReport &report, QIODevice &device,
                       const ExportSettings &settings) {
    // These three fixed styles get ids before any sheet is written; the whole body is kept in a
    // string so the Styles element can still be put before it.
    Styles styles;
    const QString head = styles.of(
        QStringLiteral("<Alignment ss:Vertical=\"Top\" ss:WrapText=\"1\"/><Font ss:Bold=\"1\"/>"
                       "<Interior ss:Color=\"#E6E6E6\" ss:Pattern=\"Solid\"/>"));
    const QString dateStyle =
        styles.of(QStringLiteral("<NumberFormat ss:Format=\"dd/mm/yyyy\\ h:mm\"/>"));
    const QString titleStyle = styles.of(QStringLiteral("<Font ss:Bold=\"1\" ss:Size=\"12\"/>"));
    // 256 is the format's column limit; dataSheets repeats the first column on each further sheet.
    const QList<Sheet> sheets = dataSheets(report, 256);
    QString body;
    for (int si = 0; si < sheets.size(); ++si) {
        const Sheet &sh = sheets[si];
        // At least one column, so ExpandedColumnCount is never 0 even for a sheet without rows.
        int columns = 1;
        for (const auto &row : sh.rows)
            columns = std::max(columns, int(row.size()));
        body += QStringLiteral("<Worksheet ss:Name=\"%1\">\n<Table ss:ExpandedColumnCount=\"%2\" "
                               "ss:ExpandedRowCount=\"%3\" x:FullColumns=\"1\" x:FullRows=\"1\">\n")
                    .arg(xmlEscaped(sh.name))
                    .arg(columns)
                    .arg(std::max<qsizetype>(1, sh.rows.size()));
        // Widths are kept in characters and written at 5.6 points each: 8 characters give "44.8".
        for (int c = 0; c < sh.widths.size(); ++c)
            body +=
                QStringLiteral("<Column ss:Index=\"%1\" ss:AutoFitWidth=\"0\" ss:Width=\"%2\"/>\n")
                    .arg(c + 1)
                    .arg(QString::number(sh.widths[c] * 5.6, 'f', 1));
        for (int r = 0; r < sh.rows.size(); ++r) {
            body += QStringLiteral("<Row>");
            for (const CellValue &v : sh.rows[r]) {
                // The table header wins first, then date cells, then the first row of the title
                // sheet; any other cell is written with no style.
                const bool header = sh.table && r == 0;
                const QString style =
                    header ? head
                    : v.type == CellValue::Type::DateTime || v.type == CellValue::Type::Date
                        ? dateStyle
                    : !sh.table && r == 0 ? titleStyle
                                          : QString();
                body += style.isEmpty() ? QStringLiteral("<Cell>")
                                        : QStringLiteral("<Cell ss:StyleID=\"%1\">").arg(style);
                body += data(v) + QStringLiteral("</Cell>");
            }
            body += QStringLiteral("</Row>\n");
        }
        body += QStringLiteral("</Table>\n");
        // Only table sheets freeze their first row and get a filter over rows 1 to the last and
        // columns 1 to the widest row.
        if (sh.table) {
            body += QStringLiteral(
                "<WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\"><FreezePanes/>"
                "<FrozenNoSplit/><SplitHorizontal>1</SplitHorizontal>"
                "<TopRowBottomPane>1</TopRowBottomPane><ActivePane>2</ActivePane>"
                "</WorksheetOptions>\n");
            body += QStringLiteral("<AutoFilter x:Range=\"R1C1:R%1C%2\" "
                                   "xmlns=\"urn:schemas-microsoft-com:office:excel\"/>\n")
                        .arg(std::max<qsizetype>(1, sh.rows.size()))
                        .arg(columns);
        }
        body += QStringLiteral("</Worksheet>\n");
        // Progress is reported per worksheet, counted out of all sheets.
        pageDone(settings, si + 1, int(sheets.size()));
    }
    // A report with neither tables nor texts still gets one empty worksheet.
    if (sheets.isEmpty())
        body = QStringLiteral("<Worksheet ss:Name=\"Отчет\"><Table/></Worksheet>\n");
    const QString out =
        workbookHead(report, settings) + stylesXml(styles) + body + QStringLiteral("</Workbook>\n");
    writeAll(device, out.toUtf8(), QStringLiteral("Excel XML"));
}

} // namespace

void exportExcelXml(const PreparedReport &report, QIODevice &device,
                    const ExportSettings &settings) {
    // The data mode writes its own workbook and leaves the grid below unused.
    if (settings.sheetMode == SheetMode::Data) return writeDataWorkbook(report, device, settings);
    const Grid g = layoutGrid(report);
    Styles styles;
    // Rows are spooled apart because styles.id assigns style ids while they are written, and the
    // Styles element must precede them.
    Spool rows(QStringLiteral("Excel XML")); // the styles it uses come first in the file
    int ti = 0;
    // pageFirstRow holds one entry more than there are pages, the last being the row after the
    // final page. With {0, 40, 80} there are two pages, rows 0–39 and 40–79.
    const int pages = int(g.pageFirstRow.size()) - 1;
    for (int page = 0; page < pages; ++page) {
        for (int r = g.pageFirstRow[page]; r < g.pageFirstRow[page + 1]; ++r) {
            // Every grid row is written with a fixed height and a 1-based index, even with no
            // cells, so empty rows keep their height.
            rows += QStringLiteral("<Row ss:Index=\"%1\" ss:AutoFitHeight=\"0\" ss:Height=\"%2\">")
                        .arg(r + 1)
                        .arg(pt(g.rowHeights[r]));
            // ti moves once over g.texts across all rows and takes those whose row is the current
            // one, which needs g.texts ordered by row.
            for (; ti < g.texts.size() && g.texts[ti].row == r; ++ti) {
                const GridCell &c = g.texts[ti];
                const CellValue v = cellValue(c);
                rows += QStringLiteral("<Cell ss:Index=\"%1\" ss:StyleID=\"%2\"")
                            .arg(c.column + 1)
                            .arg(styles.id(*c.primitive, v.type));
                // Merges count the extra columns or rows: a span of 3 writes MergeAcross="2".
                if (c.columnSpan > 1)
                    rows += QStringLiteral(" ss:MergeAcross=\"%1\"").arg(c.columnSpan - 1);
                if (c.rowSpan > 1)
                    rows += QStringLiteral(" ss:MergeDown=\"%1\"").arg(c.rowSpan - 1);
                rows += u'>' + data(v) + QStringLiteral("</Cell>");
            }
            rows += QStringLiteral("</Row>\n");
        }
        pageDone(settings, page + 1, pages);
    }
    QString columns;
    for (int c = 0; c < g.columnCount(); ++c)
        columns +=
            QStringLiteral("<Column ss:Index=\"%1\" ss:AutoFitWidth=\"0\" ss:Width=\"%2\"/>\n")
                .arg(c + 1)
                .arg(pt(g.columnWidth(c)));
    QString breaks;
    // The first page needs no break. The number written is the 0-based first row of a page, which
    // equals the 1-based number of the previous page's last row: a page starting at index 40
    // writes 40.
    for (int page = 1; page < pages; ++page)
        breaks += QStringLiteral("<RowBreak><Row>%1</Row></RowBreak>").arg(g.pageFirstRow[page]);

    // The first page alone decides the orientation; an empty report prints in portrait.
    const bool landscape =
        !report.pages.isEmpty() && report.pages[0].width > report.pages[0].height;
    // The styles of the chart sheets are known before the styles are written.
    const QString head = styles.of(QStringLiteral("<Font ss:Bold=\"1\"/>"));
    const QString dateStyle =
        styles.of(QStringLiteral("<NumberFormat ss:Format=\"dd/mm/yyyy\\ h:mm:ss\"/>"));
    // The device spool gets the head and styles first, then the columns and the rows spooled
    // earlier.
    Spool sheets(device, QStringLiteral("Excel XML"));
    sheets += workbookHead(report, settings);
    sheets += stylesXml(styles);
    // Both counts are at least 1 so an empty grid still gives a valid table size.
    sheets += QStringLiteral("<Worksheet ss:Name=\"Отчет\">\n<Table ss:ExpandedColumnCount=\"%1\" "
                             "ss:ExpandedRowCount=\"%2\" x:FullColumns=\"1\" x:FullRows=\"1\">\n")
                  .arg(std::max(1, g.columnCount()))
                  .arg(std::max(1, g.rowCount()));
    sheets += columns;
    sheets += rows;
    sheets += QStringLiteral("</Table>\n");
    sheets += QStringLiteral("<WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\">"
                             "<PageSetup><Layout x:Orientation=\"%1\"/><Header x:Margin=\"0\"/>"
                             "<Footer x:Margin=\"0\"/><PageMargins x:Bottom=\"0.2\" "
                             "x:Left=\"0.2\" x:Right=\"0.2\" x:Top=\"0.2\"/></PageSetup>"
                             "</WorksheetOptions>\n")
                  .arg(landscape ? QStringLiteral("Landscape") : QStringLiteral("Portrait"));
    if (!breaks.isEmpty())
        sheets += QStringLiteral("<PageBreaks xmlns=\"urn:schemas-microsoft-com:office:excel\">"
                                 "<RowBreaks>%1</RowBreaks></PageBreaks>\n")
                      .arg(breaks);
    sheets += QStringLiteral("</Worksheet>\n");

    // The series of each chart, the dates in the first column.
    int chartNo = 0;
    // Only charts with series get a worksheet, so the numbers in their names run without gaps over
    // those. The dates come from the first series' x. A series with fewer y values than that
    // writes 0 for the missing ones, since QList::value returns a default.
    for (const GridCell &c : g.pictures) {
        const Primitive &p = *c.primitive;
        if (p.kind != Primitive::Kind::Chart || p.chart.series.isEmpty()) continue;
        ++chartNo;
        sheets += QStringLiteral("<Worksheet ss:Name=\"Диаграмма %1\">\n<Table>\n"
                                 "<Column ss:Width=\"110\"/>\n<Row><Cell ss:StyleID=\"%2\">"
                                 "<Data ss:Type=\"String\">Время</Data></Cell>")
                      .arg(chartNo)
                      .arg(head);
        for (const ChartSeriesData &s : p.chart.series)
            sheets += QStringLiteral("<Cell ss:StyleID=\"%1\"><Data ss:Type=\"String\">%2</Data>"
                                     "</Cell>")
                          .arg(head, xmlEscaped(s.title));
        sheets += QStringLiteral("</Row>\n");
        const auto &x = p.chart.series[0].x;
        for (int i = 0; i < x.size(); ++i) {
            sheets += QStringLiteral("<Row><Cell ss:StyleID=\"%1\"><Data ss:Type=\"DateTime\">%2"
                                     "</Data></Cell>")
                          .arg(dateStyle, isoDate(x[i]));
            for (const ChartSeriesData &s : p.chart.series)
                sheets += QStringLiteral("<Cell><Data ss:Type=\"Number\">%1</Data></Cell>")
                              .arg(number(s.y.value(i)));
            sheets += QStringLiteral("</Row>\n");
        }
        sheets += QStringLiteral("</Table>\n</Worksheet>\n");
    }
    sheets += QStringLiteral("</Workbook>\n");
    // Nothing reaches the device before this final flush of what is still spooled.
    sheets.flush();
}

} // namespace kp::report
