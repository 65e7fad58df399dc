/*
 * Keeps the template being designed and turns each menu operation into an undo step. Every edit
 * goes through change(), which runs a function on a copy of the whole DesignState and pushes a
 * StateStep holding the states before and after; pushing runs redo(), which installs the new state
 * through setState. Selecting objects, bands or pages changes only selection fields and never
 * makes a step. A mouse drag runs between beginLive and commitLive or cancelLive, recomputed each
 * time from the state kept at its start. Edits that move objects finish with settleIntoBands, so
 * each object belongs to the band it stands over.
 */
#include "DesignDocument.h"

#include "platform/report/template/TemplateFile.h"

#include <QBuffer>
#include <QSet>
#include <algorithm>

namespace kp::report {

QString objectKindTitle(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::Text:
        return QStringLiteral("Текст");
    case ObjectKind::Picture:
        return QStringLiteral("Рисунок");
    case ObjectKind::Line:
        return QStringLiteral("Линия");
    case ObjectKind::Rectangle:
        return QStringLiteral("Прямоугольник");
    case ObjectKind::Chart:
        return QStringLiteral("Диаграмма");
    case ObjectKind::DataTable:
        return QStringLiteral("Таблица данных");
    }
    return {};
}

namespace {

// The prefix of a new object's name, numbered later by uniqueName or paste; "Object" is the
// fallback for a value outside the listed kinds.
QString nameBase(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::Text:
        return QStringLiteral("Text");
    case ObjectKind::Picture:
        return QStringLiteral("Picture");
    case ObjectKind::Line:
        return QStringLiteral("Line");
    case ObjectKind::Rectangle:
        return QStringLiteral("Rect");
    case ObjectKind::Chart:
        return QStringLiteral("Chart");
    case ObjectKind::DataTable:
        return QStringLiteral("Table");
    }
    return QStringLiteral("Object");
}

// The prefix of a new band's name, numbered by uniqueName.
QString bandNameBase(BandKind kind) {
    switch (kind) {
    case BandKind::ReportTitle:
        return QStringLiteral("ReportTitle");
    case BandKind::PageHeader:
        return QStringLiteral("PageHeader");
    case BandKind::ColumnHeader:
        return QStringLiteral("ColumnHeader");
    case BandKind::MasterData:
        return QStringLiteral("MasterData");
    case BandKind::PageFooter:
        return QStringLiteral("PageFooter");
    case BandKind::ReportSummary:
        return QStringLiteral("ReportSummary");
    }
    return QStringLiteral("Band");
}

// The order of bands on a page as preparation reads them; column headers stand right above
// their data band.
int bandOrder(BandKind kind) {
    // A band of a kind not listed sorts with the data bands.
    switch (kind) {
    case BandKind::PageHeader:
        return 0;
    case BandKind::ReportTitle:
        return 1;
    case BandKind::ColumnHeader:
        return 2;
    case BandKind::MasterData:
        return 3;
    case BandKind::ReportSummary:
        return 4;
    case BandKind::PageFooter:
        return 5;
    }
    return 3;
}

} // namespace

// An undo step that swaps the whole design state; undo installs the state before, redo the state
// after, and QUndoStack runs redo once at push.
class StateStep : public QUndoCommand {
public:
    StateStep(DesignDocument *doc, const QString &name, DesignState before, DesignState after,
              int key)
        : QUndoCommand(name), doc_(doc), before_(std::move(before)), after_(std::move(after)),
          key_(key) {}
    void undo() override { doc_->setState(before_); }
    void redo() override { doc_->setState(after_); }
    // QUndoStack tries to merge only steps with equal ids other than -1: 1 for arrow-key moves, 2
    // for arrow-key resizes.
    int id() const override { return key_; }
    // Merges only when the new step starts from the selection and page this one ended on, so arrow
    // presses on the same objects become one step. For three presses the merged step keeps the
    // first before-state and the last after-state.
    bool mergeWith(const QUndoCommand *other) override {
        const auto *o = static_cast<const StateStep *>(other);
        if (o->before_.selection != after_.selection || o->before_.page != after_.page)
            return false;
        after_ = o->after_;
        return true;
    }

private:
    DesignDocument *doc_;
    DesignState before_, after_;
    int key_;
};

