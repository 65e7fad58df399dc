/*
 * Builds the properties form for the current selection of a DesignDocument. It shows the selected
 * objects' fields when any object is selected, otherwise those of the selected band, otherwise
 * those of the page. rebuild runs on every selectionChanged and on setData: it retires the old
 * rows, then fills the form through small builders (number, flag, line, colour, choice,
 * datasetChoice, button). Each builder names its editor after the field and hands the entered
 * value to a callback that changes the document under an undo title. applying_ is raised while
 * most of these callbacks run, so a selectionChanged arriving mid-change does not tear down the
 * editor that made it.
 */
#include "PropertiesPanel.h"

#include "platform/report/designer/DesignerDialogs.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace kp::report {

namespace {

QString mm(double v) {
    QLocale l;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l.toString(v, 'g', 10);
}

// A number as the operator types it: the locale's comma or a point.
bool parseNumber(const QString &text, double *v) {
    // The current locale is tried first and the C locale second, so "12.5" is still accepted where
    // the locale's decimal sign is a comma; text that parses to infinity or NaN is refused.
    bool ok = false;
    *v = QLocale().toDouble(text.trimmed(), &ok);
    if (!ok) *v = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok && std::isfinite(*v);
}

// For family "Sans", 10 points and bold this gives "Sans, 10 пт, полужирный".
QString fontText(const Font &f) {
    QString t = QStringLiteral("%1, %2 пт").arg(f.family, mm(f.pointSize));
    if (f.bold) t += QStringLiteral(", полужирный");
    if (f.italic) t += QStringLiteral(", курсив");
    return t;
}

// A 14×14 square filled with the colour; an invalid colour (no colour, or mixed values) draws as
// transparent.
QIcon swatch(const QColor &c) {
    QPixmap p(14, 14);
    p.fill(c.isValid() ? c : QColor(Qt::transparent));
    return QIcon(p);
}

// The value of a field over the selected objects and whether they all have it.
template <typename T, typename Get> std::pair<T, bool> common(const DesignDocument &doc, Get get) {
    // The selection must not be empty, since its first entry is read unconditionally; the first
    // object's value is returned, paired with false as soon as any selected object differs from it
    // by ==.
    const QList<ObjectRef> &sel = doc.selection();
    T first = get(doc.object(sel.first()));
    for (const ObjectRef &r : sel)
        if (!(get(doc.object(r)) == first)) return {first, false};
    return {first, true};
}

// Portrait sizes in millimetres; the page's own orientation is ignored when it is matched against
// this table in addPageFields.
const struct PaperSize {
    const char *name;
    double width, height; // portrait
} kPapers[] = {{"A4", 210, 297}, {"A3", 297, 420}, {"A5", 148, 210}, {"Letter", 215.9, 279.4}};

} // namespace

// Lays out a bold heading, then the form, then a stretch that keeps the rows at the top of the
// panel.
PropertiesPanel::PropertiesPanel(DesignDocument &doc, QWidget *parent)
    : QWidget(parent), doc_(doc) {
    setObjectName(QStringLiteral("PropertiesPanel"));
    auto *lay = new QVBoxLayout(this);
    heading_ = new QLabel(this);
    QFont bold = heading_->font();
    bold.setBold(true);
    heading_->setFont(bold);
    lay->addWidget(heading_);
    form_ = new QFormLayout;
    form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    lay->addLayout(form_);
    lay->addStretch();
    // Skips the rebuild while one of the panel's editors is applying a value, so the editor that
    // started the change is not deleted during its own signal.
    auto refresh = [this] {
        if (!applying_) rebuild();
    };
    connect(&doc_, &DesignDocument::selectionChanged, this, refresh);
    rebuild();
}

// Only the pointer is stored; the rebuild lets dataset lists and the text check use the new
// registry.
void PropertiesPanel::setData(const DataRegistry *registry) {
    data_ = registry;
    rebuild();
}

// Finds editors by object name, searching nested widgets too; retired editors have their names
// cleared, so only editors of the current form match.
QWidget *PropertiesPanel::editor(const QString &field) const { return findChild<QWidget *>(field); }

// Empty when the form has no text check row or it found nothing.
QString PropertiesPanel::problem() const { return problem_ ? problem_->text() : QString(); }

void PropertiesPanel::add(const QString &label, QWidget *editor) { form_->addRow(label, editor); }

