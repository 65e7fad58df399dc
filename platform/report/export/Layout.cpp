/*
 * Lays the prepared pages out on one grid of columns and rows, on which the table-based formats
 * place their cells. Column edges come from the texts of all pages, row edges from each page on
 * its own, and the rows of all pages are numbered one after another; pageFirstRow marks where each
 * page begins and ends with the total row count. Texts that fall in one square are merged, and
 * each text cell is shrunk so it never covers a square another already holds. Also holds what the
 * filters share: typed cell values, escaping, picture rendering and the failure and progress
 * helpers.
 */
#include "Layout.h"

#include "platform/core/DateTime.h"
#include "platform/core/Formats.h"
#include "platform/report/model/ReportError.h"

#include "platform/report/render/Render.h"

#include <QBuffer>
#include <QHash>
#include <QPainter>
#include <QStringEncoder>
#include <QSvgGenerator>
#include <algorithm>

namespace kp::report {

namespace {

// Edges closer than this are one edge: objects placed by hand are rarely exact.
constexpr double kSnap = 0.5; // mm

// Sorts the edges and keeps each one only if it lies more than kSnap beyond the last one kept:
// 10.0, 10.3, 10.6 gives 10.0 and 10.6.
QList<double> snapped(QList<double> v) {
    std::sort(v.begin(), v.end());
    QList<double> out;
    for (double x : v)
        if (out.isEmpty() || x - out.last() > kSnap) out << x;
    return out;
}

// The index of the edge closest to x. The edge list must not be empty. With edges 0, 10, 20 and x
// = 12, lower_bound of 11.5 finds 20 at index 2, but 10 is closer, so the result is 1.
int nearest(const QList<double> &edges, double x) {
    const auto it = std::lower_bound(edges.begin(), edges.end(), x - kSnap);
    int i = int(it - edges.begin());
    if (i >= edges.size()) i = int(edges.size()) - 1;
    if (i > 0 && std::abs(edges[i - 1] - x) < std::abs(edges[i] - x)) --i;
    return i;
}

bool onGrid(const Primitive &p) {
    return p.kind == Primitive::Kind::Text || p.kind == Primitive::Kind::Chart ||
           p.kind == Primitive::Kind::Picture;
}

} // namespace

// The page holding a row: with pageFirstRow 0, 4, 9, row 5 finds index 2 by upper_bound, so it is
// on page 1.
int Grid::pageOfRow(int row) const {
    const auto it = std::upper_bound(pageFirstRow.begin(), pageFirstRow.end(), row);
    return std::max(0, int(it - pageFirstRow.begin()) - 1);
}

Grid layoutGrid(const PreparedReport &report) {
    Grid g;
    QList<double> xs;
    for (const PreparedPage &page : report.pages)
        for (const Primitive &p : page.primitives) // pictures are placed over the texts' columns
            if (p.kind == Primitive::Kind::Text) xs << p.rect.left() << p.rect.right();
    g.columnEdges = snapped(xs);
    // With fewer than two text edges the grid gets one column spanning the first page's width.
    if (g.columnEdges.size() < 2) g.columnEdges = {0, report.pages.value(0).width};

    QHash<qint64, int> owner; // grid square to its index in g.texts
    // Packs row and column into one key, the row in the high 32 bits and the column in the low
    // ones.
    auto key = [](int r, int c) { return (qint64(r) << 32) | quint32(c); };
    for (int pi = 0; pi < report.pages.size(); ++pi) {
        const PreparedPage &page = report.pages[pi];
        QList<double> ys;
        for (const Primitive &p : page.primitives)
            if (onGrid(p)) ys << p.rect.top() << p.rect.bottom();
        QList<double> edges = snapped(ys);
        // A page with nothing on the grid gets a single row of its full height.
        if (edges.size() < 2) edges = {0, page.height};
        const int first = g.rowCount();
        g.pageFirstRow << first;
        for (int i = 0; i + 1 < edges.size(); ++i) {
            g.rowHeights << edges[i + 1] - edges[i];
            g.rowTops << edges[i];
        }
        for (const Primitive &p : page.primitives) {
            if (!onGrid(p)) continue;
            GridCell c;
            c.page = pi;
            c.primitive = &p;
            // Row and column are the edges nearest the primitive's top-left corner; the row index
            // is offset by the page's first row.
            c.row = first + nearest(edges, p.rect.top());
            c.column = nearest(g.columnEdges, p.rect.left());
            // A picture starts in the column it stands in, never in the next one right of its
            // edge: it is placed by its offset in that column.
            if (p.kind != Primitive::Kind::Text && c.column > 0 &&
                g.columnEdges[c.column] > p.rect.left())
                --c.column;
            // Spans reach the edge nearest the bottom or right side, and are at least one even
            // when both sides snap to the same edge.
            c.rowSpan = std::max(1, first + nearest(edges, p.rect.bottom()) - c.row);
            c.columnSpan = std::max(1, nearest(g.columnEdges, p.rect.right()) - c.column);
            c.row = std::min(c.row, g.rowCount() - 1);
            c.column = std::min(c.column, g.columnCount() - 1);
            if (p.kind != Primitive::Kind::Text) {
                g.pictures << c;
                continue;
            }
            c.text = p.text;
            const auto at = owner.constFind(key(c.row, c.column));
            // The later text's own rectangle is dropped; only its text is appended on a new line,
            // and an empty text adds nothing.
            if (at != owner.constEnd()) { // two texts in one square: one cell with both
                GridCell &o = g.texts[*at];
                if (!c.text.isEmpty()) o.text = o.text.isEmpty() ? c.text : o.text + u'\n' + c.text;
                continue;
            }
            // A cell never covers a square another cell holds.
            auto freeRow = [&](int r, int span) {
                for (int k = 0; k < span; ++k)
                    if (owner.contains(key(r, c.column + k))) return false;
                return true;
            };
            // The span is first narrowed until the cell's top row is free, then the rows below are
            // added while they stay free at that width.
            while (c.columnSpan > 1 && !freeRow(c.row, c.columnSpan))
                --c.columnSpan;
            int rows = 1;
            while (rows < c.rowSpan && freeRow(c.row + rows, c.columnSpan))
                ++rows;
            c.rowSpan = rows;
            for (int r = 0; r < c.rowSpan; ++r)
                for (int k = 0; k < c.columnSpan; ++k)
                    owner.insert(key(c.row + r, c.column + k), int(g.texts.size()));
            g.texts << c;
        }
    }
    g.pageFirstRow << g.rowCount();
    auto order = [](const GridCell &a, const GridCell &b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    };
    // Stable sorting by row and then column keeps the page's own order among equal keys; the HTML
    // filter walks the cells in exactly this order.
    std::stable_sort(g.texts.begin(), g.texts.end(), order);
    std::stable_sort(g.pictures.begin(), g.pictures.end(), order);
    return g;
}

CellValue valueOf(const Primitive &p) { return valueOf(p.value, p.text); }

// Only integer and double variants count as numbers, and only valid dates and date-times as dates;
// everything else, including text that looks like a number, is text, or empty when it holds only
// whitespace.
CellValue valueOf(const QVariant &value, const QString &text) {
    CellValue v;
    v.text = text;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        v.type = CellValue::Type::Number;
        v.number = value.toDouble();
        return v;
    case QMetaType::QDateTime: {
        const QDateTime t = value.toDateTime();
        if (!t.isValid()) break;
        v.type = CellValue::Type::DateTime;
        v.number = kp::toSerial(t);
        return v;
    }
    case QMetaType::QDate:
        if (!value.toDate().isValid()) break;
        v.type = CellValue::Type::Date;
        v.number = kp::dateToSerial(value.toDate());
        return v;
    default:
        break;
    }
    v.type = text.trimmed().isEmpty() ? CellValue::Type::Empty : CellValue::Type::Text;
    return v;
}