DesignDocument::DesignDocument(QObject *parent) : QObject(parent) {
    // Modified is the inverse of the stack's clean state, so undoing back to the saved point
    // clears it again.
    connect(&undo_, &QUndoStack::cleanChanged, this,
            [this](bool clean) { emit modifiedChanged(!clean); });
}

void DesignDocument::load(const Report &report, const QString &fileName) {
    // The live state is dropped too, so a drag in progress cannot restore the previous template
    // over the new one.
    undo_.clear();
    live_.reset();
    DesignState s;
    s.report = report;
    if (s.report.pages.isEmpty()) {
        // A new report starts with one page and a title band to put things on; it is not a
        // change of the operator's until he makes one.
        Page p;
        p.name = QStringLiteral("Page1");
        p.paperWidth = settings_.pageWidth;
        p.paperHeight = settings_.pageHeight;
        p.landscape = settings_.pageLandscape;
        p.leftMargin = p.topMargin = p.rightMargin = p.bottomMargin = settings_.pageMargin;
        Band b;
        b.kind = BandKind::ReportTitle;
        b.name = QStringLiteral("ReportTitle1");
        b.height = 30;
        p.bands << b;
        s.report.pages << p;
    }
    // fileName_ is set before setState, which copies it into the report.
    fileName_ = fileName;
    s.report.fileName = fileName;
    setState(s);
    // The explicit signal is needed because a stack that was already clean emits no cleanChanged.
    undo_.setClean();
    emit modifiedChanged(false);
}

void DesignDocument::markSaved(const QString &fileName) {
    fileName_ = fileName;
    s_.report.fileName = fileName;
    // If the stack was dirty, cleanChanged reports the document as unmodified; later undo or redo
    // past this point marks it modified again.
    undo_.setClean();
}

int DesignDocument::targetBand() const {
    // Returns -1 with no page or no bands, so callers such as paste give up.
    if (!hasPage() || page().bands.isEmpty()) return -1;
    if (s_.band >= 0 && s_.band < page().bands.size()) return s_.band;
    // With nothing picked by caption, the band of the first picked object: selection {2,0} then
    // {0,1} gives band 2.
    if (!s_.selection.isEmpty()) return s_.selection.first().band;
    return 0;
}

void DesignDocument::setState(const DesignState &s, bool selectionOnly) {
    const bool reportChanged = !selectionOnly;
    s_ = s;
    // Every installed state takes the current file name, so undoing past a save-as keeps the new
    // name.
    s_.report.fileName = fileName_;
    // Selection-only changes skip changed(); selectionChanged is emitted in both cases.
    if (reportChanged) emit changed();
    emit selectionChanged();
}

void DesignDocument::setCurrentPage(int page) {
    // Refs in a selection point into one page, so switching pages clears the selection and the
    // band.
    if (page < 0 || page >= s_.report.pages.size() || page == s_.page) return;
    DesignState s = s_;
    s.page = page;
    s.selection.clear();
    s.band = -1;
    setState(s, true);
}

void DesignDocument::select(const QList<ObjectRef> &objects) {
    DesignState s = s_;
    s.selection = objects;
    s.band = -1;
    setState(s, true);
}

void DesignDocument::selectBand(int band) {
    DesignState s = s_;
    s.selection.clear();
    s.band = band;
    setState(s, true);
}

void DesignDocument::selectAll() {
    if (!hasPage()) return;
    QList<ObjectRef> all;
    for (int b = 0; b < page().bands.size(); ++b)
        for (int i = 0; i < page().bands[b].objects.size(); ++i)
            all << ObjectRef{b, i};
    select(all);
}

