// OpenDocument spreadsheet and text through libzip: the pages on the report's grid with fonts,
// frames and fills, typed values, empty rows kept, page headers and footers kept as the rows
// they are; the spreadsheet is one table with a page break before each page, the text a table
// a page. Charts and pictures are SVG drawings inside the file. The "mimetype" entry comes first
// and is stored uncompressed, as readers expect. The spreadsheet's data mode writes each table of
// the report as a table of its own instead, with a filter on its header row, continued on
// further tables past the 1,024 columns older readers hold.
#include "DataSheets.h"
#include "Export.h"
#include "Layout.h"
#include "Spool.h"
#include "Zip.h"

#include "platform/core/DateTime.h"

#include <QDateTime>
#include <QHash>

namespace kp::report {

namespace {

// Namespace declarations and the office version shared by the root elements of content.xml,
// styles.xml and meta.xml; the manifest writes its own single namespace instead.
const char kNamespaces[] =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\""
    " office:version=\"1.2\"";

// A length in millimetres with two decimals, as ODF attributes take it: 5 becomes "5.00mm" and 210
// becomes "210.00mm".
QString mm(double v) { return QString::number(v, 'f', 2) + QStringLiteral("mm"); }

// A day number turned through serialToDateTime into the ISO form that office:date-value takes.
// Plain dates and date-times both come here, so a plain date is also written with a time part.
QString isoDate(double day) {
    return kp::serialToDateTime(day).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Collects the automatic styles while the body is written. Equal definitions share one name, and a
// name is its family's prefix plus a number counted over all families together. If two styles
// already exist, the first column style is therefore "co3", not "co1".
class Styles {
public:
    // Derives a cell style from a primitive. Wrapped text sits at the top and wraps; anything else
    // is centred vertically and never wraps. Any positive pen width gives the same thin black
    // frame on all four sides, and the fill is written only when its colour is valid.
    QString cell(const Primitive &p, CellValue::Type type) {
        QString props =
            QStringLiteral("<style:table-cell-properties fo:padding=\"0.5mm\" "
                           "style:vertical-align=\"%1\" fo:wrap-option=\"%2\"%3%4/>")
                .arg(p.wrap ? QStringLiteral("top") : QStringLiteral("middle"),
                     p.wrap ? QStringLiteral("wrap") : QStringLiteral("no-wrap"),
                     p.penWidth > 0 ? QStringLiteral(" fo:border=\"0.1mm solid #000000\"")
                                    : QString(),
                     p.fill.isValid()
                         ? QStringLiteral(" fo:background-color=\"%1\"").arg(colorName(p.fill))
                         : QString());
        // Right maps to "end" and Center to "center"; every other alignment falls back to "start".
        props += QStringLiteral("<style:paragraph-properties fo:text-align=\"%1\"/>")
                     .arg(p.align == HAlign::Right    ? QStringLiteral("end")
                          : p.align == HAlign::Center ? QStringLiteral("center")
                                                      : QStringLiteral("start"));
        // The family is put in single quotes inside the attribute, so a name with spaces stays one
        // family; it is escaped like any other text.
        props +=
            QStringLiteral("<style:text-properties fo:font-family=\"'%1'\" fo:font-size=\"%2pt\" "
                           "fo:color=\"%3\"%4%5/>")
                .arg(xmlEscaped(p.font.family), QString::number(p.font.pointSize),
                     colorName(p.color),
                     p.font.bold ? QStringLiteral(" fo:font-weight=\"bold\"") : QString(),
                     p.font.italic ? QStringLiteral(" fo:font-style=\"italic\"") : QString());
        // Only dates and date-times get a data style, N1 and N2, which xml() defines. Numbers and
        // texts get none, so a reader shows numbers in its own default format.
        const QString data = type == CellValue::Type::Date       ? QStringLiteral("N1")
                             : type == CellValue::Type::DateTime ? QStringLiteral("N2")
                                                                 : QString();
        // The data-style attribute is part of the style's key, so equal cell properties with and
        // without a date format become two different styles.
        return add(QStringLiteral("table-cell"), QStringLiteral("ce"), props,
                   data.isEmpty() ? QString()
                                  : QStringLiteral(" style:data-style-name=\"%1\"").arg(data));
    }
    // One style per distinct formatted width. Widths are rounded to hundredths of a millimetre
    // first, so 20.001 and 20.004 share "20.00mm".
    QString column(double width) {
        return add(QStringLiteral("table-column"), QStringLiteral("co"),
                   QStringLiteral("<style:table-column-properties style:column-width=\"%1\"/>")
                       .arg(mm(width)));
    }
    // Optimal height is switched off so the reader keeps the report's row heights instead of
    // growing rows to fit their text. The break before the row starts a new printed page at that
    // row.
    QString row(double height, bool pageBreak) {
        return add(QStringLiteral("table-row"), QStringLiteral("ro"),
                   QStringLiteral("<style:table-row-properties style:row-height=\"%1\" "
                                  "style:use-optimal-row-height=\"false\"%2/>")
                       .arg(mm(height),
                            pageBreak ? QStringLiteral(" fo:break-before=\"page\"") : QString()));
    }
    // Tables use the master page "Default", which styles.xml defines with the first page's size
    // and 5 mm margins.
    QString table(double width, bool pageBreak) {
        return add(QStringLiteral("table"), QStringLiteral("ta"),
                   // Collapsed borders: two cells side by side share one line.
                   QStringLiteral("<style:table-properties style:width=\"%1\" table:align=\"left\""
                                  " table:border-model=\"collapsing\"%2/>")
                       .arg(mm(width),
                            pageBreak ? QStringLiteral(" fo:break-before=\"page\"") : QString()),
                   QStringLiteral(" style:master-page-name=\"Default\""));
    }
    // Frames get no stroke and no fill of their own; the SVG they embed draws everything.
    QString graphic() {
        return add(QStringLiteral("graphic"), QStringLiteral("gr"),
                   QStringLiteral("<style:graphic-properties draw:stroke=\"none\" "
                                  "draw:fill=\"none\"/>"));
    }
    // N1 shows day.month.year and N2 adds hours:minutes:seconds. The collected styles come after
    // them. This must be called only once the whole body is built, because xml_ grows with every
    // new style the body asks for.
    QString xml() const {
        return QStringLiteral(
                   "<number:date-style style:name=\"N1\"><number:day number:style=\"long\"/>"
                   "<number:text>.</number:text><number:month number:style=\"long\"/>"
                   "<number:text>.</number:text><number:year number:style=\"long\"/>"
                   "</number:date-style>\n"
                   "<number:date-style style:name=\"N2\"><number:day number:style=\"long\"/>"
                   "<number:text>.</number:text><number:month number:style=\"long\"/>"
                   "<number:text>.</number:text><number:year number:style=\"long\"/>"
                   "<number:text> </number:text><number:hours/><number:text>:</number:text>"
                   "<number:minutes number:style=\"long\"/><number:text>:</number:text>"
                   "<number:seconds number:style=\"long\"/></number:date-style>\n") +
               xml_;
    }

private:
    // Looks a definition up by family, attributes and properties joined together. On the first use
    // it names the style and appends its XML; every later use returns that same name.
    QString add(const QString &family, const QString &prefix, const QString &props,
                const QString &attrs = QString()) {
        const QString key = family + attrs + props;
        auto it = ids_.constFind(key);
        if (it != ids_.constEnd()) return *it;
        // ids_.size() counts the styles of all families, so the numbers are unique across prefixes
        // and never repeat.
        const QString id = prefix + QString::number(ids_.size() + 1);
        ids_.insert(key, id);
        xml_ += QStringLiteral("<style:style style:name=\"%1\" style:family=\"%2\"%3>%4"
                               "</style:style>\n")
                    .arg(id, family, attrs, props);
        return id;
    }
    QHash<QString, QString> ids_;
    QString xml_;
};

// State shared by everything that writes one file: the kind of document, the style registry, and
// the pictures in the order their frames were written. The nth picture is stored as picture n.svg.
struct Document {
    bool spreadsheet = true;
    Styles styles;
    QList<std::pair<QString, QByteArray>> pictures; // name in the archive, SVG
};

// The type and value attributes of a cell. Numbers use the C locale with 15 significant digits, so
// the decimal sign is always "." whatever the system locale: 1234.5 is written "1234.5". An empty
// value gives no attributes at all.
QString cellValueXml(const CellValue &v) {
    switch (v.type) {
    case CellValue::Type::Number:
        return QStringLiteral(" office:value-type=\"float\" office:value=\"%1\"")
            .arg(QLocale::c().toString(v.number, 'g', 15));
    case CellValue::Type::Date:
    case CellValue::Type::DateTime:
        return QStringLiteral(" office:value-type=\"date\" office:date-value=\"%1\"")
            .arg(isoDate(v.number));
    case CellValue::Type::Text:
        return QStringLiteral(" office:value-type=\"string\"");
    case CellValue::Type::Empty:
        break;
    }
    return QString();
}

// Each line of the text becomes one paragraph: "a\nb" gives two. A trailing newline gives an empty
// last paragraph.
QString paragraphs(const QString &text) {
    QString out;
    for (const QString &line : text.split(u'\n'))
        out += QStringLiteral("<text:p>%1</text:p>").arg(xmlEscaped(line));
    return out;
}

// A chart or picture as a drawing, `dx` and `dy` mm from the top-left corner of its cell.
QString frame(Document &doc, const Primitive *picture, double dx, double dy) {
    // Every call adds a new SVG entry to the archive, even when the same primitive was framed
    // before.
    const Primitive &p = *picture;
    // The name is numbered from the count before the append, so the first picture is picture1.svg.
    // The z-index below reads the count after the append and so gets the same number.
    const QString name = QStringLiteral("Pictures/picture%1.svg").arg(doc.pictures.size() + 1);
    doc.pictures.append({name, pictureSvg(p)});
    // In a text document the frame is anchored as a character inside a paragraph, so its offsets
    // are written as zero. In a spreadsheet the frame is placed dx and dy from its cell's corner.
    const QString anchor =
        doc.spreadsheet ? QString() : QStringLiteral(" text:anchor-type=\"as-char\"");
    QString f =
        QStringLiteral("<draw:frame draw:name=\"%1\" draw:style-name=\"%2\"%3 svg:x=\"%4\" "
                       "svg:y=\"%5\" svg:width=\"%6\" svg:height=\"%7\" draw:z-index=\"%8\">"
                       "<draw:image xlink:href=\"%9\" xlink:type=\"simple\" "
                       "xlink:show=\"embed\" xlink:actuate=\"onLoad\"/></draw:frame>")
            .arg(xmlEscaped(p.object), doc.styles.graphic(), anchor,
                 doc.spreadsheet ? mm(dx) : mm(0), doc.spreadsheet ? mm(dy) : mm(0),
                 mm(p.rect.width()), mm(p.rect.height()))
            .arg(doc.pictures.size())
            .arg(name);
    return doc.spreadsheet ? f : QStringLiteral("<text:p>") + f + QStringLiteral("</text:p>");
}

// The offset is the picture's distance from its cell's left column edge and from its row's top.
// With the left edge at 32.5 mm and the column edge at 30 mm, dx is 2.5 mm. The clamp at zero
// keeps a picture that starts slightly before its cell's edge inside the cell.
QString frame(Document &doc, const Grid &g, const GridCell &c) {
    const Primitive &p = *c.primitive;
    return frame(doc, c.primitive, std::max(0.0, p.rect.left() - g.columnEdges[c.column]),
                 std::max(0.0, p.rect.top() - g.rowTops[c.row]));
}

// The rows [first, end) of the grid as table rows.
QString rows(Document &doc, const Grid &g, int first, int end, bool pageBreaks) {
    // The covered flags cover only rows [first, end); the square (r, c) sits at index (r - first)
    // * cc + c.
    const int cc = g.columnCount();
    QList<char> covered((end - first) * cc, 0);
    // The key packs the row into the high 32 bits and the column into the low 32 bits, so every
    // square of the grid gets a distinct key.
    QHash<qint64, const GridCell *> starts, pictures;
    auto key = [](int r, int c) { return (qint64(r) << 32) | quint32(c); };
    for (const GridCell &c : g.texts) {
        // Texts that start outside this range belong to another table or page and are skipped.
        if (c.row < first || c.row >= end) continue;
        starts.insert(key(c.row, c.column), &c);
        // Every square of a span except its top-left one is marked covered; the top-left square
        // holds the cell itself.
        for (int r = 0; r < c.rowSpan; ++r)
            for (int k = 0; k < c.columnSpan; ++k)
                if (r || k) covered[(c.row + r - first) * cc + c.column + k] = 1;
    }
    // A picture whose top-left square lies under another text's span is left out of the table. A
    // picture on the square where a text starts goes into that text's cell.
    for (const GridCell &c : g.pictures)
        if (c.row >= first && c.row < end && !covered[(c.row - first) * cc + c.column])
            pictures.insert(key(c.row, c.column), &c);
    QString out;
    for (int r = first; r < end; ++r) {
        // The start of every page after the first gets a break before it; the trailing entry of
        // pageFirstRow is never reached here, because r stays below end. Only the spreadsheet asks
        // for breaks; the text document breaks between its tables instead.
        const bool pageStart = pageBreaks && r > 0 && g.pageFirstRow.contains(r);
        out += QStringLiteral("<table:table-row table:style-name=\"%1\">")
                   .arg(doc.styles.row(g.rowHeights[r], pageStart));
        for (int c = 0; c < cc; ++c) {
            // Frames are built only for squares that have a picture, because each call to frame
            // adds an archive entry. Covered squares never have one, thanks to the filter above.
            const QString pics = [&] {
                QString s;
                for (auto it = pictures.constFind(key(r, c));
                     it != pictures.constEnd() && it.key() == key(r, c); ++it)
                    s += frame(doc, g, **it);
                return s;
            }();
            // Covered squares must still be written, as covered-table-cell, so that the cells
            // after them keep their column positions.
            if (covered[(r - first) * cc + c]) {
                out += QStringLiteral("<table:covered-table-cell/>");
                continue;
            }
            // A square where no text starts becomes a bare cell, or a cell that holds only its
            // pictures.
            const GridCell *cell = starts.value(key(r, c));
            if (!cell) {
                out += pics.isEmpty() ? QStringLiteral("<table:table-cell/>")
                                      : QStringLiteral("<table:table-cell>") + pics +
                                            QStringLiteral("</table:table-cell>");
                continue;
            }
            // The value decides both the style, which adds a date format for dates, and the value
            // attributes written on the cell.
            const CellValue v = cellValue(*cell);
            out += QStringLiteral("<table:table-cell table:style-name=\"%1\"%2")
                       .arg(doc.styles.cell(*cell->primitive, v.type), cellValueXml(v));
            // Spans are written only when they are larger than one, the default a reader assumes.
            if (cell->columnSpan > 1)
                out += QStringLiteral(" table:number-columns-spanned=\"%1\"").arg(cell->columnSpan);
            if (cell->rowSpan > 1)
                out += QStringLiteral(" table:number-rows-spanned=\"%1\"").arg(cell->rowSpan);
            // The pictures come before the paragraphs inside the cell.
            out += u'>' + pics + (v.text.isEmpty() ? QString() : paragraphs(v.text)) +
                   QStringLiteral("</table:table-cell>");
        }
        out += QStringLiteral("</table:table-row>\n");
    }
    return out;
}

// One column element per grid column; columns of equal width share a style through the registry.
QString columns(Document &doc, const Grid &g) {
    QString out;
    for (int c = 0; c < g.columnCount(); ++c)
        out += QStringLiteral("<table:table-column table:style-name=\"%1\"/>")
                   .arg(doc.styles.column(g.columnWidth(c)));
    return out + u'\n';
}

// A cell address in a table's own name: 'Name'.A1.
QString address(const QString &table, int row, int column) {
    // Converts the column to letters in bijective base 26. Column 0 gives A and 25 gives Z. Column
    // 27 gives 28: remainder 1 prepends "B", then 1 prepends "A", so the result is "AB".
    QString letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    // A quote inside the name is doubled, so a'b becomes 'a''b'. Rows count from 1 in an address:
    // address("Data", 0, 0) gives 'Data'.A1.
    QString quoted = table;
    quoted.replace(u'\'', QStringLiteral("''"));
    return QStringLiteral("'%1'.%2%3").arg(quoted, letters).arg(row + 1);
}

// The data mode's body: the sheets as tables, the title sheet's charts as drawings under its
// lines, a filter on each table's header row.
QString dataBody(Document &doc, const PreparedReport &report, const ExportSettings &settings) {
    // The sheets come back split at 1,024 columns.
    const QList<Sheet> sheets = dataSheets(report, 1024);
    // Three fixed looks: header rows bold, grey and wrapped; data plain and unwrapped; title lines
    // bold at 12 pt. They pass through the same registry, so each gives one cell style for each
    // value type.
    Primitive headStyle;
    headStyle.font.bold = true;
    headStyle.fill = QColor(230, 230, 230);
    headStyle.wrap = true;
    Primitive plain;
    plain.wrap = false;
    Primitive titleStyle = plain;
    titleStyle.font.bold = true;
    titleStyle.font.pointSize = 12;
    QString body, ranges;
    for (int si = 0; si < sheets.size(); ++si) {
        const Sheet &sh = sheets[si];
        // The sheet's name is escaped because it comes from the report.
        body += QStringLiteral("<table:table table:name=\"%1\">").arg(xmlEscaped(sh.name));
        // Every sheet width is multiplied by 2.1 to give the column width in millimetres: 10 gives
        // "21.00mm".
        for (double w : sh.widths)
            body += QStringLiteral("<table:table-column table:style-name=\"%1\"/>")
                        .arg(doc.styles.column(w * 2.1));
        // The widest row, at least 1, sets the last column of the filter range.
        int columns = 1;
        for (int r = 0; r < sh.rows.size(); ++r) {
            columns = std::max(columns, int(sh.rows[r].size()));
            body += QStringLiteral("<table:table-row>");
            for (int c = 0; c < sh.rows[r].size(); ++c) {
                const CellValue &v = sh.rows[r][c];
                // Row 0 is the header on table sheets and the first title line on the other
                // sheets; all later rows are plain.
                const Primitive &style = r == 0 ? (sh.table ? headStyle : titleStyle) : plain;
                QString pics;
                // Charts appear only on the title sheet, all of them inside its first cell.
                if (!sh.table && r == 0 && c == 0) {
                    // The charts stand under the title's lines, one under the other.
                    double top = (sh.rows.size() + 1) * 5.0;
                    for (const Primitive *p : sh.charts) {
                        pics += frame(doc, p, 0, top);
                        top += p->rect.height() + 5;
                    }
                }
                // Data cells have no spans; pictures only ever appear in the title sheet's first
                // cell.
                body += QStringLiteral("<table:table-cell table:style-name=\"%1\"%2>")
                            .arg(doc.styles.cell(style, v.type), cellValueXml(v)) +
                        pics + (v.text.isEmpty() ? QString() : paragraphs(v.text)) +
                        QStringLiteral("</table:table-cell>");
            }
            body += QStringLiteral("</table:table-row>\n");
        }
        body += QStringLiteral("</table:table>\n");
        // Only table sheets with rows get a filter. It runs from A1 to the last row and the widest
        // column: 10 rows and 4 columns give 'Name'.A1:'Name'.D10. The index si keeps each range's
        // name unique.
        if (sh.table && !sh.rows.isEmpty())
            ranges +=
                QStringLiteral("<table:database-range table:name=\"__Anonymous_Sheet_DB__%1\" "
                               "table:target-range-address=\"%2:%3\" "
                               "table:display-filter-buttons=\"true\"/>")
                    .arg(si)
                    .arg(xmlEscaped(address(sh.name, 0, 0)),
                         xmlEscaped(address(sh.name, int(sh.rows.size()) - 1, columns - 1)));
        // In this mode progress is counted in sheets, not in pages.
        pageDone(settings, si + 1, int(sheets.size()));
    }
    // With no sheets at all, one empty table under a fixed name is written, so the spreadsheet
    // still holds a table.
    if (sheets.isEmpty()) body = QStringLiteral("<table:table table:name=\"Отчет\"/>");
    // The ranges stand after all the tables, inside the same spreadsheet element.
    if (!ranges.isEmpty())
        body += QStringLiteral("<table:database-ranges>") + ranges +
                QStringLiteral("</table:database-ranges>");
    return QStringLiteral("<office:spreadsheet>") + body + QStringLiteral("</office:spreadsheet>");
}

void writeOdf(bool spreadsheet, const PreparedReport &report, QIODevice &device,
              const ExportSettings &settings) {
    // The format name goes to the spool and the archive writer, so their failures name ODS or ODT.
    const QString format = spreadsheet ? QStringLiteral("ODS") : QStringLiteral("ODT");
    // The grid is built in every mode; in the data mode only the table width comes from it, and
    // that width is then unused.
    const Grid g = layoutGrid(report);
    Document doc;
    doc.spreadsheet = spreadsheet;
    // Each table is as wide as all the grid's columns together.
    double width = 0;
    for (int c = 0; c < g.columnCount(); ++c)
        width += g.columnWidth(c);
    // pageFirstRow ends with a sentinel one past the last row, so it holds one entry more than
    // there are pages.
    const int pages = int(g.pageFirstRow.size()) - 1;
    // The body goes to a temporary file page by page; the styles it uses are known only after
    // it and stand before it in content.xml.
    Spool body(format);
    // These are filled only in the grid modes; the data mode's body carries its own spreadsheet
    // element.
    QString bodyStart, bodyEnd;
    if (spreadsheet && settings.sheetMode == SheetMode::Data) {
        body += dataBody(doc, report, settings);
    } else if (spreadsheet) {
        // The spreadsheet grid mode writes one table; the rows of every page follow one another,
        // with a break before each page's first row.
        for (int page = 0; page < pages; ++page) {
            body += rows(doc, g, g.pageFirstRow[page], g.pageFirstRow[page + 1], true);
            pageDone(settings, page + 1, pages);
        }
        // The table's opening and its columns are built after the rows. They still stand before
        // the rows in the output, and the styles they add join the registry before xml() is read.
        bodyStart = QStringLiteral("<office:spreadsheet><table:table table:name=\"Отчет\" "
                                   "table:style-name=\"%1\">")
                        .arg(doc.styles.table(width, false)) +
                    columns(doc, g);
        bodyEnd = QStringLiteral("</table:table></office:spreadsheet>");
    } else {
        // The text document gets one table per page. The table style of every page after the first
        // breaks before it, and the columns are repeated on each page.
        bodyStart = QStringLiteral("<office:text>");
        for (int page = 0; page < pages; ++page) {
            body +=
                QStringLiteral("<table:table table:name=\"Страница%1\" table:style-name=\"%2\">")
                    .arg(page + 1)
                    .arg(doc.styles.table(width, page > 0));
            body += columns(doc, g);
            body += rows(doc, g, g.pageFirstRow[page], g.pageFirstRow[page + 1], false);
            body += QStringLiteral("</table:table>\n");
            pageDone(settings, page + 1, pages);
        }
        bodyEnd = QStringLiteral("</office:text>");
    }
    // The styles are read only here, after the whole body has registered every style it uses, yet
    // they are written before the body, as content.xml requires.
    Spool content(format);
    content += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    content += QStringLiteral("<office:document-content%1><office:automatic-styles>\n")
                   .arg(QLatin1String(kNamespaces)) +
               doc.styles.xml() + QStringLiteral("</office:automatic-styles>\n") +
               QStringLiteral("<office:body>") + bodyStart;
    content += body;
    content += bodyEnd + QStringLiteral("</office:body></office:document-content>\n");
    const QByteArray head = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // The page size comes from the first page alone; an empty report gives a default page. A page
    // wider than it is tall counts as landscape, and a square page as portrait.
    const PreparedPage first = report.pages.value(0);
    const QString styles =
        QStringLiteral("<office:document-styles%1><office:automatic-styles>"
                       "<style:page-layout style:name=\"pm1\"><style:page-layout-properties "
                       "fo:page-width=\"%2\" fo:page-height=\"%3\" style:print-orientation=\"%4\" "
                       "fo:margin-top=\"5mm\" fo:margin-bottom=\"5mm\" fo:margin-left=\"5mm\" "
                       "fo:margin-right=\"5mm\"/></style:page-layout></office:automatic-styles>"
                       "<office:master-styles><style:master-page style:name=\"Default\" "
                       "style:page-layout-name=\"pm1\"/></office:master-styles>"
                       "</office:document-styles>\n")
            .arg(QLatin1String(kNamespaces), mm(first.width), mm(first.height),
                 first.width > first.height ? QStringLiteral("landscape")
                                            : QStringLiteral("portrait"));
    // An empty title or author in the settings falls back to the report's title or to the
    // program's name.
    const QString title = settings.title.isEmpty() ? report.title : settings.title;
    const QString author = settings.author.isEmpty() ? programName() : settings.author;
    // The local time in ISO form; it serves as both the creation date and the last change.
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODate);
    const QString meta =
        QStringLiteral("<office:document-meta%1><office:meta><meta:generator>%2</meta:generator>"
                       "<dc:title>%3</dc:title><meta:initial-creator>%4</meta:initial-creator>"
                       "<dc:creator>%4</dc:creator><meta:creation-date>%5</meta:creation-date>"
                       "<dc:date>%5</dc:date></office:meta></office:document-meta>\n")
            .arg(QLatin1String(kNamespaces), xmlEscaped(programName()), xmlEscaped(title),
                 xmlEscaped(author), now);
    // The same media type is written in the mimetype entry and in the manifest's root entry.
    const QString mime = spreadsheet
                             ? QStringLiteral("application/vnd.oasis.opendocument.spreadsheet")
                             : QStringLiteral("application/vnd.oasis.opendocument.text");
    QString manifest =
        QStringLiteral("<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:"
                       "manifest:1.0\" manifest:version=\"1.2\">"
                       "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
                       "manifest:media-type=\"%1\"/>"
                       "<manifest:file-entry manifest:full-path=\"content.xml\" "
                       "manifest:media-type=\"text/xml\"/>"
                       "<manifest:file-entry manifest:full-path=\"styles.xml\" "
                       "manifest:media-type=\"text/xml\"/>"
                       "<manifest:file-entry manifest:full-path=\"meta.xml\" "
                       "manifest:media-type=\"text/xml\"/>")
            .arg(mime);
    // Every embedded SVG is listed in the manifest; a reader skips archive entries that the
    // manifest does not list.
    for (const auto &pic : doc.pictures)
        manifest += QStringLiteral("<manifest:file-entry manifest:full-path=\"%1\" "
                                   "manifest:media-type=\"image/svg+xml\"/>")
                        .arg(pic.first);
    manifest += QStringLiteral("</manifest:manifest>\n");

    // The mimetype entry goes in first and is stored uncompressed, as the third argument asks.
    ZipWriter zip(format);
    zip.add(QStringLiteral("mimetype"), mime.toLatin1(), true);
    // content.xml is taken from the temporary file by its name instead of being passed as bytes.
    zip.addFile(QStringLiteral("content.xml"), content.fileName());
    zip.add(QStringLiteral("styles.xml"), head + styles.toUtf8());
    zip.add(QStringLiteral("meta.xml"), head + meta.toUtf8());
    for (const auto &pic : doc.pictures)
        zip.add(pic.first, pic.second);
    zip.add(QStringLiteral("META-INF/manifest.xml"), head + manifest.toUtf8());
    // Nothing reaches the device until the whole archive is written.
    zip.finishTo(device);
}

} // namespace

// The public entry point for spreadsheets; the choice between grid and data mode is made inside
// writeOdf, from the settings.
void exportOds(const PreparedReport &report, QIODevice &device, const ExportSettings &settings) {
    writeOdf(true, report, device, settings);
}

// The public entry point for text documents: always one table per page, whatever the sheet mode.
void exportOdt(const PreparedReport &report, QIODevice &device, const ExportSettings &settings) {
    writeOdf(false, report, device, settings);
}

} // namespace kp::report