CellValue cellValue(const GridCell &cell) {
    if (!cell.primitive) return valueOf(QVariant(), cell.text);
    // Two texts joined in one square are a text, whatever each stood for.
    if (cell.text != cell.primitive->text) return valueOf(QVariant(), cell.text);
    return valueOf(*cell.primitive);
}

QByteArray toCp1251(const QString &text) {
    QStringEncoder enc("windows-1251");
    QByteArray out = enc.encode(text);
    return out;
}

// With no progress callback an export never stops; a callback that answers false stops it with
// ExportCancelled.
void pageDone(const ExportSettings &settings, int done, int total) {
    if (settings.progress && !settings.progress(done, total)) throw ExportCancelled();
}

// Always throws ReportError; the message names the format and the failed step, and the cause in
// brackets when one is given.
void exportFailed(const QString &format, const QString &step, const QString &why) {
    ErrorDetails d;
    const QString what = why.isEmpty()
                             ? QStringLiteral("%1: не удалось %2.").arg(format, step)
                             : QStringLiteral("%1: не удалось %2 (%3).").arg(format, step, why);
    d.message = what + QStringLiteral(" Отчет в этот файл не выгружен; прежний файл не изменен. "
                                      "Проверьте место на диске и попробуйте еще раз или выберите "
                                      "другой формат.");
    throw ReportError(d);
}