void DesignDocument::change(const QString &name, const std::function<void(DesignState &)> &fn,
                            int mergeKey) {
    // A change during a drag first puts back the state from before the drag, so the drag's partial
    // edit is neither applied nor undoable.
    if (live_) cancelLive();
    DesignState next = s_;
    fn(next);
    // Example: a function that only selects an object gives an equal report, so the new selection
    // is installed with no step.
    if (next.report == s_.report) { // nothing changed in the report: no step to undo
        if (next.selection != s_.selection || next.page != s_.page || next.band != s_.band)
            setState(next, true);
        return;
    }
    // push runs StateStep::redo, which installs next; the function always runs before change
    // returns, so callers capture their locals by reference.
    undo_.push(new StateStep(this, name, s_, next, mergeKey));
}

void DesignDocument::beginLive() { live_ = s_; }

void DesignDocument::updateLive(const std::function<void(DesignState &)> &fn) {
    if (!live_) return;
    // Each update starts from the state kept at beginLive, not the last update, so fn applies the
    // drag's total offset.
    DesignState next = *live_;
    fn(next);
    setState(next);
}

void DesignDocument::commitLive(const QString &name) {
    if (!live_) return;
    DesignState before = std::move(*live_);
    live_.reset();
    // A drag that ends where it began leaves no undo step.
    if (before.report == s_.report) return;
    // After equals the current live state, so redo at push reinstalls it unchanged; -1 keeps this
    // step from merging.
    undo_.push(new StateStep(this, name, std::move(before), s_, -1));
}

void DesignDocument::cancelLive() {
    if (!live_) return;
    DesignState before = std::move(*live_);
    live_.reset();
    setState(before);
}

// Page, band and object names all count, across every page.
QString DesignDocument::uniqueName(const QString &base) const {
    QSet<QString> used;
    for (const Page &p : s_.report.pages) {
        used.insert(p.name);
        for (const Band &b : p.bands) {
            used.insert(b.name);
            for (const ReportObject &o : b.objects)
                used.insert(o.name);
        }
    }
    // The first free number wins even with gaps: with Text1 and Text3 used, the result is Text2.
    for (int n = 1;; ++n)
        if (!used.contains(base + QString::number(n))) return base + QString::number(n);
}

ReportObject DesignDocument::newObject(ObjectKind kind, const QPointF &pos) const {
    ReportObject o;
    o.kind = kind;
    // Negative drop positions are clamped to the band's left and top edge.
    o.left = std::max(0.0, pos.x());
    o.top = std::max(0.0, pos.y());
    o.font = settings_.textFont;
    switch (kind) {
    case ObjectKind::Text:
        o.width = 50;
        o.height = 6;
        break;
    case ObjectKind::Picture:
        o.width = o.height = 30;
        break;
    case ObjectKind::Line:
        o.width = 50;
        o.height = 0;
        break;
    case ObjectKind::Rectangle:
        o.width = 40;
        o.height = 20;
        break;
    case ObjectKind::Chart:
        o.width = 150;
        o.height = 80;
        o.fill = Qt::white;
        break;
    case ObjectKind::DataTable:
        o.font.pointSize = 8;
        o.frame = true;
        // Fills the page's printable width to the right of the drop point, at least 20; 100 when
        // no page is shown. Two rows tall, matching the caption row and data row drawn for a
        // table.
        o.width = hasPage() ? std::max(20.0, page().printableWidth() - o.left) : 100;
        o.height = o.rowHeight * 2;
        break;
    }
    return o;
}

ObjectRef DesignDocument::insertObject(ObjectKind kind, int band, const QPointF &pos,
                                       const QString &text) {
    ReportObject o = newObject(kind, pos);
    if (kind == ObjectKind::Text) o.text = text; // the others keep no text in the template
    insertObject(o, band, QStringLiteral("Вставка: ") + objectKindTitle(kind));
    // The new object is the whole selection after a successful insert; if nothing was inserted
    // this is the first old selection entry, or a default ObjectRef when the selection is empty.
    return s_.selection.value(0);
}