// Shows the value only when every selected object has it; otherwise the field stays empty with the
// "разные" hint.
QWidget *PropertiesPanel::number(const QString &field, const QString &label, double value,
                                 bool same, std::function<void(double)> apply, double min,
                                 double max) {
    auto *e = new QLineEdit(same ? mm(value) : QString(), this);
    e->setObjectName(field);
    if (!same) e->setPlaceholderText(QStringLiteral("разные"));
    connect(e, &QLineEdit::editingFinished, this, [this, e, apply, min, max] {
        // Leaving an empty field (for example a mixed field left untouched) changes nothing.
        if (e->text().trimmed().isEmpty()) return;
        double v = 0;
        // A value that does not parse, or lies outside [min, max], is not applied: with the range
        // 0 to 50, typing 60 turns the field red with the tooltip "Введите число от 0 до 50.".
        if (!parseNumber(e->text(), &v) || v < min || v > max) {
            e->setStyleSheet(QStringLiteral("background: #ffd0d0"));
            e->setToolTip(QStringLiteral("Введите число от %1 до %2.").arg(mm(min), mm(max)));
            return;
        }
        e->setStyleSheet(QString());
        e->setToolTip(QString());
        applying_ = true;
        apply(v);
        applying_ = false;
    });
    add(label, e);
    return e;
}

// A mixed value shows as partially checked; the first click moves a tristate box from partial to
// checked, and the box then becomes two-state, so mixed becomes "on" for all.
QWidget *PropertiesPanel::flag(const QString &field, const QString &label, bool value, bool same,
                               std::function<void(bool)> apply) {
    auto *c = new QCheckBox(this);
    c->setObjectName(field);
    c->setTristate(!same);
    c->setCheckState(same ? (value ? Qt::Checked : Qt::Unchecked) : Qt::PartiallyChecked);
    connect(c, &QCheckBox::clicked, this, [this, c, apply] {
        c->setTristate(false);
        applying_ = true;
        apply(c->isChecked());
        applying_ = false;
    });
    add(label, c);
    return c;
}

// Text editor for a single string; mixed values leave it empty with a hint.
QWidget *PropertiesPanel::line(const QString &field, const QString &label, const QString &value,
                               bool same, std::function<void(const QString &)> apply) {
    auto *e = new QLineEdit(same ? value : QString(), this);
    e->setObjectName(field);
    if (!same) e->setPlaceholderText(QStringLiteral("разные"));
    connect(e, &QLineEdit::editingFinished, this, [this, e, apply] {
        // editingFinished also fires on focus loss and after Return; the modified flag keeps an
        // untouched field from making an undo step, and clearing it before applying stops a second
        // signal from applying the same text twice.
        if (!e->isModified()) return;
        e->setModified(false);
        applying_ = true;
        apply(e->text());
        applying_ = false;
    });
    add(label, e);
    return e;
}

// The field's name goes on the button, not on its container, so editor(field) returns the button;
// the dialog opens on the colour captured when the form was built, or on white when there is none.
QWidget *PropertiesPanel::colour(const QString &field, const QString &label, const QColor &value,
                                 bool same, bool allowNone,
                                 std::function<void(const QColor &)> apply) {
    auto *box = new QWidget(this);
    auto *lay = new QHBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    auto *b = new QPushButton(box);
    b->setObjectName(field);
    b->setIcon(swatch(same ? value : QColor()));
    b->setText(!same ? QStringLiteral("разные")
                     : (value.isValid() ? value.name() : QStringLiteral("нет")));
    connect(b, &QPushButton::clicked, this, [this, value, apply] {
        const QColor c = QColorDialog::getColor(value.isValid() ? value : QColor(Qt::white), this,
                                                QStringLiteral("Цвет"));
        // A cancelled colour dialog returns an invalid colour, and nothing is applied.
        if (!c.isValid()) return;
        apply(c);
    });
    lay->addWidget(b, 1);
    if (allowNone) {
        auto *none = new QToolButton(box);
        none->setText(QStringLiteral("Нет"));
        none->setToolTip(QStringLiteral("Без заливки"));
        // An invalid colour is what this button applies, standing for "no fill".
        connect(none, &QToolButton::clicked, this, [apply] { apply(QColor()); });
        lay->addWidget(none);
    }
    add(label, box);
    return b;
}