// A short write counts as a failure, as well as an error.
void writeAll(QIODevice &device, const QByteArray &bytes, const QString &format) {
    if (device.write(bytes) != bytes.size())
        exportFailed(format, QStringLiteral("записать файл"), device.errorString());
}

// After HTML escaping, the control characters below 0x20 other than tab, newline and carriage
// return are removed.
QString xmlEscaped(const QString &text) {
    QString s = text.toHtmlEscaped();
    // Characters XML 1.0 does not allow at all.
    s.removeIf(
        [](QChar c) { return c.unicode() < 0x20 && c != u'\n' && c != u'\t' && c != u'\r'; });
    return s;
}

// Charts replay their recorded drawing and pictures are stretched to the size; any other kind
// gives an empty drawing of that size.
QByteArray pictureSvg(const Primitive &p) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setResolution(96);
    const QSizeF size = p.rect.size() * kChartUnitsPerMm;
    svg.setSize(size.toSize());
    svg.setViewBox(QRectF(QPointF(0, 0), size));
    svg.setTitle(p.object);
    svg.setDescription(programName());
    QPainter painter;
    if (!painter.begin(&svg))
        exportFailed(QStringLiteral("SVG"), QStringLiteral("нарисовать диаграмму"));
    if (p.kind == Primitive::Kind::Chart)
        painter.drawPicture(0, 0, p.picture);
    else if (!p.image.isNull())
        painter.drawImage(QRectF(QPointF(0, 0), size), p.image);
    painter.end();
    return buffer.data();
}

QByteArray picturePng(const Primitive &p, int dpi) {
    // Pixels per millimetre: 300 dpi gives about 11.81, so a picture 50 mm wide becomes 591
    // pixels.
    const double k = dpi / 25.4;
    QImage image(std::max(1, int(std::lround(p.rect.width() * k))),
                 std::max(1, int(std::lround(p.rect.height() * k))), QImage::Format_ARGB32);
    image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        PreparedPage page;
        // The primitive is moved to the origin and drawn as the only thing on a page of its own,
        // so it fills the image.
        Primitive q = p;
        q.rect.moveTopLeft(QPointF(0, 0));
        page.primitives << q;
        renderPage(painter, page, k);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QImage pageImage(const PreparedPage &page, int dpi, QImage::Format format) {
    // At 150 dpi, 5.906 pixels per millimetre: a page 210 mm wide becomes 1240 pixels, and the
    // stored density is 5906 dots per metre.
    const double k = dpi / 25.4;
    // Drawn in 32 bits, where the raster engine is fastest, and converted afterwards.
    QImage image(std::max(1, int(std::lround(page.width * k))),
                 std::max(1, int(std::lround(page.height * k))), QImage::Format_RGB32);
    // A null image means the memory for a page this large at this resolution could not be had.
    if (image.isNull())
        exportFailed(QStringLiteral("Рисунок"), QStringLiteral("выделить память под страницу"),
                     QStringLiteral("%1 точек на дюйм").arg(dpi));
    image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    image.fill(Qt::white);
    QPainter painter(&image);
    renderPage(painter, page, k);
    painter.end();
    return format == image.format() ? image : image.convertToFormat(format);
}

} // namespace kp::report
