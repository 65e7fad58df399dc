// HTML: one file, each page a table of fixed column widths laid out on the report's grid, left
// aligned, without fills or page background; empty rows keep their height. Charts are SVG
// drawings and pictures PNG images, both inside the file.
#include "Export.h"
#include "Layout.h"
#include "Spool.h"

namespace kp::report {

namespace {

// Lengths go into the styles as millimetres with two decimals: 12.345 becomes "12.35mm" (rounded
// by QString::number).
QString mm(double v) { return QString::number(v, 'f', 2) + QStringLiteral("mm"); }

// The inline style of one text cell. When the text does not wrap, the nowrap and middle alignment
// added here override the stylesheet's pre-wrap and top alignment for table cells.
QString cellStyle(const Primitive &p) {
    QString s = QStringLiteral("font-family:'%1';font-size:%2pt;color:%3;text-align:%4;")
                    .arg(p.font.family, QString::number(p.font.pointSize), colorName(p.color),
                         p.align == HAlign::Right    ? QStringLiteral("right")
                         : p.align == HAlign::Center ? QStringLiteral("center")
                                                     : QStringLiteral("left"));
    if (p.font.bold) s += QStringLiteral("font-weight:bold;");
    if (p.font.italic) s += QStringLiteral("font-style:italic;");
    if (p.penWidth > 0) s += QStringLiteral("border:%1 solid #000000;").arg(mm(p.penWidth));
    if (!p.wrap) s += QStringLiteral("white-space:nowrap;vertical-align:middle;");
    return s;
}

// The span attributes only where a cell covers more than one column or row, so a one-square cell
// gets none.
QString spans(const GridCell &c) {
    QString s;
    if (c.columnSpan > 1) s += QStringLiteral(" colspan=\"%1\"").arg(c.columnSpan);
    if (c.rowSpan > 1) s += QStringLiteral(" rowspan=\"%1\"").arg(c.rowSpan);
    return s;
}

} // namespace

void exportHtml(const PreparedReport &report, QIODevice &device, const ExportSettings &settings) {
    // Columns are shared by every page, so the same colgroup and total width serve each page's
    // table.
    const Grid g = layoutGrid(report);
    const QString title = settings.title.isEmpty() ? report.title : settings.title;
    Spool out(device, QStringLiteral("HTML")); // page by page onto the file
    out +=
        QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"generator\" content=\"%1\">\n<title>%2</title>\n<style>\n"
                       "table.page{border-collapse:collapse;table-layout:fixed;margin:0 0 8mm 0}\n"
                       "table.page td{padding:0 0.8mm;overflow:hidden;vertical-align:top;"
                       "white-space:pre-wrap}\n"
                       "table.page img{display:block}\n</style>\n</head>\n<body>\n")
            .arg(xmlEscaped(programName()), xmlEscaped(title));
    // The table's width is the sum of the column widths, so the fixed table layout keeps each
    // column at its own width.
    double total = 0;
    for (int c = 0; c < g.columnCount(); ++c)
        total += g.columnWidth(c);
    QString cols;
    for (int c = 0; c < g.columnCount(); ++c)
        cols += QStringLiteral("<col style=\"width:%1\">").arg(mm(g.columnWidth(c)));