// An index of -1 leaves the box blank for mixed values; activated fires only on the operator's
// choice, so setting the starting index here applies nothing.
QWidget *PropertiesPanel::choice(const QString &field, const QString &label,
                                 const QStringList &items, int current,
                                 std::function<void(int)> apply) {
    auto *c = new QComboBox(this);
    c->setObjectName(field);
    c->addItems(items);
    c->setCurrentIndex(current);
    connect(c, &QComboBox::activated, this, [this, apply](int i) {
        applying_ = true;
        apply(i);
        applying_ = false;
    });
    add(label, c);
    return c;
}

// Editable, so a dataset name missing from the registry can be typed or kept; with allowNone an
// empty first item lets the operator choose no dataset; the text is trimmed before it is applied.
QWidget *PropertiesPanel::datasetChoice(const QString &field, const QString &label,
                                        const QString &value, bool allowNone,
                                        std::function<void(const QString &)> apply) {
    auto *c = new QComboBox(this);
    c->setObjectName(field);
    c->setEditable(true);
    if (allowNone) c->addItem(QString());
    if (data_) c->addItems(data_->datasetNames());
    c->setCurrentText(value);
    connect(c, &QComboBox::activated, this, [this, c, apply] {
        applying_ = true;
        apply(c->currentText().trimmed());
        applying_ = false;
    });
    add(label, c);
    return c;
}

// The click handler is connected as given, without raising applying_.
QWidget *PropertiesPanel::button(const QString &field, const QString &label, const QString &text,
                                 std::function<void()> onClick) {
    auto *b = new QPushButton(text, this);
    b->setObjectName(field);
    connect(b, &QPushButton::clicked, this, onClick);
    add(label, b);
    return b;
}

// Checks a copy of the single selected object with the typed text, so the document stays unchanged
// until editing finishes; with no registry set, an empty registry is checked against. Problems are
// shown one per line, and the label is hidden when there are none.
void PropertiesPanel::checkText(const QString &text) {
    if (!problem_ || doc_.selection().size() != 1) return;
    ReportObject o = doc_.object(doc_.selection().first());
    o.text = text;
    const DataRegistry none;
    const QStringList problems = checkObject(o, data_ ? *data_ : none);
    problem_->setText(problems.join(u'\n'));
    problem_->setVisible(!problems.isEmpty());
}

void PropertiesPanel::rebuild() {
    // The problem label is one of the rows retired below, so the pointer is dropped before the
    // rows go.
    problem_ = nullptr;
    // The old editors go later: this may run inside a signal of one of them (a dialog's button).
    auto retire = [](QLayoutItem *item) {
        if (!item || !item->widget()) return;
        QWidget *w = item->widget();
        // Names are cleared at once so editor() and findChild do not return a retired widget
        // before deleteLater removes it; hiding it takes it off the screen meanwhile.
        w->setObjectName(QString());
        for (QWidget *child : w->findChildren<QWidget *>())
            child->setObjectName(QString());
        w->hide();
        w->deleteLater();
    };
    // Rows are always taken from the top until none remain; the layout items themselves are
    // deleted here, their widgets later.
    while (form_->rowCount() > 0) {
        const QFormLayout::TakeRowResult row = form_->takeRow(0);
        retire(row.labelItem);
        retire(row.fieldItem);
        delete row.labelItem;
        delete row.fieldItem;
    }
    // Without a page there is nothing to edit: the heading is cleared and the form stays empty.
    if (!doc_.hasPage()) {
        heading_->setText(QString());
        return;
    }
    // Objects take precedence over a band, and a band index outside the page's bands falls through
    // to the page fields.
    if (!doc_.selection().isEmpty())
        addObjectFields();
    else if (doc_.selectedBand() >= 0 && doc_.selectedBand() < doc_.page().bands.size())
        addBandFields();
    else
        addPageFields();
}