void DesignDocument::insertObject(ReportObject o, int band, const QString &stepName) {
    // An invalid band makes no step.
    if (!hasPage() || band < 0 || band >= page().bands.size()) return;
    // The name is fixed before the step so the object keeps it on redo.
    if (o.name.isEmpty()) o.name = uniqueName(nameBase(o.kind));
    change(stepName, [&](DesignState &s) {
        Band &b = s.report.pages[s.page].bands[band];
        b.objects << o;
        // The band grows to hold what was put on it.
        b.height = std::max(b.height, o.top + o.height);
        s.selection = {ObjectRef{band, int(b.objects.size()) - 1}};
        s.band = -1;
    });
}

void DesignDocument::insertBand(BandKind kind, const QString &dataset) {
    if (!hasPage()) return;
    Band b;
    b.kind = kind;
    b.name = uniqueName(bandNameBase(kind));
    b.height = kind == BandKind::ReportTitle || kind == BandKind::ReportSummary ? 20 : 10;
    if (kind == BandKind::MasterData) b.dataset = dataset;
    change(QStringLiteral("Вставка полосы: ") + bandKindTitle(kind), [&](DesignState &s) {
        QList<Band> &bands = s.report.pages[s.page].bands;
        int at = 0;
        // The new band goes after every band that sorts no later than it, stopping at the first
        // that sorts later. With PageHeader, ReportTitle, MasterData, PageFooter, a ColumnHeader
        // (2) stops at MasterData (3) and lands at index 2.
        while (at < bands.size() && bandOrder(bands[at].kind) <= bandOrder(kind))
            ++at;
        bands.insert(at, b);
        s.selection.clear();
        // The inserted band becomes the picked band.
        s.band = at;
    });
}

void DesignDocument::deleteSelection() {
    if (!hasPage()) return;
    // With no objects selected, the band picked by its caption is deleted together with its
    // objects.
    if (s_.selection.isEmpty()) {
        if (s_.band < 0 || s_.band >= page().bands.size()) return;
        change(QStringLiteral("Удаление полосы"), [](DesignState &s) {
            s.report.pages[s.page].bands.removeAt(s.band);
            s.band = -1;
        });
        return;
    }
    change(QStringLiteral("Удаление"), [](DesignState &s) {
        QList<ObjectRef> refs = s.selection;
        // The refs are sorted and walked backwards, so within a band higher indices go first and
        // the refs still waiting keep pointing at their objects.
        std::sort(refs.begin(), refs.end());
        Page &p = s.report.pages[s.page];
        for (auto it = refs.rbegin(); it != refs.rend(); ++it)
            p.bands[it->band].objects.removeAt(it->index);
        s.selection.clear();
    });
}

