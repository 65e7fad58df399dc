/*
 * Turns a page of the template into the picture the designer shows. layoutBands stacks the bands
 * down from the top margin, each under a caption stripe; objectRect and bandAt convert between
 * band-relative positions and page positions with that layout. designPage walks the bands in
 * order, emits the caption, then one or more primitives per object, with made-up values for charts
 * and field expressions for tables. checkObject runs report preparation on one object alone to
 * collect its errors.
 */
#include "DesignLayout.h"

#include <QPainter>
#include <algorithm>

namespace kp::report {

QList<BandPlace> layoutBands(const Page &page) {
    QList<BandPlace> places;
    places.reserve(page.bands.size());
    // Example: top margin 10 and bands 30 and 20 high, with caption height C, give band tops 10+C
    // and 40+2C; each caption starts where the band above ends.
    double y = page.topMargin;
    for (const Band &b : page.bands) {
        BandPlace p;
        p.captionTop = y;
        p.top = y + kBandCaptionHeight;
        p.height = b.height;
        places << p;
        y = p.bottom();
    }
    return places;
}

QSizeF designSize(const Page &page) {
    const QList<BandPlace> places = layoutBands(page);
    // The design page is never shorter than the paper, and grows to show bands that run past it.
    const double used = places.isEmpty() ? 0 : places.last().bottom() + page.bottomMargin;
    return {page.paperWidth, std::max(page.paperHeight, used)};
}

QRectF objectRect(const Page &page, const QList<BandPlace> &places, const ObjectRef &ref) {
    const ReportObject &o = page.bands[ref.band].objects[ref.index];
    // x adds the left margin, y the band top, so the rectangle is in page coordinates.
    return {page.leftMargin + o.left, places[ref.band].top + o.top, o.width, o.height};
}

// A y in band i's caption belongs to band i; a y below every band belongs to the last one, and an
// empty list gives -1.
int bandAt(const QList<BandPlace> &places, double y) {
    for (int i = 0; i < places.size(); ++i)
        if (y < places[i].bottom()) return i;
    return int(places.size()) - 1;
}

QString bandKindTitle(BandKind kind) {
    switch (kind) {
    case BandKind::ReportTitle:
        return QStringLiteral("Заголовок отчета");
    case BandKind::PageHeader:
        return QStringLiteral("Верхний колонтитул");
    case BandKind::ColumnHeader:
        return QStringLiteral("Заголовок колонок");
    case BandKind::MasterData:
        return QStringLiteral("Данные");
    case BandKind::PageFooter:
        return QStringLiteral("Нижний колонтитул");
    case BandKind::ReportSummary:
        return QStringLiteral("Итоги отчета");
    }
    return {};
}

namespace {

Primitive textPrimitive(const QRectF &r, const QString &text, const Font &font) {
    Primitive p;
    p.kind = Primitive::Kind::Text;
    p.rect = r;
    p.text = text;
    p.font = font;
    return p;
}

void bandCaption(PreparedPage &out, const Page &page, const Band &b, const BandPlace &place) {
    Primitive stripe;
    stripe.kind = Primitive::Kind::Rectangle;
    // The stripe spans the printable width; the caption text and stripe carry the band's name as
    // their object.
    stripe.rect =
        QRectF(page.leftMargin, place.captionTop, page.printableWidth(), kBandCaptionHeight);
    stripe.color = QColor();
    stripe.fill = b.kind == BandKind::MasterData ? QColor(222, 236, 214) : QColor(221, 231, 244);
    stripe.object = b.name;
    out.primitives << stripe;
    QString title = bandKindTitle(b.kind) + QStringLiteral(": ") + b.name;
    if (b.kind == BandKind::MasterData) title += QStringLiteral(" (") + b.dataset + u')';
    Font f;
    f.pointSize = 7;
    Primitive caption = textPrimitive(stripe.rect, title, f);
    caption.wrap = false;
    caption.color = QColor(60, 60, 60);
    caption.object = b.name;
    out.primitives << caption;
}

// Sample bars: a few hours of made-up counts, so that the chart shows its series and colours.
ChartData sampleChart(const ReportObject &o) {
    ChartData c;
    c.arrangement = o.arrangement;
    c.background = o.fill.isValid() ? o.fill : QColor(Qt::white);
    c.frame = o.frame;
    static const double values[] = {12, 19, 8, 15, 22, 10};
    int k = 0;
    for (const ChartSeriesDef &s : o.series) {
        ChartSeriesData d;
        d.title = s.title;
        d.color = s.color;
        d.valueMarks = s.valueMarks;
        d.gradient = s.gradient;
        // Six points per series; each series starts one value later and 3 lower, so series k=1
        // shows 16, 5, 12, 19, 7, 9.
        for (int i = 0; i < 6; ++i) {
            d.x << 39952 + i / 24.0;
            d.y << values[(i + k) % 6] - 3 * k;
        }
        ++k;
        c.series << d;
    }
    return c;
}

void chartPrimitive(PreparedPage &out, const ReportObject &o, const QRectF &r,
                    const DesignDrawing &drawing) {
    Primitive p;
    p.kind = Primitive::Kind::Chart;
    p.rect = r;
    p.object = o.name;
    p.chart = sampleChart(o);
    const QSizeF size(o.width * kChartUnitsPerMm, o.height * kChartUnitsPerMm);
    // The cache entry is looked up by object name and created empty for a new name.
    CachedChart *cached = drawing.chartCache ? &(*drawing.chartCache)[o.name] : nullptr;
    // A picture is reused only when size and sample data both match, so changing a series or size
    // redraws it.
    if (cached && cached->size == size && cached->data == p.chart && !cached->picture.isNull()) {
        p.picture = cached->picture;
    } else {
        // Without a painter, series or a positive size, a gray frame with the kind's title is
        // drawn instead.
        if (drawing.chartPainter && !o.series.isEmpty() && o.width > 0 && o.height > 0) {
            p.picture = drawing.chartPainter(p.chart, size);
        } else {
            QPainter painter(&p.picture);
            painter.setPen(Qt::gray);
            painter.drawRect(QRectF(QPointF(0, 0), size));
            painter.drawText(QRectF(QPointF(0, 0), size), Qt::AlignCenter,
                             QStringLiteral("Диаграмма"));
        }
        if (cached) *cached = CachedChart{p.chart, size, p.picture};
    }
    out.primitives << p;
}

void tablePrimitives(PreparedPage &out, const ReportObject &o, const QRectF &r,
                     const DesignDrawing &drawing) {
    struct Col {
        QString field, caption;
        double width;
    };
    QList<Col> cols;
    const Dataset *d = drawing.data ? drawing.data->dataset(o.dataset) : nullptr;
    // With no columns set, every dataset field with a caption becomes one; the first repeatColumns
    // get firstColumnWidth. Example: repeatColumns 1 and three captioned fields give widths
    // firstColumnWidth, columnWidth, columnWidth.
    if (o.columns.isEmpty()) {
        if (d) {
            const QStringList names = d->fieldNames();
            for (int i = 0; i < names.size(); ++i)
                if (!d->caption(i).isEmpty())
                    cols << Col{names[i], d->caption(i),
                                cols.size() < o.repeatColumns ? o.firstColumnWidth : o.columnWidth};
        }
    } else {
        for (const TableColumnDef &c : o.columns) {
            // Listed columns take the dataset's caption when it knows the field, otherwise the
            // field name.
            const int i = d ? d->fieldIndex(c.field) : -1;
            cols << Col{c.field, i >= 0 ? d->caption(i) : c.field,
                        c.width > 0 ? c.width : o.columnWidth};
        }
    }
    if (cols.isEmpty()) // fields known only once the report runs
        cols << Col{QString(), QStringLiteral("Все поля набора ") + o.dataset, r.width()};
    // Columns run left to right from the object's left edge and may run past its width.
    double x = r.left();
    for (int c = 0; c < cols.size(); ++c) {
        // Row 0 shows the bold centred caption on gray; row 1 shows the expression,
        // dataset."field", or nothing for the placeholder column.
        for (int row = 0; row < 2; ++row) {
            const QRectF cell(x, r.top() + row * o.rowHeight, cols[c].width, o.rowHeight);
            Primitive p = textPrimitive(
                cell,
                row == 0 ? cols[c].caption
                         : (cols[c].field.isEmpty()
                                ? QString()
                                : o.dataset + QStringLiteral(".\"") + cols[c].field + u'"'),
                o.font);
            p.object = o.name;
            p.font.bold = row == 0;
            p.align = row == 0 ? HAlign::Center : HAlign::Left;
            p.wrap = false;
            p.penWidth = o.frame ? 0.1 : 0;
            p.fill = row == 0 ? QColor(230, 230, 230) : QColor();
            p.tableRow = row;
            p.tableColumn = c;
            out.primitives << p;
        }
        x += cols[c].width;
    }
}

} // namespace

PreparedPage designPage(const Page &page, const DesignDrawing &drawing) {
    PreparedPage out;
    const QSizeF size = designSize(page);
    out.width = size.width();
    out.height = size.height();
    out.landscape = page.landscape;
    const QList<BandPlace> places = layoutBands(page);
    for (int b = 0; b < page.bands.size(); ++b) {
        const Band &band = page.bands[b];
        // Each band's caption is emitted before its objects, and objects in list order, so later
        // objects are drawn over earlier ones.
        bandCaption(out, page, band, places[b]);
        for (int i = 0; i < band.objects.size(); ++i) {
            const ReportObject &o = band.objects[i];
            const QRectF r = objectRect(page, places, {b, i});
            switch (o.kind) {
            case ObjectKind::Text: {
                Primitive p = textPrimitive(r, o.text, o.font);
                p.object = o.name;
                p.align = o.align;
                p.color = o.color;
                p.penWidth = o.frame ? 0.2 : 0;
                out.primitives << p;
                break;
            }
            case ObjectKind::Line:
            case ObjectKind::Rectangle: {
                Primitive p;
                p.kind =
                    o.kind == ObjectKind::Line ? Primitive::Kind::Line : Primitive::Kind::Rectangle;
                p.rect = r;
                p.object = o.name;
                p.color = o.color;
                p.fill = o.fill;
                p.penWidth = o.penWidth;
                out.primitives << p;
                break;
            }
            case ObjectKind::Picture: {
                Primitive p;
                p.kind = Primitive::Kind::Picture;
                p.rect = r;
                p.object = o.name;
                p.image = o.picture;
                // A picture with no image shows the kind's title in gray instead.
                if (o.picture.isNull()) {
                    Font f;
                    f.pointSize = 8;
                    p = textPrimitive(r, QStringLiteral("Рисунок"), f);
                    p.align = HAlign::Center;
                    p.color = Qt::gray;
                    p.object = o.name;
                }
                out.primitives << p;
                break;
            }
            case ObjectKind::Chart:
                chartPrimitive(out, o, r, drawing);
                break;
            case ObjectKind::DataTable:
                tablePrimitives(out, o, r, drawing);
                break;
            }
        }
    }
    return out;
}

QStringList checkObject(const ReportObject &object, const DataRegistry &data) {
    Report r;
    r.datasets.clear();
    Page p;
    // A huge page with the object at 0,0 in a title band of its height keeps page size and
    // position out of the check, so only the object's own errors remain.
    p.paperWidth = p.paperHeight = 100000;
    Band b;
    b.kind = BandKind::ReportTitle;
    b.height = object.height;
    ReportObject o = object;
    o.left = o.top = 0;
    b.objects << o;
    p.bands << b;
    r.pages << p;
    QStringList out;
    for (const ErrorDetails &e : prepareReport(r, data).errors)
        out << e.message;
    return out;
}

} // namespace kp::report