    // These cursors run across all pages: texts and pictures come sorted by row, and rows are
    // numbered through the whole report, so each page takes the cells whose rows come before its
    // end.
    int ti = 0, pi = 0;
    const int pages = int(g.pageFirstRow.size()) - 1;
    for (int page = 0; page < pages; ++page) {
        const int first = g.pageFirstRow[page], end = g.pageFirstRow[page + 1];
        const int cc = g.columnCount();
        // One mark per square of this page: 1 under a text, 2 under a picture, 0 free. A marked
        // square that is not a cell's first one gets no td, since a span in an earlier square
        // covers it.
        QList<char> taken((end - first) * cc, 0);
        auto at = [&](int r, int c) -> char & { return taken[(r - first) * cc + c]; };
        QList<const GridCell *> cells;
        for (; ti < g.texts.size() && g.texts[ti].row < end; ++ti) {
            const GridCell &c = g.texts[ti];
            cells << &c;
            for (int r = 0; r < c.rowSpan; ++r)
                for (int k = 0; k < c.columnSpan; ++k)
                    at(c.row + r, c.column + k) = 1;
        }
        QList<const GridCell *> pics; // those that find their squares free
        // A picture is kept only when every square it spans is still free, so texts always win
        // over pictures where they overlap.
        for (; pi < g.pictures.size() && g.pictures[pi].row < end; ++pi) {
            const GridCell &c = g.pictures[pi];
            bool free = true;
            for (int r = 0; r < c.rowSpan && free; ++r)
                for (int k = 0; k < c.columnSpan && free; ++k)
                    free = at(c.row + r, c.column + k) == 0;
            if (!free) continue;
            for (int r = 0; r < c.rowSpan; ++r)
                for (int k = 0; k < c.columnSpan; ++k)
                    at(c.row + r, c.column + k) = 2;
            pics << &c;
        }
        out +=
            QStringLiteral("<table class=\"page\" style=\"width:%1\">\n<colgroup>%2</colgroup>\n")
                .arg(mm(total), cols);
        int nc = 0, np = 0;
        for (int r = first; r < end; ++r) {
            out += QStringLiteral("<tr style=\"height:%1\">").arg(mm(g.rowHeights[r]));
            for (int c = 0; c < cc; ++c) {
                // A cell's td is written at its top-left square; the sorted order lets a single
                // cursor per list stay in step with the row and column loops.
                if (nc < cells.size() && cells[nc]->row == r && cells[nc]->column == c) {
                    const GridCell &cell = *cells[nc++];
                    QString text = xmlEscaped(cell.text);
                    text.replace(u'\n', QStringLiteral("<br>"));
                    out += QStringLiteral("<td%1 style=\"%2\">%3</td>")
                               .arg(spans(cell), cellStyle(*cell.primitive), text);
                } else if (np < pics.size() && pics[np]->row == r && pics[np]->column == c) {
                    const GridCell &cell = *pics[np++];
                    const Primitive &p = *cell.primitive;
                    const bool vector = p.kind == Primitive::Kind::Chart;
                    // Charts go in as SVG drawings; every other picture goes in as a PNG made at
                    // 300 dots per inch.
                    const QByteArray data = vector ? pictureSvg(p) : picturePng(p, 300);
                    // At its own place in its first column, and whole: it may reach past
                    // the columns it spans, which hold no text beside it.
                    const double dx = std::max(0.0, p.rect.left() - g.columnEdges[cell.column]);
                    out += QStringLiteral("<td%1 style=\"padding:0;overflow:visible\"><img "
                                          "alt=\"%2\" style=\"margin-left:%7;width:%3;height:%4\" "
                                          "src=\"data:%5;base64,%6\"></td>")
                               .arg(spans(cell), xmlEscaped(p.object), mm(p.rect.width()),
                                    mm(p.rect.height()),
                                    vector ? QStringLiteral("image/svg+xml")
                                           : QStringLiteral("image/png"),
                                    QString::fromLatin1(data.toBase64()), mm(dx));
                } else if (at(r, c) == 0) {
                    out += QStringLiteral("<td></td>");
                }
            }
            out += QStringLiteral("</tr>\n");
        }
        out += QStringLiteral("</table>\n");
        // The page break sits only between pages, so no empty page follows the last one.
        if (page + 1 < pages)
            out += QStringLiteral("<div style=\"page-break-after:always\"></div>\n");
        // Called after each page, this may throw ExportCancelled; what is already spooled then is
        // not completed.
        pageDone(settings, page + 1, pages);
    }
    out += QStringLiteral("</body>\n</html>\n");
    out.flush();
}

} // namespace kp::report