// Only selected objects are checked and moved; the others keep their band and index.
void DesignDocument::settleIntoBands(DesignState &s) {
    Page &p = s.report.pages[s.page];
    const QList<BandPlace> places = layoutBands(p);
    struct Moved {
        ReportObject o;
        int band;
        int selPos;
    };
    QList<QList<std::pair<ReportObject, int>>> kept(p.bands.size());
    QList<Moved> moved;
    for (int b = 0; b < p.bands.size(); ++b) {
        for (int i = 0; i < p.bands[b].objects.size(); ++i) {
            ReportObject o = p.bands[b].objects[i];
            // sel is the object's position in the selection, kept so the rebuilt selection
            // preserves picking order.
            const int sel = int(s.selection.indexOf(ObjectRef{b, i}));
            int target = b;
            if (sel >= 0) {
                const double sceneTop = places[b].top + o.top;
                // Example with band 0 spanning 15..45 and band 1 spanning 50..70: an object of
                // band 0 at top 52 stands at 67, lands in band 1 with top 17. A top in band 1's
                // caption gives a negative top, clamped to 0.
                target = bandAt(places, sceneTop);
                o.top = std::max(0.0, sceneTop - places[target].top);
                o.left = std::max(0.0, o.left);
            }
            if (target == b)
                kept[b] << std::make_pair(o, sel);
            else
                moved << Moved{o, target, sel};
        }
    }
    // Nothing to rebuild: no object moved and no refs need updating.
    if (moved.isEmpty() && s.selection.isEmpty()) return;
    for (const Moved &m : moved)
        kept[m.band] << std::make_pair(m.o, m.selPos);
    QList<ObjectRef> selection(s.selection.size());
    for (int b = 0; b < p.bands.size(); ++b) {
        QList<ReportObject> objects;
        objects.reserve(kept[b].size());
        for (int i = 0; i < kept[b].size(); ++i) {
            objects << kept[b][i].first;
            if (kept[b][i].second >= 0) selection[kept[b][i].second] = ObjectRef{b, i};
        }
        // An unchanged list is not reassigned, so the band keeps sharing its data with the state
        // before the step.
        if (objects != p.bands[b].objects) p.bands[b].objects = objects;
    }
    s.selection = selection;
}

void DesignDocument::moveSelection(double dx, double dy, bool byKeys) {
    if (s_.selection.isEmpty()) return;
    change(
        QStringLiteral("Перемещение"),
        [&](DesignState &s) {
            Page &p = s.report.pages[s.page];
            for (const ObjectRef &r : s.selection) {
                ReportObject &o = p.bands[r.band].objects[r.index];
                // Only the left edge is clamped; a negative top is resolved by settleIntoBands,
                // which may move the object to the band above.
                o.left = std::max(0.0, o.left + dx);
                o.top += dy;
            }
            settleIntoBands(s);
        },
        byKeys ? 1 : -1);
}

void DesignDocument::resizeSelection(double dw, double dh, bool byKeys) {
    if (s_.selection.isEmpty()) return;
    change(
        QStringLiteral("Изменение размера"),
        [&](DesignState &s) {
            Page &p = s.report.pages[s.page];
            for (const ObjectRef &r : s.selection) {
                ReportObject &o = p.bands[r.band].objects[r.index];
                // Sizes stop at 0; a resize never changes bands, so no settling.
                o.width = std::max(0.0, o.width + dw);
                o.height = std::max(0.0, o.height + dh);
            }
        },
        byKeys ? 2 : -1);
}

void DesignDocument::align(AlignKind kind) {
    // Aligning needs a reference and at least one other object.
    if (s_.selection.size() < 2) return;
    // Indexed by the AlignKind value, so the list follows the enum's order.
    static const char *const names[] = {"Выравнивание по левому краю",
                                        "Выравнивание по правому краю",
                                        "Выравнивание по верхнему краю",
                                        "Выравнивание по нижнему краю",
                                        "Выравнивание центров по горизонтали",
                                        "Выравнивание центров по вертикали",
                                        "Одинаковая ширина",
                                        "Одинаковая высота"};
    change(QString::fromUtf8(names[int(kind)]), [kind](DesignState &s) {
        Page &p = s.report.pages[s.page];
        const QList<BandPlace> places = layoutBands(p);
        // The first picked object is the reference; positions are compared on the page and turned
        // back into band-relative ones.
        const QRectF ref = objectRect(p, places, s.selection.first());
        for (const ObjectRef &r : s.selection) {
            ReportObject &o = p.bands[r.band].objects[r.index];
            const double bandTop = places[r.band].top;
            switch (kind) {
            case AlignKind::Left:
                // Example: a reference at page x 35 with a left margin of 10 gives every object
                // left 25.
                o.left = ref.left() - p.leftMargin;
                break;
            case AlignKind::Right:
                o.left = std::max(0.0, ref.right() - p.leftMargin - o.width);
                break;
            case AlignKind::Top:
                // An object in another band may get a negative top or one past its band here;
                // settleIntoBands then moves it to the band it stands over.
                o.top = ref.top() - bandTop;
                break;
            case AlignKind::Bottom:
                o.top = ref.bottom() - bandTop - o.height;
                break;
            case AlignKind::HCenter:
                o.left = std::max(0.0, ref.center().x() - p.leftMargin - o.width / 2);
                break;
            case AlignKind::VCenter:
                o.top = ref.center().y() - bandTop - o.height / 2;
                break;
            case AlignKind::SameWidth:
                o.width = ref.width();
                break;
            case AlignKind::SameHeight:
                o.height = ref.height();
                break;
            }
        }
        settleIntoBands(s);
    });
}