// Each group of fields appears only when every selected object's kind supports it, and a field
// shows its value only when all the selected objects agree.
void PropertiesPanel::addObjectFields() {
    const QList<ObjectRef> &sel = doc_.selection();
    const ReportObject &first = doc_.object(sel.first());
    // True when every selected object has the first object's kind; the chart and table groups
    // require this.
    bool allSame = true;
    for (const ObjectRef &r : sel)
        allSame = allSame && doc_.object(r).kind == first.kind;
    // True when every selected object's kind is in the list: a text and a line together pass the
    // list of text, line and rectangle, so the colour row shows, but fail the list holding only
    // text, so no text row appears.
    auto all = [&](std::initializer_list<ObjectKind> kinds) {
        for (const ObjectRef &r : sel)
            if (std::find(kinds.begin(), kinds.end(), doc_.object(r).kind) == kinds.end())
                return false;
        return true;
    };
    heading_->setText(sel.size() == 1
                          ? objectKindTitle(first.kind) + QStringLiteral(": ") + first.name
                          : QStringLiteral("Выделено объектов: %1").arg(sel.size()));
    // The name is the undo title; fn is applied by the document to each selected object.
    auto set = [this](const QString &name, std::function<void(ReportObject &)> fn) {
        doc_.setSelectedObjects(name, fn);
    };
    // A name is edited only for a single object, since one name cannot be given to several.
    if (sel.size() == 1)
        line(QStringLiteral("name"), QStringLiteral("Имя"), first.name, true,
             [set](const QString &v) {
                 set(QStringLiteral("Имя"), [v](ReportObject &o) { o.name = v.trimmed(); });
             });
    struct Geo {
        const char *field;
        const char *label;
        double ReportObject::*member;
    };
    // Each row reads and writes its coordinate through the member pointer; the label also serves
    // as the undo title.
    static const Geo geometry[] = {{"left", "Слева, мм", &ReportObject::left},
                                   {"top", "Сверху, мм", &ReportObject::top},
                                   {"width", "Ширина, мм", &ReportObject::width},
                                   {"height", "Высота, мм", &ReportObject::height}};
    for (const Geo &g : geometry) {
        const auto [v, same] =
            common<double>(doc_, [m = g.member](const ReportObject &o) { return o.*m; });
        const QString label = QString::fromUtf8(g.label);
        number(QString::fromLatin1(g.field), label, v, same, [set, m = g.member, label](double x) {
            set(label, [m, x](ReportObject &o) { o.*m = x; });
        });
    }
    if (all({ObjectKind::Text})) {
        const auto [text, same] =
            common<QString>(doc_, [](const ReportObject &o) { return o.text; });
        auto *box = new QWidget(this);
        auto *lay = new QHBoxLayout(box);
        lay->setContentsMargins(0, 0, 0, 0);
        auto *e = new QLineEdit(box);
        e->setObjectName(QStringLiteral("text"));
        // A text with line breaks cannot be shown in a one-line editor, so it is made read-only
        // and changed only through the "…" dialog.
        const bool multiLine = text.contains(u'\n') || text.contains(u'\r');
        e->setText(same ? text : QString());
        e->setReadOnly(multiLine); // a text of several lines is edited in its own window
        if (!same) e->setPlaceholderText(QStringLiteral("разные"));
        // The one-line editor's own editingFinished does not raise applying_, so this helper
        // raises it around the change itself.
        auto apply = [this, set](const QString &v) {
            applying_ = true;
            set(QStringLiteral("Текст"), [v](ReportObject &o) { o.text = v; });
            applying_ = false;
        };
        // textEdited fires only on typing, so each keystroke rechecks the text without touching
        // the document.
        connect(e, &QLineEdit::textEdited, this, [this](const QString &t) { checkText(t); });
        connect(e, &QLineEdit::editingFinished, this, [e, apply] {
            // A read-only editor is skipped so a multi-line text is never overwritten from here.
            if (!e->isModified() || e->isReadOnly()) return;
            e->setModified(false);
            apply(e->text());
        });
        auto *more = new QToolButton(box);
        more->setText(QStringLiteral("…"));
        more->setToolTip(QStringLiteral("Текст в несколько строк"));
        // The dialog opens on the text captured when the form was built, which for mixed texts is
        // the first object's text; after applying it, the one-line editor and the problem label
        // are updated to match.
        connect(more, &QToolButton::clicked, this, [this, e, text, apply] {
            bool ok = false;
            const QString t = QInputDialog::getMultiLineText(
                this, QStringLiteral("Текст"), QStringLiteral("Текст объекта:"), text, &ok);
            if (!ok) return;
            apply(t);
            e->setText(t);
            checkText(t);
        });
        lay->addWidget(e, 1);
        lay->addWidget(more);
        add(QStringLiteral("Текст"), box);
        // The problem label takes a whole row just under the text row and stays hidden until a
        // check finds something.
        problem_ = new QLabel(this);
        problem_->setObjectName(QStringLiteral("problem"));
        problem_->setWordWrap(true);
        problem_->setStyleSheet(QStringLiteral("color: #b00000"));
        problem_->hide();
        form_->addRow(problem_);
        // Checks the starting text, so a problem already in the template shows as soon as the
        // object is selected.
        checkText(e->text());

        const auto [format, sameFormat] =
            common<QString>(doc_, [](const ReportObject &o) { return o.format; });
        auto *f = new QComboBox(this);
        f->setObjectName(QStringLiteral("format"));
        f->setEditable(true);
        f->addItems({QString(), QStringLiteral("number:0"), QStringLiteral("number:2"),
                     QStringLiteral("datetime:dd.MM.yyyy"),
                     QStringLiteral("datetime:dd.MM.yyyy hh:mm")});
        // An empty format stands for no format; mixed formats also show empty, and picking an
        // entry applies it to all the selected objects.
        f->setCurrentText(sameFormat ? format : QString());
        f->setToolTip(QStringLiteral("Формат значений выражений: number:N (N знаков после "
                                     "запятой) или datetime:ШАБЛОН"));
        connect(f, &QComboBox::activated, this, [this, f, set] {
            const QString v = f->currentText().trimmed();
            applying_ = true;
            set(QStringLiteral("Формат"), [v](ReportObject &o) { o.format = v; });
            applying_ = false;
        });
        add(QStringLiteral("Формат"), f);

        const auto [align, sameAlign] =
            common<HAlign>(doc_, [](const ReportObject &o) { return o.align; });
        // The item order follows HAlign's values, since the index is converted to HAlign directly
        // in both directions.
        choice(QStringLiteral("align"), QStringLiteral("Выравнивание"),
               {QStringLiteral("слева"), QStringLiteral("по центру"), QStringLiteral("справа")},
               sameAlign ? int(align) : -1, [set](int i) {
                   set(QStringLiteral("Выравнивание"),
                       [i](ReportObject &o) { o.align = HAlign(i); });
               });
        const auto [stretch, sameStretch] =
            common<bool>(doc_, [](const ReportObject &o) { return o.stretch; });
        flag(QStringLiteral("stretch"), QStringLiteral("Растягивать по тексту"), stretch,
             sameStretch, [set](bool v) {
                 set(QStringLiteral("Растягивание"), [v](ReportObject &o) { o.stretch = v; });
             });
    }
    if (all({ObjectKind::Text, ObjectKind::DataTable})) {
        const auto [font, same] = common<Font>(doc_, [](const ReportObject &o) { return o.font; });
        button(QStringLiteral("font"), QStringLiteral("Шрифт"),
               same ? fontText(font) : QStringLiteral("разные"), [this, font, set] {
                   // Builds the dialog's starting font from the report font; for mixed fonts this
                   // is the first object's font.
                   QFont initial(font.family);
                   initial.setPointSizeF(font.pointSize);
                   initial.setBold(font.bold);
                   initial.setItalic(font.italic);
                   bool ok = false;
                   const QFont f =
                       QFontDialog::getFont(&ok, initial, this, QStringLiteral("Шрифт"));
                   if (!ok) return;
                   Font chosen;
                   chosen.family = f.family();
                   // The chosen size is kept between 1 and 500 points, so 0.5 becomes 1 and 720
                   // becomes 500.
                   chosen.pointSize = std::clamp(f.pointSizeF(), 1.0, 500.0);
                   chosen.bold = f.bold();
                   chosen.italic = f.italic();
                   set(QStringLiteral("Шрифт"), [chosen](ReportObject &o) { o.font = chosen; });
               });
    }
    // Has no "Нет" button, so text, lines and rectangles always keep a colour.
    if (all({ObjectKind::Text, ObjectKind::Line, ObjectKind::Rectangle})) {
        const auto [c, same] = common<QColor>(doc_, [](const ReportObject &o) { return o.color; });
        colour(QStringLiteral("color"), QStringLiteral("Цвет"), c, same, false,
               [set](const QColor &v) {
                   set(QStringLiteral("Цвет"), [v](ReportObject &o) { o.color = v; });
               });
    }
    if (all({ObjectKind::Text, ObjectKind::Chart, ObjectKind::DataTable})) {
        const auto [v, same] = common<bool>(doc_, [](const ReportObject &o) { return o.frame; });
        flag(QStringLiteral("frame"), QStringLiteral("Рамка"), v, same, [set](bool x) {
            set(QStringLiteral("Рамка"), [x](ReportObject &o) { o.frame = x; });
        });
    }
    if (all({ObjectKind::Line, ObjectKind::Rectangle})) {
        const auto [w, same] =
            common<double>(doc_, [](const ReportObject &o) { return o.penWidth; });
        number(
            QStringLiteral("penWidth"), QStringLiteral("Толщина линии, мм"), w, same,
            [set](double x) {
                set(QStringLiteral("Толщина линии"), [x](ReportObject &o) { o.penWidth = x; });
            },
            0, 50);
    }
    // Charts call this colour the background; a mixed selection of rectangles and charts keeps the
    // label "Заливка"; both may be cleared to no colour.
    if (all({ObjectKind::Rectangle, ObjectKind::Chart})) {
        const auto [c, same] = common<QColor>(doc_, [](const ReportObject &o) { return o.fill; });
        colour(QStringLiteral("fill"),
               all({ObjectKind::Chart}) ? QStringLiteral("Фон") : QStringLiteral("Заливка"), c,
               same, true, [set](const QColor &v) {
                   set(QStringLiteral("Заливка"), [v](ReportObject &o) { o.fill = v; });
               });
    }
    // Only a single picture gets this button; the caption shows the loaded image size or offers to
    // load one.
    if (sel.size() == 1 && first.kind == ObjectKind::Picture) {
        button(QStringLiteral("picture"), QStringLiteral("Рисунок"),
               first.picture.isNull() ? QStringLiteral("Загрузить…")
                                      : QStringLiteral("%1×%2, заменить…")
                                            .arg(first.picture.width())
                                            .arg(first.picture.height()),
               [this, set] {
                   const QString path =
                       QFileDialog::getOpenFileName(this, QStringLiteral("Рисунок"), QString(),
                                                    QStringLiteral("Рисунки (*.png *.jpg *.jpeg)"));
                   if (path.isEmpty()) return;
                   QString error;
                   const QImage image = loadPicture(path, &error);
                   // A picture that fails to load is reported with loadPicture's message, and the
                   // object keeps its old image.
                   if (image.isNull()) {
                       QMessageBox::warning(this, QStringLiteral("Рисунок"), error);
                       return;
                   }
                   set(QStringLiteral("Рисунок"), [image](ReportObject &o) { o.picture = image; });
               });
    }
    // Chart fields require every selected object to be a chart.
    if (allSame && first.kind == ObjectKind::Chart) {
        const auto [arr, same] =
            common<ChartArrangement>(doc_, [](const ReportObject &o) { return o.arrangement; });
        // Index 0 is "рядом" and index 1 is "друг на друге", matching the values converted with
        // ChartArrangement(i).
        choice(QStringLiteral("arrangement"), QStringLiteral("Ряды"),
               {QStringLiteral("рядом"), QStringLiteral("друг на друге")}, same ? int(arr) : -1,
               [set](int i) {
                   set(QStringLiteral("Расположение рядов"),
                       [i](ReportObject &o) { o.arrangement = ChartArrangement(i); });
               });
        const auto [el, sameEl] =
            common<double>(doc_, [](const ReportObject &o) { return o.elevation; });
        number(
            QStringLiteral("elevation"), QStringLiteral("Наклон, градусы"), el, sameEl,
            [set](double x) {
                set(QStringLiteral("Наклон"), [x](ReportObject &o) { o.elevation = x; });
            },
            -360, 360);
        if (sel.size() == 1) {
            QStringList titles;
            // A series without a title is listed by its y field.
            for (const ChartSeriesDef &s : first.series)
                titles << (s.title.isEmpty() ? s.yField : s.title);
            button(QStringLiteral("series"), QStringLiteral("Ряды данных"),
                   titles.isEmpty() ? QStringLiteral("нет, добавить…")
                                    : titles.join(QStringLiteral(", ")) + QStringLiteral(" …"),
                   [this, set, series = first.series] {
                       // The dialog starts from the series captured when the form was built;
                       // cancelling changes nothing.
                       SeriesDialog d(series, data_, this);
                       if (d.exec() != QDialog::Accepted) return;
                       const QList<ChartSeriesDef> chosen = d.series();
                       set(QStringLiteral("Ряды диаграммы"),
                           [chosen](ReportObject &o) { o.series = chosen; });
                   });
        }
    }
    if (allSame && first.kind == ObjectKind::DataTable) {
        const auto [ds, same] =
            common<QString>(doc_, [](const ReportObject &o) { return o.dataset; });
        datasetChoice(QStringLiteral("dataset"), QStringLiteral("Набор данных"),
                      same ? ds : QString(), false, [set](const QString &v) {
                          // An empty dataset name is never applied, so a table always keeps a
                          // dataset once it has one.
                          if (v.isEmpty()) return;
                          set(QStringLiteral("Набор данных"),
                              [v](ReportObject &o) { o.dataset = v; });
                      });
        struct Len {
            const char *field;
            const char *label;
            double ReportObject::*member;
        };
        // Lengths are kept between 0.1 and 1000 mm, so a zero width or row height is refused in
        // the editor.
        static const Len lengths[] = {
            {"columnWidth", "Ширина столбцов, мм", &ReportObject::columnWidth},
            {"firstColumnWidth", "Ширина первых столбцов, мм", &ReportObject::firstColumnWidth},
            {"rowHeight", "Высота строк, мм", &ReportObject::rowHeight}};
        for (const Len &l : lengths) {
            const auto [v, sameV] =
                common<double>(doc_, [m = l.member](const ReportObject &o) { return o.*m; });
            const QString label = QString::fromUtf8(l.label);
            number(
                QString::fromLatin1(l.field), label, v, sameV,
                [set, m = l.member, label](double x) {
                    set(label, [m, x](ReportObject &o) { o.*m = x; });
                },
                0.1, 1000);
        }
        const auto [rep, sameRep] =
            common<int>(doc_, [](const ReportObject &o) { return o.repeatColumns; });
        number(
            QStringLiteral("repeatColumns"), QStringLiteral("Повторяемых столбцов"), rep, sameRep,
            [set](double x) {
                // The count is entered as a number and rounded to the nearest integer, so 2.6
                // becomes 3.
                const int n = int(std::lround(x));
                set(QStringLiteral("Повторяемые столбцы"),
                    [n](ReportObject &o) { o.repeatColumns = n; });
            },
            0, 100);
        if (sel.size() == 1) {
            QStringList names;
            for (const TableColumnDef &c : first.columns)
                names << c.field;
            // An empty column list is shown as "все поля с подписями", the caption for a table
            // with no columns chosen.
            button(QStringLiteral("columns"), QStringLiteral("Столбцы"),
                   names.isEmpty() ? QStringLiteral("все поля с подписями…")
                                   : names.join(QStringLiteral(", ")) + QStringLiteral(" …"),
                   [this, set, first] {
                       // Uses the copy of the object taken when the form was built, for both its
                       // columns and its dataset.
                       ColumnsDialog d(first.columns, first.dataset, data_, this);
                       if (d.exec() != QDialog::Accepted) return;
                       const QList<TableColumnDef> chosen = d.columns();
                       set(QStringLiteral("Столбцы таблицы"),
                           [chosen](ReportObject &o) { o.columns = chosen; });
                   });
        }
    }
}

