/*
 * Shows the current page of a DesignDocument at a chosen zoom and turns mouse, keyboard, wheel and
 * drop input into edits of that document. The rendered primitives (`drawn_`) and band places
 * (`places_`) are rebuilt from the page whenever the document changes or another page is shown,
 * and every paint and hit test reads them. Positions are millimetres of the page, mapped to widget
 * pixels by `toWidget` and `toPage` through `scale()`. A drag of objects, handles or a band edge
 * opens a live edit with `beginLive`, reshapes it on each move with `updateLive`, and ends with
 * `commitLive` under a caption on release, or with `cancelLive` on Escape or a double click.
 */
#include "DesignerCanvas.h"

#include "platform/report/render/Render.h"

#include <QDragEnterEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

namespace kp::report {

namespace {

constexpr double kRuler = 22; // pixels of the rulers along the top and the left
constexpr double kGap = 12;   // pixels between the rulers and the paper
constexpr double kHandle = 6; // pixels of a resize handle

// A square of kHandle pixels centred on `c`; a centre of (100, 50) gives (97, 47, 6, 6).
QRectF handleRect(const QPointF &c) {
    return {c.x() - kHandle / 2, c.y() - kHandle / 2, kHandle, kHandle};
}

// The eight handles of a rectangle, clockwise from the top-left corner.
QList<QPointF> handlePoints(const QRectF &r) {
    // The list order is the handle index used by the resize drag: 0 top-left, 1 top-middle, 2
    // top-right, 3 right-middle, 4 bottom-right, 5 bottom-middle, 6 bottom-left, 7 left-middle.
    return {r.topLeft(),     QPointF(r.center().x(), r.top()),
            r.topRight(),    QPointF(r.right(), r.center().y()),
            r.bottomRight(), QPointF(r.center().x(), r.bottom()),
            r.bottomLeft(),  QPointF(r.left(), r.center().y())};
}

} // namespace

DesignerCanvas::DesignerCanvas(DesignDocument &doc, QWidget *parent) : QWidget(parent), doc_(doc) {
    setObjectName(QStringLiteral("DesignerCanvas"));
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setMouseTracking(true); // the cursor shows where a band's edge can be dragged
    connect(&doc_, &DesignDocument::changed, this, &DesignerCanvas::rebuild);
    // Captured by value into a mutable lambda, so the lambda's own copy remembers the page last
    // shown; starting at -1 makes the first selection signal rebuild.
    int shownPage = -1;
    // A new selection on the same page only needs a repaint, since `drawn_` and `places_` depend
    // on the page, not on what is selected.
    connect(&doc_, &DesignDocument::selectionChanged, this, [this, shownPage]() mutable {
        if (doc_.state().page != shownPage) {
            shownPage = doc_.state().page;
            rebuild();
        } else {
            update();
        }
    });
    rebuild();
}

// Pixels per millimetre: zoom times dots per millimetre. At 96 dpi and 100 % that is 96 / 25.4 ≈
// 3.78, so a 210 mm sheet is about 794 pixels wide.
double DesignerCanvas::scale() const { return zoom_ / 100.0 * logicalDpiX() / 25.4; }

void DesignerCanvas::setZoomPercent(int percent) {
    // Out-of-range requests are pulled into 10–800 %; an unchanged value emits no signal.
    percent = std::clamp(percent, 10, 800);
    if (percent == zoom_) return;
    zoom_ = percent;
    updateSize();
    update();
    emit zoomChanged(zoom_);
}

// Only computes a percent; the caller applies it. With a 1000-pixel-wide viewport at 96 dpi and a
// 210 mm page: room is 1000 − 22 − 24 = 954, the page is 793.7 pixels at 100 %, so z ≈ 120.2 and
// the result is 120. Without a page the current zoom comes back.
int DesignerCanvas::zoomToFit(const QSize &viewport, bool wholePage) const {
    if (!doc_.hasPage()) return zoom_;
    const QSizeF size = designSize(doc_.page());
    const double per100 = logicalDpiX() / 25.4;
    const double room = viewport.width() - kRuler - 2 * kGap;
    double z = room / (size.width() * per100) * 100;
    // For the whole page the height must fit too, and the smaller of the two percents wins.
    if (wholePage)
        z = std::min(z, (viewport.height() - kRuler - 2 * kGap) / (size.height() * per100) * 100);
    // Floored so the page never overflows by a fraction, and never below the 10 % that
    // setZoomPercent allows.
    return std::max(10, int(std::floor(z)));
}

void DesignerCanvas::setGridVisible(bool on) {
    grid_ = on;
    update();
}

void DesignerCanvas::setGridStep(double mm) {
    step_ = std::clamp(mm, 0.5, 50.0);
    update();
}

// The next left press inside a band inserts one object of `kind`; `prepare` may fill it in before
// insertion. Both are dropped after that one insert or on Escape.
void DesignerCanvas::armInsert(ObjectKind kind, std::function<void(ReportObject &)> prepare) {
    insert_ = kind;
    insertPrepare_ = std::move(prepare);
    setCursor(Qt::CrossCursor);
    setFocus();
}

void DesignerCanvas::setDrawing(const DataRegistry *registry, ChartPainter painter) {
    data_ = registry;
    chartPainter_ = std::move(painter);
    // Cached pictures were made by the previous painter, so they are dropped before the rebuild
    // draws again.
    chartCache_.clear();
    rebuild();
}

QPointF DesignerCanvas::toWidget(const QPointF &mm) const {
    // The paper's top-left corner sits kRuler + kGap = 34 pixels in from the widget's corner;
    // toPage is the exact inverse.
    return QPointF(kRuler + kGap, kRuler + kGap) + mm * scale();
}

QPointF DesignerCanvas::toPage(const QPointF &px) const {
    return (px - QPointF(kRuler + kGap, kRuler + kGap)) / scale();
}

void DesignerCanvas::rebuild() {
    if (doc_.hasPage()) {
        DesignDrawing d;
        d.data = data_;
        d.chartPainter = chartPainter_;
        d.chartCache = &chartCache_;
        drawn_ = designPage(doc_.page(), d);
        places_ = layoutBands(doc_.page());
    } else {
        drawn_ = PreparedPage();
        places_.clear();
    }
    updateSize();
    update();
}

void DesignerCanvas::updateSize() {
    // Without a page the widget keeps the size of an A4 sheet so the rulers still have room.
    const QSizeF size = doc_.hasPage() ? designSize(doc_.page()) : QSizeF(210, 297);
    // Rounded up so the last partial pixel of the paper stays inside the widget.
    setFixedSize(int(std::ceil(kRuler + 2 * kGap + size.width() * scale())),
                 int(std::ceil(kRuler + 2 * kGap + size.height() * scale())));
}

int DesignerCanvas::bandEdgeAt(const QPointF &px) const {
    if (!doc_.hasPage()) return -1;
    const QPointF mm = toPage(px);
    if (mm.x() < 0 || mm.x() > doc_.page().paperWidth) return -1;
    // One screen pixel in millimetres, so the grab zone keeps its size in pixels at any zoom.
    const double pixel = 1.0 / scale();
    // From the last band up: where one band's edge meets the next one's caption, the lower
    // band's edge is not in reach anyway.
    for (int b = int(places_.size()) - 1; b >= 0; --b) {
        const double bottom = places_[b].bottom();
        // The zone runs from one pixel above the band's bottom to three below it. At 3.78 px/mm a
        // bottom at 40 mm is caught for y between about 39.74 and 40.79.
        if (mm.y() >= bottom - pixel && mm.y() <= bottom + 3 * pixel) return b;
    }
    return -1;
}

double DesignerCanvas::snap(double mm) const {
    // Snapping needs both the snap switch and the visible grid. With a 2.5 mm step, 6.3 becomes
    // round(2.52) × 2.5 = 7.5.
    if (!snap_ || !grid_) return mm;
    return std::round(mm / step_) * step_;
}

// Searches from the last band and the last object back, so the object drawn on top wins where
// outlines overlap.
std::optional<ObjectRef> DesignerCanvas::objectAt(const QPointF &mm) const {
    if (!doc_.hasPage()) return std::nullopt;
    const Page &page = doc_.page();
    const double slack = 3 / scale(); // lines have no area: a few pixels around them count
    for (int b = int(page.bands.size()) - 1; b >= 0; --b)
        for (int i = int(page.bands[b].objects.size()) - 1; i >= 0; --i) {
            const QRectF r = objectRect(page, places_, {b, i});
            if (r.adjusted(-slack, -slack, slack, slack).contains(mm)) return ObjectRef{b, i};
        }
    return std::nullopt;
}

// Hit zones are in widget pixels, one pixel wider on each side than the drawn handle (8 × 8). The
// first selected object with a handle under the point wins.
std::optional<std::pair<ObjectRef, int>> DesignerCanvas::handleAt(const QPointF &px) const {
    if (!doc_.hasPage()) return std::nullopt;
    for (const ObjectRef &r : doc_.selection()) {
        const QRectF mm = objectRect(doc_.page(), places_, r);
        const QRectF w(toWidget(mm.topLeft()), toWidget(mm.bottomRight()));
        const QList<QPointF> points = handlePoints(w);
        for (int h = 0; h < points.size(); ++h)
            if (handleRect(points[h]).adjusted(-1, -1, 1, 1).contains(px))
                return std::make_pair(r, h);
    }
    return std::nullopt;
}

void DesignerCanvas::paintRulers(QPainter &p) {
    // The rulers stay at the edges of what the scroll area shows, whatever is scrolled.
    const QRect vis = visibleRegion().boundingRect();
    // With nothing visible the rulers fall back to the widget's own top and left.
    const double top = vis.isEmpty() ? 0 : vis.top();
    const double left = vis.isEmpty() ? 0 : vis.left();
    const QColor face(245, 245, 240);
    p.fillRect(QRectF(0, top, width(), kRuler), face);
    p.fillRect(QRectF(left, 0, kRuler, height()), face);
    p.setPen(QColor(120, 120, 120));
    p.drawLine(QPointF(0, top + kRuler), QPointF(width(), top + kRuler));
    p.drawLine(QPointF(left + kRuler, 0), QPointF(left + kRuler, height()));
    if (!doc_.hasPage()) return;
    const QSizeF size = designSize(doc_.page());
    QFont f = font();
    f.setPointSizeF(7);
    p.setFont(f);
    const double k = scale();
    // At 4 px/mm or more every millimetre gets a tick, from 1.5 every second one, below that every
    // fifth.
    const int every = k >= 4 ? 1 : (k >= 1.5 ? 2 : 5); // millimetres between ticks
    for (int mm = 0; mm <= int(size.width()); mm += every) {
        const double x = toWidget({double(mm), 0}).x();
        // Ticks that would fall under the vertical ruler are skipped; the same holds for the
        // vertical ticks under the top ruler.
        if (x < left + kRuler) continue;
        const double len = mm % 10 == 0 ? 8 : (mm % 5 == 0 ? 5 : 3);
        p.drawLine(QPointF(x, top + kRuler - len), QPointF(x, top + kRuler));
        // Labels are centimetres, written at every 10 mm; below 2 px/mm only every 50 mm so they
        // do not collide.
        if (mm % 10 == 0 && (k >= 2 || mm % 50 == 0))
            p.drawText(QPointF(x + 2, top + kRuler - 9), QString::number(mm / 10));
    }
    for (int mm = 0; mm <= int(size.height()); mm += every) {
        const double y = toWidget({0, double(mm)}).y();
        if (y < top + kRuler) continue;
        const double len = mm % 10 == 0 ? 8 : (mm % 5 == 0 ? 5 : 3);
        p.drawLine(QPointF(left + kRuler - len, y), QPointF(left + kRuler, y));
        if (mm % 10 == 0 && (k >= 2 || mm % 50 == 0))
            p.drawText(QPointF(left + 2, y + 9), QString::number(mm / 10));
    }
    // Covers the square where the two rulers cross, which both strips painted over.
    p.fillRect(QRectF(left, top, kRuler, kRuler), face);
}

// Painting order matters: background, paper, margin frame, grid, rendered primitives, band
// bottoms, object outlines, selected band, selection handles, rubber band, and rulers last so they
// cover whatever is scrolled under them.
void DesignerCanvas::paintEvent(QPaintEvent *) {
    ++paints_;
    QPainter p(this);
    p.fillRect(rect(), QColor(168, 172, 178));
    if (!doc_.hasPage()) {
        paintRulers(p);
        return;
    }
    const Page &page = doc_.page();
    const double k = scale();
    const QSizeF size = designSize(page);
    const QPointF origin = toWidget({0, 0});
    p.fillRect(QRectF(origin, size * k), Qt::white);
    p.setPen(QPen(QColor(200, 200, 200), 1, Qt::DashLine));
    p.drawRect(
        QRectF(toWidget({page.leftMargin, page.topMargin}),
               toWidget({size.width() - page.rightMargin, size.height() - page.bottomMargin})));
    // The grid of each band from the band's own top, as objects snap to it.
    if (grid_ && step_ * k >= 4) {
        p.setPen(QPen(QColor(228, 232, 238), 1));
        for (const BandPlace &b : places_) {
            for (double x = 0; x <= page.printableWidth() + 1e-9; x += step_)
                p.drawLine(toWidget({page.leftMargin + x, b.top}),
                           toWidget({page.leftMargin + x, b.bottom()}));
            for (double y = 0; y <= b.height + 1e-9; y += step_)
                p.drawLine(toWidget({page.leftMargin, b.top + y}),
                           toWidget({page.leftMargin + page.printableWidth(), b.top + y}));
        }
    }
    p.save();
    // The renderer works from the paper's corner with `k` as its scale; save and restore keep the
    // translation away from the later toWidget drawing.
    p.translate(origin);
    renderPage(p, drawn_, k);
    p.restore();
    // Band bottoms, and a faint outline of every object so that empty ones can be found.
    p.setPen(QPen(QColor(150, 150, 150), 1, Qt::DashLine));
    for (const BandPlace &b : places_)
        p.drawLine(toWidget({page.leftMargin, b.bottom()}),
                   toWidget({page.leftMargin + page.printableWidth(), b.bottom()}));
    p.setPen(QPen(QColor(190, 190, 190), 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    for (int b = 0; b < page.bands.size(); ++b)
        for (int i = 0; i < page.bands[b].objects.size(); ++i) {
            const QRectF r = objectRect(page, places_, {b, i});
            p.drawRect(QRectF(toWidget(r.topLeft()), toWidget(r.bottomRight())));
        }
    // Bounds-checked, since a selected band index is not bound to the bands that `places_` holds.
    if (doc_.selectedBand() >= 0 && doc_.selectedBand() < places_.size()) {
        const BandPlace &b = places_[doc_.selectedBand()];
        p.setPen(QPen(QColor(0, 90, 200), 2));
        p.drawRect(QRectF(toWidget({page.leftMargin, b.captionTop}),
                          toWidget({page.leftMargin + page.printableWidth(), b.bottom()})));
    }
    for (const ObjectRef &r : doc_.selection()) {
        const QRectF mm = objectRect(page, places_, r);
        const QRectF w(toWidget(mm.topLeft()), toWidget(mm.bottomRight()));
        p.setPen(QPen(QColor(0, 90, 200), 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(w);
        p.setPen(QColor(0, 60, 160));
        p.setBrush(Qt::white);
        for (const QPointF &h : handlePoints(w))
            p.drawRect(handleRect(h));
    }
    if (drag_ == Drag::Rubber) {
        p.setPen(QPen(QColor(0, 90, 200), 1, Qt::DashLine));
        p.setBrush(QColor(0, 90, 200, 30));
        p.drawRect(QRectF(toWidget(pressMm_), toWidget(rubberEnd_)).normalized());
    }
    paintRulers(p);
}

// A press is read in this order: insert mode, then a selection handle or band edge (not with
// Ctrl), then an object, then a band's caption stripe, and otherwise a rubber band over empty
// paper.
void DesignerCanvas::mousePressEvent(QMouseEvent *e) {
    setFocus();
    if (e->button() != Qt::LeftButton || !doc_.hasPage()) return;
    const QPointF mm = toPage(e->position());
    pressMm_ = mm;
    const Page &page = doc_.page();
    if (insert_) {
        // The object goes into the band under the press; with no bands there is nowhere to put it.
        const int band = bandAt(places_, mm.y());
        if (band < 0) return;
        // Positions inside a band are measured from the printable left edge and the band's top; a
        // press in the caption stripe puts the object at the band's top.
        const QPointF at(snap(mm.x() - page.leftMargin),
                         snap(std::max(0.0, mm.y() - places_[band].top)));
        ReportObject o = doc_.newObject(*insert_, at);
        if (insertPrepare_) insertPrepare_(o);
        // Copied before `insert_` is reset, as the caption below needs it.
        const ObjectKind kind = *insert_;
        insert_.reset();
        insertPrepare_ = {};
        unsetCursor();
        doc_.insertObject(o, band, QStringLiteral("Вставка: ") + objectKindTitle(kind));
        return;
    }
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (!ctrl) {
        // Handles come before objects, so a handle lying over another object still resizes the
        // selection.
        if (const auto h = handleAt(e->position())) {
            drag_ = Drag::Resize;
            handle_ = h->second;
            doc_.beginLive();
            return;
        }
        if (const int b = bandEdgeAt(e->position()); b >= 0) {
            drag_ = Drag::BandHeight;
            band_ = b;
            doc_.selectBand(b);
            doc_.beginLive();
            return;
        }
    }
    if (const auto hit = objectAt(mm)) {
        QList<ObjectRef> sel = doc_.selection();
        // Ctrl toggles the object in the selection and starts no drag.
        if (ctrl) {
            if (sel.contains(*hit))
                sel.removeAll(*hit);
            else
                sel << *hit;
            doc_.select(sel);
            return;
        }
        // Pressing an object that is already selected keeps the whole selection, so all of it
        // moves together.
        if (!sel.contains(*hit)) doc_.select({*hit});
        drag_ = Drag::Move;
        doc_.beginLive();
        return;
    }
    for (int b = 0; b < places_.size(); ++b)
        if (mm.y() >= places_[b].captionTop && mm.y() < places_[b].top) {
            doc_.selectBand(b);
            return;
        }
    // Without Ctrl the selection is cleared; with it, the rubber band adds to what is selected.
    if (!ctrl) doc_.select({});
    drag_ = Drag::Rubber;
    rubberEnd_ = mm;
    update();
}

void DesignerCanvas::mouseMoveEvent(QMouseEvent *e) {
    if (drag_ == Drag::None) {
        // Hovering: a band's lower edge shows that it can be dragged (the insert cursor stays).
        if (insert_) return;
        if (bandEdgeAt(e->position()) >= 0)
            setCursor(Qt::SizeVerCursor);
        else if (testAttribute(Qt::WA_SetCursor))
            unsetCursor();
        return;
    }
    const QPointF mm = toPage(e->position());
    // The offset is always from the press point, not from the previous move event.
    const QPointF d = mm - pressMm_;
    if (drag_ == Drag::BandHeight) {
        const int b = band_;
        doc_.updateLive([&](DesignState &s) {
            Band &band = s.report.pages[s.page].bands[b];
            // Never above the lowest object, so that nothing leaves its band.
            double lowest = 0;
            for (const ReportObject &o : band.objects)
                lowest = std::max(lowest, o.top + o.height);
            band.height = std::max(lowest, snap(band.height + d.y()));
        });
        return;
    }
    if (drag_ == Drag::Rubber) {
        rubberEnd_ = mm;
        update();
        return;
    }
    if (drag_ == Drag::Move) {
        doc_.updateLive([&](DesignState &s) {
            Page &p = s.report.pages[s.page];
            if (s.selection.isEmpty()) return;
            // The first picked object snaps to the grid; the others keep their distance to it.
            const ObjectRef f = s.selection.first();
            const ReportObject &first = p.bands[f.band].objects[f.index];
            // The snapped move of the first object is applied to all. With a 2 mm step, left 3.1
            // and a drag of 4.2, snap(7.3) = 8 gives dx = 4.9 for every selected object.
            const double dx = snap(first.left + d.x()) - first.left;
            const double dy = snap(first.top + d.y()) - first.top;
            for (const ObjectRef &r : s.selection) {
                ReportObject &o = p.bands[r.band].objects[r.index];
                // Each object's left stops at 0; the top is not held here, and settleIntoBands
                // runs once every object has moved.
                o.left = std::max(0.0, o.left + dx);
                o.top += dy;
            }
            DesignDocument::settleIntoBands(s);
        });
        return;
    }
    if (drag_ == Drag::Resize) {
        const int h = handle_;
        doc_.updateLive([&](DesignState &s) {
            Page &p = s.report.pages[s.page];
            for (const ObjectRef &r : s.selection) {
                ReportObject &o = p.bands[r.band].objects[r.index];
                const double right = o.left + o.width, bottom = o.top + o.height;
                // Handles 0, 6 and 7 move the left edge, 2, 3 and 4 the right, 0, 1 and 2 the top,
                // 4, 5 and 6 the bottom; corner handles move two edges.
                if (h == 0 || h == 6 || h == 7) { // left edge
                    // The left edge stays between 0 and the right edge, so the width never goes
                    // negative; the right and bottom cases clamp their size at 0 instead.
                    o.left = std::clamp(snap(o.left + d.x()), 0.0, right);
                    o.width = right - o.left;
                }
                if (h == 2 || h == 3 || h == 4)
                    o.width = std::max(0.0, snap(right + d.x()) - o.left);
                if (h == 0 || h == 1 || h == 2) { // top edge
                    o.top = std::min(snap(o.top + d.y()), bottom);
                    o.height = bottom - o.top;
                }
                if (h == 4 || h == 5 || h == 6)
                    o.height = std::max(0.0, snap(bottom + d.y()) - o.top);
            }
        });
    }
}

void DesignerCanvas::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton) return;
    const Drag drag = drag_;
    drag_ = Drag::None;
    // Each kind of drag ends as one committed change under its own caption.
    if (drag == Drag::Move) doc_.commitLive(QStringLiteral("Перемещение"));
    if (drag == Drag::Resize) doc_.commitLive(QStringLiteral("Изменение размера"));
    if (drag == Drag::BandHeight) doc_.commitLive(QStringLiteral("Высота полосы"));
    if (drag == Drag::Rubber) {
        const QRectF area = QRectF(pressMm_, rubberEnd_).normalized();
        QList<ObjectRef> sel =
            (e->modifiers() & Qt::ControlModifier) ? doc_.selection() : QList<ObjectRef>();
        const Page &page = doc_.page();
        for (int b = 0; b < page.bands.size(); ++b)
            for (int i = 0; i < page.bands[b].objects.size(); ++i) {
                const QRectF r = objectRect(page, places_, {b, i});
                // The 0.01 mm grows zero-width or zero-height lines, which QRectF::intersects
                // would otherwise never report; any overlap with the band's area selects an
                // object.
                if (area.intersects(r.adjusted(0, 0, 0.01, 0.01)) && !sel.contains(ObjectRef{b, i}))
                    sel << ObjectRef{b, i};
            }
        doc_.select(sel);
        update();
    }
}

void DesignerCanvas::mouseDoubleClickEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton || !doc_.hasPage() || insert_) return;
    // The first click of the pair picked the object; a drag it began has ended with its release.
    if (drag_ == Drag::Move || drag_ == Drag::Resize || drag_ == Drag::BandHeight)
        doc_.cancelLive();
    drag_ = Drag::None;
    const auto hit = objectAt(toPage(e->position()));
    if (!hit || doc_.object(*hit).kind != ObjectKind::Text) return;
    editText(*hit);
}

void DesignerCanvas::editText(ObjectRef object) {
    if (doc_.object(object).kind != ObjectKind::Text) return;
    doc_.select({object});
    const ReportObject &o = doc_.object(object);
    bool ok = false;
    const QString text = QInputDialog::getMultiLineText(
        this, QStringLiteral("Текст"), QStringLiteral("Текст объекта «%1»:").arg(o.name), o.text,
        &ok);
    // A cancelled dialog or unchanged text leaves the document untouched.
    if (!ok || text == doc_.object(object).text) return;
    // The object was made the only selection above, so this edit reaches it alone.
    doc_.setSelectedObjects(QStringLiteral("Текст"), [text](ReportObject &x) { x.text = text; });
}

void DesignerCanvas::keyPressEvent(QKeyEvent *e) {
    // Enter opens the text editor only when exactly one text object is selected and no drag is in
    // progress.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && drag_ == Drag::None &&
        doc_.selection().size() == 1 &&
        doc_.object(doc_.selection().first()).kind == ObjectKind::Text) {
        editText(doc_.selection().first());
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        // Escape rolls back a live drag and leaves insert mode, restoring the normal cursor.
        if (drag_ == Drag::Move || drag_ == Drag::Resize || drag_ == Drag::BandHeight)
            doc_.cancelLive();
        drag_ = Drag::None;
        insert_.reset();
        unsetCursor();
        update();
        return;
    }
    double dx = 0, dy = 0;
    switch (e->key()) {
    case Qt::Key_Left:
        dx = -1;
        break;
    case Qt::Key_Right:
        dx = 1;
        break;
    case Qt::Key_Up:
        dy = -1;
        break;
    case Qt::Key_Down:
        dy = 1;
        break;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    // Arrows do nothing during a drag or with an empty selection. With a 2.5 mm grid and snapping
    // on, Right moves 2.5 mm; Shift resizes by the same amounts.
    if (drag_ != Drag::None || doc_.selection().isEmpty()) return;
    // Ctrl moves by a tenth of a millimetre, otherwise by the grid's step (1 mm without it).
    const double step = (e->modifiers() & Qt::ControlModifier) ? 0.1 : (grid_ && snap_ ? step_ : 1);
    if (e->modifiers() & Qt::ShiftModifier)
        doc_.resizeSelection(dx * step, dy * step, true);
    else
        doc_.moveSelection(dx * step, dy * step, true);
}

void DesignerCanvas::wheelEvent(QWheelEvent *e) {
    if (!(e->modifiers() & Qt::ControlModifier)) {
        e->ignore(); // the scroll area scrolls
        return;
    }
    // One wheel notch is 120 units and changes the zoom by 10 %; a delta under 120 counts as no
    // steps and changes nothing.
    const int steps = e->angleDelta().y() / 120;
    if (steps != 0) setZoomPercent(zoom_ + steps * 10);
    e->accept();
}

void DesignerCanvas::dragEnterEvent(QDragEnterEvent *e) {
    // Only drags carrying an expression are offered the drop; moves over the canvas repeat the
    // check.
    if (e->mimeData()->hasFormat(expressionMime())) e->acceptProposedAction();
}

void DesignerCanvas::dragMoveEvent(QDragMoveEvent *e) {
    if (e->mimeData()->hasFormat(expressionMime())) e->acceptProposedAction();
}

void DesignerCanvas::dropEvent(QDropEvent *e) {
    // A dropped expression becomes a new text object at the drop point in the band below it.
    if (!e->mimeData()->hasFormat(expressionMime()) || !doc_.hasPage()) return;
    const QString text = QString::fromUtf8(e->mimeData()->data(expressionMime()));
    const QPointF mm = toPage(e->position());
    const int band = bandAt(places_, mm.y());
    if (band < 0 || text.isEmpty()) return;
    // Both coordinates are measured inside the band and held at 0 or more before snapping, so a
    // drop on the margin or the caption lands at the band's edge.
    const QPointF at(snap(std::max(0.0, mm.x() - doc_.page().leftMargin)),
                     snap(std::max(0.0, mm.y() - places_[band].top)));
    ReportObject o = doc_.newObject(ObjectKind::Text, at);
    o.text = text;
    doc_.insertObject(o, band, QStringLiteral("Вставка: ") + objectKindTitle(ObjectKind::Text));
    e->acceptProposedAction();
    setFocus();
}

} // namespace kp::report