namespace {

// Moves the selected objects of each band to its end (front) or start (back), keeping their
// order among themselves.
void restack(DesignState &s, bool front) {
    Page &p = s.report.pages[s.page];
    // Rebuilt in selection order: each picked object's new ref goes to its old position in the
    // selection.
    QList<ObjectRef> selection(s.selection.size());
    for (int b = 0; b < p.bands.size(); ++b) {
        QList<ReportObject> picked, rest;
        QList<int> pickedSel;
        for (int i = 0; i < p.bands[b].objects.size(); ++i) {
            const int sel = int(s.selection.indexOf(ObjectRef{b, i}));
            if (sel >= 0) {
                picked << p.bands[b].objects[i];
                pickedSel << sel;
            } else {
                rest << p.bands[b].objects[i];
            }
        }
        if (picked.isEmpty()) continue;
        const int start = front ? int(rest.size()) : 0;
        // Later entries are drawn later, on top. Example: [A,B,C,D] with C then A picked, bringing
        // to front gives [B,D,A,C]; the selection becomes refs 3 and 2.
        p.bands[b].objects = front ? rest + picked : picked + rest;
        for (int k = 0; k < pickedSel.size(); ++k)
            selection[pickedSel[k]] = ObjectRef{b, start + k};
    }
    s.selection = selection;
}

} // namespace

void DesignDocument::bringToFront() {
    change(QStringLiteral("На передний план"), [](DesignState &s) { restack(s, true); });
}

void DesignDocument::sendToBack() {
    change(QStringLiteral("На задний план"), [](DesignState &s) { restack(s, false); });
}

void DesignDocument::setSelectedObjects(const QString &name,
                                        const std::function<void(ReportObject &)> &fn) {
    if (s_.selection.isEmpty()) return;
    // If fn changes nothing, change() makes no step.
    change(name, [&](DesignState &s) {
        Page &p = s.report.pages[s.page];
        for (const ObjectRef &r : s.selection)
            fn(p.bands[r.band].objects[r.index]);
    });
}

void DesignDocument::setBand(const QString &name, const std::function<void(Band &)> &fn) {
    // The band index is read before the step and captured, so the step acts on the band picked
    // now.
    const int band = s_.band;
    if (!hasPage() || band < 0 || band >= page().bands.size()) return;
    change(name, [&](DesignState &s) { fn(s.report.pages[s.page].bands[band]); });
}

void DesignDocument::setPage(const QString &name, const std::function<void(Page &)> &fn) {
    if (!hasPage()) return;
    change(name, [&](DesignState &s) { fn(s.report.pages[s.page]); });
}

void DesignDocument::addPage() {
    Page p;
    // Names are taken before the step from the names of all pages, so the new band's name differs
    // from title bands elsewhere.
    p.name = uniqueName(QStringLiteral("Page"));
    p.paperWidth = settings_.pageWidth;
    p.paperHeight = settings_.pageHeight;
    p.landscape = settings_.pageLandscape;
    p.leftMargin = p.topMargin = p.rightMargin = p.bottomMargin = settings_.pageMargin;
    Band b;
    b.kind = BandKind::ReportTitle;
    b.name = uniqueName(QStringLiteral("ReportTitle"));
    b.height = 30;
    p.bands << b;
    change(QStringLiteral("Новая страница"), [&](DesignState &s) {
        // The new page goes right after the current one and becomes current.
        const int at = s.report.pages.isEmpty() ? 0 : s.page + 1;
        s.report.pages.insert(at, p);
        s.page = at;
        s.selection.clear();
        s.band = -1;
    });
}