void PropertiesPanel::addBandFields() {
    // rebuild has already checked that the selected band index lies within the page's bands.
    const Band &b = doc_.page().bands[doc_.selectedBand()];
    heading_->setText(bandKindTitle(b.kind) + QStringLiteral(": ") + b.name);
    line(QStringLiteral("bandName"), QStringLiteral("Имя"), b.name, true, [this](const QString &v) {
        doc_.setBand(QStringLiteral("Имя полосы"), [v](Band &x) { x.name = v.trimmed(); });
    });
    number(QStringLiteral("bandHeight"), QStringLiteral("Высота, мм"), b.height, true,
           [this](double v) {
               doc_.setBand(QStringLiteral("Высота полосы"), [v](Band &x) { x.height = v; });
           });
    // Only master data bands get a dataset, and an empty name is not applied.
    if (b.kind == BandKind::MasterData)
        datasetChoice(QStringLiteral("bandDataset"), QStringLiteral("Набор данных"), b.dataset,
                      false, [this](const QString &v) {
                          if (v.isEmpty()) return;
                          doc_.setBand(QStringLiteral("Набор данных полосы"),
                                       [v](Band &x) { x.dataset = v; });
                      });
}

void PropertiesPanel::addPageFields() {
    const Page &p = doc_.page();
    heading_->setText(QStringLiteral("Страница: ") + p.name);
    line(QStringLiteral("pageName"), QStringLiteral("Имя"), p.name, true, [this](const QString &v) {
        doc_.setPage(QStringLiteral("Имя страницы"), [v](Page &x) { x.name = v.trimmed(); });
    });
    // Sorting the sides makes a landscape page match its portrait entry: a 297×210 page gives 210
    // and 297 and selects A4.
    const double w = std::min(p.paperWidth, p.paperHeight);
    const double h = std::max(p.paperWidth, p.paperHeight);
    QStringList papers;
    // Starts at the index of "свой размер", appended after the table, so a page matching no paper
    // within 0.05 mm shows that entry.
    int current = int(std::size(kPapers));
    for (int i = 0; i < int(std::size(kPapers)); ++i) {
        papers << QString::fromLatin1(kPapers[i].name);
        if (std::abs(kPapers[i].width - w) < 0.05 && std::abs(kPapers[i].height - h) < 0.05)
            current = i;
    }
    papers << QStringLiteral("свой размер");
    choice(QStringLiteral("paper"), QStringLiteral("Бумага"), papers, current, [this](int i) {
        // Choosing "свой размер" changes nothing; the size is then typed into the width and height
        // fields.
        if (i >= int(std::size(kPapers))) return;
        const PaperSize paper = kPapers[i];
        doc_.setPage(QStringLiteral("Размер бумаги"), [paper](Page &x) {
            // The chosen paper keeps the page's orientation: A4 on a landscape page becomes 297
            // wide and 210 high.
            x.paperWidth = x.landscape ? paper.height : paper.width;
            x.paperHeight = x.landscape ? paper.width : paper.height;
        });
    });
    number(
        QStringLiteral("paperWidth"), QStringLiteral("Ширина бумаги, мм"), p.paperWidth, true,
        [this](double v) {
            doc_.setPage(QStringLiteral("Ширина бумаги"), [v](Page &x) { x.paperWidth = v; });
        },
        10, 10000);
    number(
        QStringLiteral("paperHeight"), QStringLiteral("Высота бумаги, мм"), p.paperHeight, true,
        [this](double v) {
            doc_.setPage(QStringLiteral("Высота бумаги"), [v](Page &x) { x.paperHeight = v; });
        },
        10, 10000);
    // Switching orientation swaps width and height; choosing the current orientation leaves the
    // page as it is.
    choice(QStringLiteral("orientation"), QStringLiteral("Ориентация"),
           {QStringLiteral("книжная"), QStringLiteral("альбомная")}, p.landscape ? 1 : 0,
           [this](int i) {
               doc_.setPage(QStringLiteral("Ориентация"), [i](Page &x) {
                   const bool landscape = i == 1;
                   if (landscape == x.landscape) return;
                   x.landscape = landscape;
                   std::swap(x.paperWidth, x.paperHeight);
               });
           });
    struct Margin {
        const char *field;
        const char *label;
        double Page::*member;
    };
    static const Margin margins[] = {{"leftMargin", "Поле слева, мм", &Page::leftMargin},
                                     {"topMargin", "Поле сверху, мм", &Page::topMargin},
                                     {"rightMargin", "Поле справа, мм", &Page::rightMargin},
                                     {"bottomMargin", "Поле снизу, мм", &Page::bottomMargin}};
    // Each margin is read and written through its member pointer, limited to 0 to 1000 mm, with
    // its label as the undo title.
    for (const Margin &m : margins) {
        const QString label = QString::fromUtf8(m.label);
        number(
            QString::fromLatin1(m.field), label, p.*m.member, true,
            [this, m = m.member, label](double v) {
                doc_.setPage(label, [m, v](Page &x) { x.*m = v; });
            },
            0, 1000);
    }
    // With allowNone the empty entry is offered and applied too, so the condition can be removed.
    datasetChoice(QStringLiteral("onlyWithRowsOf"), QStringLiteral("Только при строках в"),
                  p.onlyWithRowsOf, true, [this](const QString &v) {
                      doc_.setPage(QStringLiteral("Условие печати страницы"),
                                   [v](Page &x) { x.onlyWithRowsOf = v; });
                  });
}

} // namespace kp::report