void DesignDocument::deletePage() {
    if (s_.report.pages.size() < 2) return; // the designer always shows a page
    change(QStringLiteral("Удаление страницы"), [](DesignState &s) {
        s.report.pages.removeAt(s.page);
        // The current page stays at its index, or the new last one: deleting page 2 of 3 shows
        // page 1.
        s.page = std::min(s.page, int(s.report.pages.size()) - 1);
        s.selection.clear();
        s.band = -1;
    });
}

void DesignDocument::movePage(int from, int to) {
    const int n = int(s_.report.pages.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
    change(QStringLiteral("Перемещение страницы"), [&](DesignState &s) {
        s.report.pages.move(from, to);
        // The current page follows the moved page to its new place.
        s.page = to;
        s.selection.clear();
        s.band = -1;
    });
}

QByteArray DesignDocument::copySelection() const {
    if (s_.selection.isEmpty()) return {};
    Report r;
    // Only the selected objects are written: one page, one band, no datasets; positions stay
    // relative to their bands.
    r.datasets.clear();
    Page p;
    Band b;
    b.kind = BandKind::ReportTitle;
    for (const ObjectRef &ref : s_.selection)
        b.objects << object(ref);
    p.bands << b;
    r.pages << p;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeTemplate(r, buffer);
    return bytes;
}

bool DesignDocument::paste(const QByteArray &data) {
    const int band = targetBand();
    // No band to paste into, or empty data, gives false with no step.
    if (band < 0 || data.isEmpty()) return false;
    QList<ReportObject> objects;
    try {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        const Report r = readTemplate(buffer);
        // Objects of every page and band in the data are pasted, in their order, into the one
        // target band.
        for (const Page &p : r.pages)
            for (const Band &b : p.bands)
                objects += b.objects;
    } catch (const ReportError &) {
        return false; // not objects of ours
    }
    if (objects.isEmpty()) return false;
    change(QStringLiteral("Вставка из буфера"), [&](DesignState &s) {
        Band &b = s.report.pages[s.page].bands[band];
        // Only object names count here, unlike uniqueName, which also counts pages and bands.
        QSet<QString> names;
        for (const Page &p : s.report.pages)
            for (const Band &other : p.bands)
                for (const ReportObject &o : other.objects)
                    names.insert(o.name);
        s.selection.clear();
        s.band = -1;
        for (ReportObject o : objects) {
            // A copy put over its original is put a little aside, so that both can be seen.
            for (const ReportObject &old : b.objects)
                if (old.left == o.left && old.top == o.top) {
                    o.left += 5;
                    o.top += 5;
                    break;
                }
            if (o.name.isEmpty() || names.contains(o.name)) {
                // A taken name loses its trailing digits and gets the first free number: Text3
                // with Text1 free becomes Text1; an all-digit or empty name uses the kind's
                // prefix.
                QString base = o.name;
                while (!base.isEmpty() && base.back().isDigit())
                    base.chop(1);
                if (base.isEmpty()) base = nameBase(o.kind);
                for (int n = 1;; ++n)
                    if (!names.contains(base + QString::number(n))) {
                        o.name = base + QString::number(n);
                        break;
                    }
            }
            names.insert(o.name);
            b.objects << o;
            // The target band grows to hold each pasted object, as in insertObject.
            b.height = std::max(b.height, o.top + o.height);
            s.selection << ObjectRef{band, int(b.objects.size()) - 1};
        }
    });
    return true;
}

} // namespace kp::report
