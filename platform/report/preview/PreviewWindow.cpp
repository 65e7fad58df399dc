/*
 * Shows a prepared report page by page in a dialog and runs the commands on it: printing, opening
 * and saving the prepared file, export, page setup with re-preparation, editing texts in place,
 * find, zoom and page navigation. PreviewWindow owns its copy of the report, and PageView only
 * points into the current page. Every change of report_, page_ or zoom_ therefore ends in
 * refresh(), which repoints the view, recomputes the scale and updates the page box, outline,
 * thumbnails and zoom box with their signals blocked. Replacing the report also resets the last
 * find hit and rebuilds the outline and thumbnails before that refresh. showPreparedReport is the
 * entry point: it reports a failed preparation, then shows the window either modal or deleting
 * itself on close.
 */
#include "PreviewWindow.h"

#include "ExportDialog.h"
#include "platform/report/export/Export.h"
#include "platform/report/render/Render.h"
#include "platform/ui/FileDialogs.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <malloc.h>

namespace kp::report {

namespace {

// For example, a title "PDF" with extension "pdf" gives "PDF (*.pdf)".
QString fileFilter(const ExportFilter &f) {
    return QStringLiteral("%1 (*.%2)").arg(f.title, f.extension);
}
const QString kPreparedFilter = QStringLiteral("Подготовленный отчет (*.kpr)");
} // namespace

// Full-page mode puts the painter's origin at the paper's corner, matching primitives measured
// from the paper's top-left corner. The first page's layout is set before begin(), which starts
// the first page. Each later page gets its own layout before newPage, so portrait and landscape
// pages each print in their own orientation.
void printPrepared(const PreparedReport &report, QPrinter &printer) {
    printer.setFullPage(true);
    if (!report.pages.isEmpty()) printer.setPageLayout(pageLayoutOf(report.pages[0]));
    QPainter painter;
    if (!painter.begin(&printer)) {
        ErrorDetails d;
        d.message = QStringLiteral("Печать не началась: принтер «%1» недоступен. Выберите другой "
                                   "принтер или печать в файл.")
                        .arg(printer.printerName());
        d.file = printer.outputFileName();
        throw ReportError(d);
    }
    // For example, a 600 dpi printer gives about 23.6 dots per millimetre, the factor renderPage
    // applies to the primitives' millimetres.
    const double dotsPerMm = printer.resolution() / 25.4;
    for (int i = 0; i < report.pages.size(); ++i) {
        if (i > 0) {
            printer.setPageLayout(pageLayoutOf(report.pages[i]));
            printer.newPage();
        }
        renderPage(painter, report.pages[i], dotsPerMm);
    }
    painter.end();
}

// One page on the screen; clicks on texts are reported in edit mode.
class PageView : public QWidget {
public:
    explicit PageView(PreviewWindow *w) : QWidget(w), w_(w) {}
    const PreparedPage *page = nullptr;
    // Starts at 96 pixels an inch; refresh() replaces it with the window's current scale.
    double scale = 96 / 25.4;
    // The index of the primitive to mark, or -1 for none. refresh() sets it from the last find
    // hit.
    int highlight = -1;
    bool editing = false;
    std::function<void(int)> clicked;

    // The fixed size is the page in pixels plus one pixel of frame on each side. For example, A4
    // at 96/25.4 pixels per mm gives ceil(793.7) + 2 = 796 by ceil(1122.5) + 2 = 1125.
    void updateSize() {
        if (!page) return;
        setFixedSize(int(std::ceil(page->width * scale)) + 2,
                     int(std::ceil(page->height * scale)) + 2);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        if (!page) return;
        // Skips the frame pixel that updateSize added, so the page lies inside its grey frame.
        p.translate(1, 1);
        p.fillRect(QRectF(0, 0, page->width * scale, page->height * scale), Qt::white);
        p.setPen(Qt::gray);
        p.drawRect(QRectF(0, 0, page->width * scale, page->height * scale));
        renderPage(p, *page, scale, highlight);
    }
    void mousePressEvent(QMouseEvent *e) override {
        if (!page || !editing || !clicked) return;
        // Undoes the paint transform: it removes the one-pixel offset and divides by the scale to
        // get millimetres on the paper.
        const QPointF mm = (e->position() - QPointF(1, 1)) / scale;
        // Searches from the end of the list, so where texts overlap, the one latest in the list
        // wins. Clicks that hit no text do nothing.
        for (int i = int(page->primitives.size()) - 1; i >= 0; --i)
            if (page->primitives[i].kind == Primitive::Kind::Text &&
                page->primitives[i].rect.contains(mm)) {
                clicked(i);
                return;
            }
    }

private:
    PreviewWindow *w_;
};

PreviewWindow::PreviewWindow(PreparedReport report, const PreviewOptions &options, QWidget *parent)
    : QDialog(parent), report_(std::move(report)) {
    setObjectName(QStringLiteral("PreviewWindow"));
    setWindowTitle(QStringLiteral("Просмотр отчета"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    // Later methods index report_.pages[page_] without checking, so the window always keeps at
    // least one page, a blank one if the report had none.
    if (report_.pages.isEmpty()) report_.pages << PreparedPage();
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    view_ = new PageView(this);
    // The view calls back only in edit mode and only for a text under the click.
    view_->clicked = [this](int i) { onEditClicked(i); };
    scroll_ = new QScrollArea(this);
    scroll_->setWidget(view_);
    scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll_->setBackgroundRole(QPalette::Dark);
    outline_ = new QListWidget(this);
    outline_->setObjectName(QStringLiteral("outline"));
    outline_->hide();
    thumbs_ = new QListWidget(this);
    thumbs_->setObjectName(QStringLiteral("thumbnails"));
    thumbs_->setViewMode(QListView::IconMode);
    thumbs_->setIconSize(QSize(120, 120));
    thumbs_->setFlow(QListView::TopToBottom);
    thumbs_->hide();
    // Clearing a list emits currentRowChanged with -1, as fillOutline does; such rows are ignored.
    connect(outline_, &QListWidget::currentRowChanged, this, [this](int r) {
        if (r >= 0) setCurrentPage(r);
    });
    connect(thumbs_, &QListWidget::currentRowChanged, this, [this](int r) {
        if (r >= 0) setCurrentPage(r);
    });
    auto *split = new QSplitter(this);
    split->addWidget(outline_);
    split->addWidget(scroll_);
    split->addWidget(thumbs_);
    split->setStretchFactor(1, 1);
    // Must come before fillOutline and refresh, which use the page box, page count label and zoom
    // box created here. It also adds both toolbars to the layout ahead of the splitter, so they
    // sit above the pages.
    buildToolbar(options.commands);
    lay->addWidget(split, 1);
    // Set before refresh(), whose scale() reads it.
    zoom_ = options.zoomPercent;
    fillOutline();
    refresh();
    // The keys of the window (PageDown, Home, ...) reach the page first, not a field.
    scroll_->setFocusPolicy(Qt::StrongFocus);
    scroll_->setFocus();
    // The size the window has when it is not maximized, and when nothing maximizes it (no window
    // manager runs): most of the screen, at most 1200 x 900.
    const QRect screenArea = screen() ? screen()->availableGeometry() : QRect(0, 0, 1280, 1024);
    resize(std::min(1200, screenArea.width() * 9 / 10),
           std::min(900, screenArea.height() * 9 / 10));
    if (options.maximized) setWindowState(windowState() | Qt::WindowMaximized);
    setModal(options.modal);
}

PreviewWindow::~PreviewWindow() = default;

// Finds actions by the object names buildToolbar gives them.
QAction *PreviewWindow::action(const QString &name) const { return findChild<QAction *>(name); }

namespace {

// The text of a tool button's tip: what it does and its first shortcut.
QString tipWithShortcut(const QString &text, const QList<QKeySequence> &keys) {
    // For example, a tip "Open" with Ctrl+O gives "Open (Ctrl+O)" in the platform's own notation.
    // Only the first shortcut is shown.
    if (keys.isEmpty()) return text;
    return QStringLiteral("%1 (%2)").arg(text, keys.first().toString(QKeySequence::NativeText));
}

// The zoom steps of the zoom box and of Ctrl+plus and Ctrl+minus.
const QList<int> kZoomSteps = {25, 50, 75, 100, 150, 200, 300, 400};

} // namespace

// Every action is created whatever `commands` holds; an unset bit only hides it, so action() still
// finds it by name.
void PreviewWindow::buildToolbar(unsigned commands) {
    // Two rows, so that every command has its own button on a screen 1,280 pixels wide: the
    // file commands above, reading the report (pages, zoom, find) below.
    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("commands"));
    auto *readBar = new QToolBar(this);
    readBar->setObjectName(QStringLiteral("reading"));
    layout()->addWidget(bar);
    layout()->addWidget(readBar);
    auto keyed = [](QAction *a, const QString &tip, const QList<QKeySequence> &keys) {
        a->setShortcuts(keys);
        a->setToolTip(tipWithShortcut(tip, keys));
    };
    auto addTo = [&](QToolBar *to, unsigned cmd, const char *name, const QString &text, auto slot) {
        auto *a = to->addAction(text);
        a->setObjectName(QLatin1String(name));
        // Any set bit of `cmd` in `commands` shows the action.
        a->setVisible(commands & cmd);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    auto add = [&](unsigned cmd, const char *name, const QString &text, auto slot) {
        return addTo(bar, cmd, name, text, slot);
    };
    keyed(add(CmdPrint, "print", QStringLiteral("Печать"), [this] { onPrint(); }),
          QStringLiteral("Печать"), {QKeySequence::Print});
    keyed(add(CmdOpen, "open", QStringLiteral("Открыть"), [this] { onOpen(); }),
          QStringLiteral("Открыть подготовленный отчет"), {QKeySequence::Open});
    keyed(add(CmdSave, "save", QStringLiteral("Сохранить"), [this] { onSave(); }),
          QStringLiteral("Сохранить подготовленный отчет"), {QKeySequence::Save});
    // A menu of every registered format, its actions named PREFIX-ID.
    auto formats = [this](const QString &prefix) {
        auto *menu = new QMenu(this);
        for (const ExportFilter &f : exportFilters()) {
            QAction *a = menu->addAction(f.title + QStringLiteral("..."));
            a->setObjectName(prefix + u'-' + f.id);
            const QString id = f.id;
            // The id is captured by value, so the slot does not refer back into the list
            // exportFilters returned.
            connect(a, &QAction::triggered, this, [this, id] { onExport(id); });
        }
        return menu;
    };
    QMenu *exportMenu = formats(QStringLiteral("export"));
    exportMenu->addSeparator();
    mailAction_ = exportMenu->addAction(QStringLiteral("Отправить по почте..."));
    mailAction_->setObjectName(QStringLiteral("export-mail"));
    mailAction_->setVisible(false); // until the application hands over the mail command
    connect(mailAction_, &QAction::triggered, this, [this] {
        // With no mail service set, triggering the action does nothing.
        if (services_.mail) services_.mail(report_, this);
    });
    QAction *exp = bar->addAction(QStringLiteral("Экспорт"));
    exp->setObjectName(QStringLiteral("export"));
    exp->setMenu(exportMenu);
    exp->setVisible(commands & CmdExport);
    exp->setToolTip(QStringLiteral("Сохранить отчет в другом формате или отправить по почте"));
    // InstantPopup makes a press open the menu at once, since the Export action has no slot of its
    // own.
    if (auto *b = qobject_cast<QToolButton *>(bar->widgetForAction(exp)))
        b->setPopupMode(QToolButton::InstantPopup);
    QAction *quick =
        add(CmdQuickExport, "quickExport", QStringLiteral("В PDF"), [this] { onQuickExport(); });
    quick->setToolTip(QStringLiteral("Быстрый экспорт в PDF; стрелка справа: другие форматы"));
    // Its arrow offers every other format as well; a press of the button itself makes a PDF.
    quick->setMenu(formats(QStringLiteral("quickExport")));
    if (auto *b = qobject_cast<QToolButton *>(bar->widgetForAction(quick)))
        b->setPopupMode(QToolButton::MenuButtonPopup);
    bar->addSeparator();
    add(CmdPageSetup, "pageSetup", QStringLiteral("Параметры страницы"), [this] { onPageSetup(); });
    editAction_ = add(CmdEdit, "edit", QStringLiteral("Правка страницы"), [this] {
        // Reads the checked state after the toggle, so the view takes clicks exactly while the
        // button is down.
        view_->editing = editAction_->isChecked();
        view_->setCursor(view_->editing ? Qt::IBeamCursor : Qt::ArrowCursor);
    });
    editAction_->setCheckable(true);
    editAction_->setToolTip(QStringLiteral("Щелкните текст на странице, чтобы изменить его"));
    QAction *o = add(CmdOutline, "outline", QStringLiteral("Структура"),
                     [this] { outline_->setVisible(!outline_->isVisible()); });
    o->setCheckable(true);
    o->setToolTip(QStringLiteral("Список страниц слева"));
    auto *tools = new QMenu(this);
    QAction *t = tools->addAction(QStringLiteral("Миниатюры"));
    t->setObjectName(QStringLiteral("thumbnailsToggle"));
    connect(t, &QAction::triggered, this, [this] { thumbs_->setVisible(!thumbs_->isVisible()); });
    QAction *fs = tools->addAction(QStringLiteral("Во весь экран"));
    fs->setObjectName(QStringLiteral("fullScreen"));
    fs->setShortcut(QKeySequence::FullScreen);
    fs->setShortcutVisibleInContextMenu(true);
    connect(fs, &QAction::triggered, this,
            [this] { setWindowState(windowState() ^ Qt::WindowFullScreen); });
    addAction(fs); // its shortcut works with the menu closed
    QAction *toolsAction = bar->addAction(QStringLiteral("Инструменты"));
    toolsAction->setObjectName(QStringLiteral("tools"));
    toolsAction->setMenu(tools);
    toolsAction->setVisible(commands & CmdTools);
    toolsAction->setToolTip(QStringLiteral("Миниатюры страниц, во весь экран"));
    if (auto *b = qobject_cast<QToolButton *>(bar->widgetForAction(toolsAction)))
        b->setPopupMode(QToolButton::InstantPopup);
    auto *spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    QAction *close = bar->addAction(QStringLiteral("Закрыть"));
    close->setObjectName(QStringLiteral("close"));
    // Escape closes through accept, so a caller running exec() sees the dialog as accepted.
    keyed(close, QStringLiteral("Закрыть просмотр"), {QKeySequence(Qt::Key_Escape)});
    connect(close, &QAction::triggered, this, &QDialog::accept);

    // Each navigation action computes its target only when triggered. setCurrentPage clamps the
    // target, so "previous" on the first page stays on the first page.
    auto nav = [&](const char *name, const QString &text, const QString &tip,
                   const QList<QKeySequence> &keys, auto to) {
        keyed(addTo(readBar, CmdNavigator, name, text, [this, to] { setCurrentPage(to()); }), tip,
              keys);
    };
    nav("firstPage", QStringLiteral("<<"), QStringLiteral("Первая страница"),
        {QKeySequence(Qt::Key_Home), QKeySequence(Qt::CTRL | Qt::Key_Home)}, [] { return 0; });
    nav("previousPage", QStringLiteral("<"), QStringLiteral("Предыдущая страница"),
        {QKeySequence(Qt::Key_PageUp)}, [this] { return page_ - 1; });
    pageBox_ = new QSpinBox(this);
    pageBox_->setObjectName(QStringLiteral("pageNumber"));
    // The minimum of 1 keeps the range valid for an empty report. fillOutline sets the range again
    // whenever the report changes.
    pageBox_->setRange(1, std::max<int>(1, report_.pages.size()));
    pageBox_->setToolTip(QStringLiteral("Номер страницы"));
    // valueChanged also fires on programmatic changes; refresh() blocks it while it sets the box.
    connect(pageBox_, &QSpinBox::valueChanged, this, [this](int v) { setCurrentPage(v - 1); });
    readBar->addWidget(pageBox_)->setVisible(commands & CmdNavigator);
    pageCount_ = new QLabel(this);
    readBar->addWidget(pageCount_)->setVisible(commands & CmdNavigator);
    nav("nextPage", QStringLiteral(">"), QStringLiteral("Следующая страница"),
        {QKeySequence(Qt::Key_PageDown)}, [this] { return page_ + 1; });
    nav("lastPage", QStringLiteral(">>"), QStringLiteral("Последняя страница"),
        {QKeySequence(Qt::Key_End), QKeySequence(Qt::CTRL | Qt::Key_End)},
        [this] { return int(report_.pages.size()) - 1; });
    readBar->addSeparator();

    keyed(addTo(readBar, CmdZoom, "zoomOut", QStringLiteral("−"), [this] { zoomBy(-1); }),
          QStringLiteral("Мельче"), {QKeySequence::ZoomOut});
    zoomBox_ = new QComboBox(this);
    zoomBox_->setObjectName(QStringLiteral("zoom"));
    zoomBox_->setToolTip(QStringLiteral("Масштаб"));
    for (int z : kZoomSteps)
        zoomBox_->addItem(QStringLiteral("%1%").arg(z), z);
    // Item data 0 means fit to the page width and -1 means the whole page. scale() reads zoom_
    // with the same meaning.
    zoomBox_->addItem(QStringLiteral("По ширине страницы"), 0);
    zoomBox_->addItem(QStringLiteral("Страница целиком"), -1);
    // activated fires only on the operator's choice, not when refresh() selects an item.
    connect(zoomBox_, &QComboBox::activated, this,
            [this](int i) { setZoom(zoomBox_->itemData(i).toInt()); });
    readBar->addWidget(zoomBox_)->setVisible(commands & CmdZoom);
    keyed(addTo(readBar, CmdZoom, "zoomIn", QStringLiteral("+"), [this] { zoomBy(1); }),
          QStringLiteral("Крупнее"),
          {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    readBar->addSeparator();

    findEdit_ = new QLineEdit(this);
    findEdit_->setObjectName(QStringLiteral("findText"));
    findEdit_->setPlaceholderText(QStringLiteral("Найти текст"));
    findEdit_->setClearButtonEnabled(true);
    findEdit_->setMinimumWidth(220);
    findEdit_->setMaximumWidth(360);
    readBar->addWidget(findEdit_)->setVisible(commands & CmdFind);
    // The Find action belongs to the window rather than a toolbar, so its shortcut works wherever
    // the focus is inside the window. It is disabled when CmdFind is unset.
    QAction *focusFind = new QAction(this);
    focusFind->setObjectName(QStringLiteral("find"));
    focusFind->setShortcut(QKeySequence::Find);
    focusFind->setEnabled(commands & CmdFind);
    connect(focusFind, &QAction::triggered, this, [this] {
        findEdit_->setFocus(Qt::ShortcutFocusReason);
        findEdit_->selectAll();
    });
    addAction(focusFind);
    findEdit_->setToolTip(tipWithShortcut(QStringLiteral("Текст для поиска; Enter: найти далее"),
                                          {focusFind->shortcut()}));
    // A failed search shows a box but keeps the last hit, so the next search starts from the same
    // place.
    auto findAnd = [this](bool forward) {
        if (!find(findEdit_->text(), forward))
            QMessageBox::information(
                this, windowTitle(),
                QStringLiteral("Текст «%1» больше не найден.").arg(findEdit_->text()));
    };
    keyed(addTo(readBar, CmdFind, "findNext", QStringLiteral("Найти далее"),
                [findAnd] { findAnd(true); }),
          QStringLiteral("Найти далее"), {QKeySequence::FindNext});
    keyed(addTo(readBar, CmdFind, "findPrevious", QStringLiteral("Найти назад"),
                [findAnd] { findAnd(false); }),
          QStringLiteral("Найти назад"), {QKeySequence::FindPrevious});
    connect(findEdit_, &QLineEdit::returnPressed, this, [findAnd] { findAnd(true); });
}

void PreviewWindow::setServices(PreviewServices services) {
    services_ = std::move(services);
    // The mail item in the export menu shows only while a mail service is set.
    mailAction_->setVisible(bool(services_.mail));
}

void PreviewWindow::zoomBy(int steps) {
    // From a fitted zoom the steps go on from the percent it comes to.
    const int now = zoom_ > 0 ? zoom_ : int(std::lround(scale() / (logicalDpiX() / 25.4) * 100));
    int next = now;
    // Zooming in takes the first step above the current percent, or 400 when there is none.
    // Zooming out takes the last step below it, or 25. For example, from 120, in gives 150 and out
    // gives 100.
    if (steps > 0) {
        next = kZoomSteps.last();
        for (int z : kZoomSteps)
            if (z > now) {
                next = z;
                break;
            }
    } else {
        next = kZoomSteps.first();
        for (int z : kZoomSteps)
            if (z < now) next = z;
    }
    setZoom(next);
}

// Both lists are rebuilt from scratch, and clearing them emits rows of -1, which the connections
// ignore.
void PreviewWindow::fillOutline() {
    outline_->clear();
    thumbs_->clear();
    for (int i = 0; i < report_.pages.size(); ++i) {
        const PreparedPage &p = report_.pages[i];
        // The outline names each page by its first text: the title, the table or the footer.
        QString first;
        for (const Primitive &q : p.primitives)
            if (q.kind == Primitive::Kind::Text && !q.text.trimmed().isEmpty()) {
                // simplified() folds line breaks and runs of spaces, so a multi-line text fits one
                // list row.
                first = q.text.simplified().left(40);
                break;
            }
        outline_->addItem(QStringLiteral("Страница %1%2")
                              .arg(i + 1)
                              .arg(first.isEmpty() ? QString() : QStringLiteral(": ") + first));
        // Thumbnails are drawn at 0.4 pixels per mm; for example, A4 gives 84 x 118 pixels, which
        // fits the 120-pixel icon size.
        QImage thumb(int(p.width * 0.4), int(p.height * 0.4), QImage::Format_RGB32);
        thumb.fill(Qt::white);
        {
            QPainter painter(&thumb);
            renderPage(painter, p, 0.4);
        }
        thumbs_->addItem(
            new QListWidgetItem(QIcon(QPixmap::fromImage(thumb)), QString::number(i + 1)));
    }
    // A new report may have a different page count.
    pageBox_->setRange(1, std::max<int>(1, report_.pages.size()));
    pageCount_->setText(QStringLiteral(" из %1 ").arg(report_.pages.size()));
}

// Indexes report_.pages[page_], so page_ must already be valid; refresh() clamps it first. A fixed
// zoom multiplies the screen's natural pixels per mm, for example 3.78 x 200 / 100 = 7.56. Zoom 0
// fits the page width into the viewport, and -1 fits the smaller of width and height.
double PreviewWindow::scale() const {
    const PreparedPage &p = report_.pages[page_];
    const double natural = logicalDpiX() / 25.4;
    if (zoom_ > 0) return natural * zoom_ / 100.0;
    // The 24 pixels keep a fitted page a little smaller than the viewport.
    const QSize area = scroll_->viewport()->size() - QSize(24, 24);
    const double byWidth = area.width() / p.width;
    return zoom_ == 0 ? byWidth : std::min(byWidth, area.height() / p.height);
}

void PreviewWindow::refresh() {
    // Clamped first, because view_->page and scale() both index pages with it.
    page_ = std::clamp(page_, 0, int(report_.pages.size()) - 1);
    view_->page = &report_.pages[page_];
    view_->scale = scale();
    // The find highlight shows only on the page of the last hit.
    view_->highlight = foundPage_ == page_ ? foundPrimitive_ : -1;
    view_->updateSize();
    // The blockers stop the updates below from calling setCurrentPage again.
    const QSignalBlocker b1(pageBox_), b2(outline_), b3(thumbs_);
    pageBox_->setValue(page_ + 1);
    outline_->setCurrentRow(page_);
    thumbs_->setCurrentRow(page_);
    // The zoom box follows zoom_ by item data, so fit to width and whole page select their named
    // items.
    const int zi = zoomBox_->findData(zoom_);
    if (zi >= 0)
        zoomBox_->setCurrentIndex(zi);
    else
        zoomBox_->setEditText(QStringLiteral("%1%").arg(zoom_));
}

void PreviewWindow::setCurrentPage(int page) {
    page_ = std::clamp(page, 0, int(report_.pages.size()) - 1);
    refresh();
}

void PreviewWindow::setZoom(int percent) {
    zoom_ = percent;
    refresh();
}

// Gathers a (page, primitive) pair for every text in page order, then steps from the last hit in
// the chosen direction.
bool PreviewWindow::find(const QString &needle, bool forward) {
    if (needle.isEmpty()) return false;
    // Walk the texts of all pages in order from the last hit, wrapping round once.
    QList<QPair<int, int>> texts;
    for (int p = 0; p < report_.pages.size(); ++p)
        for (int i = 0; i < report_.pages[p].primitives.size(); ++i)
            if (report_.pages[p].primitives[i].kind == Primitive::Kind::Text) texts.append({p, i});
    if (texts.isEmpty()) return false;
    int start = int(texts.indexOf(qMakePair(foundPage_, foundPrimitive_)));
    // Without a previous hit, or when that hit is no text any more, the search starts just outside
    // the list. For example, with 10 texts, forward starts at -1 and first tests index 0, while
    // backward starts at 10 and first tests index 9.
    if (start < 0) start = forward ? -1 : int(texts.size());
    const int n = int(texts.size());
    for (int step = 1; step <= n; ++step) {
        const int k = forward ? start + step : start - step;
        if (k < 0 || k >= n) break; // no wrapping: "not found" tells the operator the end came
        const auto [p, i] = texts[k];
        // A case-insensitive substring match on the text as shown.
        if (report_.pages[p].primitives[i].text.contains(needle, Qt::CaseInsensitive)) {
            foundPage_ = p;
            foundPrimitive_ = i;
            setCurrentPage(p);
            return true;
        }
    }
    return false;
}

// Only texts on the current page can change; an index out of range or one that is not a text is
// ignored. Only the shown text changes, and the primitive's value stays as prepared.
void PreviewWindow::editText(int primitive, const QString &text) {
    auto &prims = report_.pages[page_].primitives;
    if (primitive < 0 || primitive >= prims.size() ||
        prims[primitive].kind != Primitive::Kind::Text)
        return;
    prims[primitive].text = text;
    refresh();
}

void PreviewWindow::onEditClicked(int primitive) {
    bool ok = false;
    const QString text = QInputDialog::getMultiLineText(
        this, QStringLiteral("Правка страницы"), QStringLiteral("Текст:"),
        report_.pages[page_].primitives[primitive].text, &ok);
    if (ok) editText(primitive, text);
}

// Throws ReportError on failure; onSave runs it through guarded.
void PreviewWindow::saveTo(const QString &path) { savePreparedFile(report_, path, *io_); }

void PreviewWindow::openFrom(const QString &path) {
    // The file is loaded into a local first, so a failing load throws before the shown report
    // changes.
    PreparedReport r = loadPreparedFile(path, *io_);
    if (r.pages.isEmpty()) r.pages << PreparedPage();
    report_ = std::move(r);
    page_ = 0;
    // The old hit indices point into the old report.
    foundPage_ = foundPrimitive_ = -1;
    fillOutline();
    refresh();
}

bool PreviewWindow::exportTo(const QString &filterId, const QString &path,
                             const ExportSettings &settings) {
    const ExportFilter *f = findExportFilter(filterId);
    if (!f) return false;
    // The progress bar's maximum is the number of pages the settings select, not the report's full
    // page count.
    const int pages = int(selectPages(report_, settings.pages).pages.size());
    QProgressDialog progress(QStringLiteral("Экспорт отчета..."), QStringLiteral("Отмена"), 0,
                             pages, this);
    progress.setWindowModality(Qt::WindowModal);
    // The progress box appears only if the export lasts more than half a second.
    progress.setMinimumDuration(500);
    ExportSettings s = settings;
    // Returning false asks the export to stop. The callback captures the local dialog by
    // reference, which works because exportToFile runs entirely within this call.
    s.progress = [&progress](int done, int) {
        progress.setValue(done);
        return !progress.wasCanceled();
    };
    try {
        // Any exception other than a cancellation passes to the caller, which is guarded in
        // onExport.
        exportToFile(*f, report_, path, s, *io_);
    } catch (const ExportCancelled &) {
        // The operator stopped it: the old files stay, nothing to report.
        return false;
    }
    return true;
}

void PreviewWindow::printTo(QPrinter &printer) { printPrepared(report_, printer); }

void PreviewWindow::showError(const QString &text) {
    QMessageBox::critical(this, windowTitle(), text);
}

namespace {
// Runs a command, showing its failure in a box.
template <typename F> void guarded(PreviewWindow *w, F f) {
    try {
        f();
    } catch (const std::exception &e) {
        // The exception text is read as UTF-8 and shown in a critical box over the window; only
        // std::exception and its subclasses are caught here.
        QMessageBox::critical(w, w->windowTitle(), QString::fromUtf8(e.what()));
    }
}
} // namespace

void PreviewWindow::onPrint() {
    // HighResolution gives the printer's own resolution, which printPrepared turns into dots per
    // millimetre.
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    // Lets the operator choose printing to a file in the print dialog.
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    if (dialog.exec() != QDialog::Accepted) return;
    guarded(this, [&] { printTo(printer); });
}

void PreviewWindow::onOpen() {
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Открыть отчет"), {}, kPreparedFilter);
    // An empty path means the file dialog was cancelled.
    if (!path.isEmpty()) guarded(this, [&] { openFrom(path); });
}

void PreviewWindow::onSave() {
    QString path =
        kp::ui::saveFileName(this, QStringLiteral("Сохранить отчет"), {}, kPreparedFilter, false);
    if (path.isEmpty()) return;
    // The suffix is added when the typed name lacks it; for example, "march" becomes "march.kpr",
    // while "MARCH.KPR" stays as typed.
    if (!path.endsWith(QStringLiteral(".kpr"), Qt::CaseInsensitive)) path += QStringLiteral(".kpr");
    guarded(this, [&] { saveTo(path); });
}

void PreviewWindow::onExport(const QString &filterId, bool askOptions) {
    const ExportFilter *f = findExportFilter(filterId);
    if (!f) return;
    ExportChoices choices;
    // Without a load service, the choices start from the ExportChoices defaults.
    if (services_.exportChoices.load) choices = services_.exportChoices.load(filterId);
    const int pages = int(report_.pages.size());
    ExportSettings settings;
    if (askOptions) {
        ExportDialog dialog(*f, choices, page_, pages, this);
        if (dialog.exec() != QDialog::Accepted) return;
        choices = dialog.choices();
        // These settings hold a real value, since the dialog closes as accepted only after
        // exportSettingsOf succeeded.
        settings = dialog.settings();
        if (services_.exportChoices.save) {
            try {
                services_.exportChoices.save(filterId, choices);
            } catch (const std::exception &e) {
                // The export itself goes on; only the choices are not remembered.
                showError(QStringLiteral("Параметры экспорта не запомнены: %1")
                              .arg(QString::fromUtf8(e.what())));
            }
        }
    } else {
        // Quick export: the choices made last time, without asking; a page list that no longer
        // fits the report exports every page.
        QString ignored;
        // The quick path still uses the remembered choices, including openAfter, which is checked
        // after the export.
        settings = exportSettingsOf(choices, page_, pages, &ignored).value_or(ExportSettings());
    }
    QString path = kp::ui::saveFileName(this, QStringLiteral("Экспорт: %1").arg(f->title), {},
                                        fileFilter(*f), false);
    if (path.isEmpty()) return;
    // For example, with the extension "pdf", "report" becomes "report.pdf", while "REPORT.PDF"
    // stays as typed.
    if (!path.endsWith(u'.' + f->extension, Qt::CaseInsensitive)) path += u'.' + f->extension;
    bool done = false;
    // `done` stays false when the filter is unknown, when the operator cancelled, or when the
    // export threw and guarded already showed the error.
    guarded(this, [&] { done = exportTo(filterId, path, settings); });
    if (done && choices.openAfter) {
        const QStringList files =
            exportFileNames(*f, path, int(selectPages(report_, settings.pages).pages.size()));
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(files.first())))
            showError(QStringLiteral("Файл «%1» сохранен, но не открылся: для этого формата не "
                                     "задана программа. Откройте его сами.")
                          .arg(files.first()));
    }
}

void PreviewWindow::onQuickExport() { onExport(QStringLiteral("pdf"), false); }

void PreviewWindow::setReprepare(Reprepare reprepare, const PageSettings &current) {
    reprepare_ = std::move(reprepare);
    pageSettings_ = current;
    // Page setup is enabled only when a reprepare function is set; the action is found by its
    // object name.
    if (QAction *a = action(QStringLiteral("pageSetup"))) a->setEnabled(bool(reprepare_));
}

void PreviewWindow::applyPageSettings(const PageSettings &settings) {
    if (!reprepare_) return;
    // The report is prepared again with the new settings. On failure the errors are shown, and the
    // shown report and the settings stay as they were.
    const Preparation p = reprepare_(settings);
    if (!p.ok) {
        showError(p.messages());
        return;
    }
    pageSettings_ = settings;
    // The report is copied, because the Preparation is const.
    report_ = p.report;
    if (report_.pages.isEmpty()) report_.pages << PreparedPage();
    foundPage_ = foundPrimitive_ = -1;
    fillOutline();
    refresh();
}

void PreviewWindow::onPageSetup() {
    QDialog d(this);
    d.setWindowTitle(QStringLiteral("Параметры страницы"));
    auto *form = new QFormLayout(&d);
    auto *paper = new QComboBox(&d);
    const QList<QPair<QString, QSizeF>> sizes = {{QStringLiteral("A4"), {210, 297}},
                                                 {QStringLiteral("A3"), {297, 420}},
                                                 {QStringLiteral("A5"), {148, 210}},
                                                 {QStringLiteral("Letter"), {215.9, 279.4}}};
    for (const auto &s : sizes)
        paper->addItem(s.first, s.second);
    // The paper whose size is within half a millimetre of the current settings is preselected;
    // with no match the first item, A4, stays.
    for (int i = 0; i < sizes.size(); ++i)
        if (std::abs(sizes[i].second.width() - pageSettings_.paperWidth) < 0.5 &&
            std::abs(sizes[i].second.height() - pageSettings_.paperHeight) < 0.5)
            paper->setCurrentIndex(i);
    auto *orientation = new QComboBox(&d);
    orientation->addItems({QStringLiteral("Книжная"), QStringLiteral("Альбомная")});
    orientation->setCurrentIndex(pageSettings_.landscape ? 1 : 0);
    auto margin = [&](double v) {
        auto *s = new QDoubleSpinBox(&d);
        // Each margin can be set from 0 to 100 mm.
        s->setRange(0, 100);
        s->setSuffix(QStringLiteral(" мм"));
        s->setValue(v);
        return s;
    };
    auto *l = margin(pageSettings_.left), *t = margin(pageSettings_.top),
         *r = margin(pageSettings_.right), *b = margin(pageSettings_.bottom);
    form->addRow(QStringLiteral("Бумага:"), paper);
    form->addRow(QStringLiteral("Ориентация:"), orientation);
    form->addRow(QStringLiteral("Левое поле:"), l);
    form->addRow(QStringLiteral("Верхнее поле:"), t);
    form->addRow(QStringLiteral("Правое поле:"), r);
    form->addRow(QStringLiteral("Нижнее поле:"), b);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    form->addRow(buttons);
    if (d.exec() != QDialog::Accepted) return;
    // `s` starts from a default PageSettings, not from pageSettings_, so only the fields set below
    // carry the operator's choice.
    PageSettings s;
    const QSizeF size = paper->currentData().toSizeF();
    s.paperWidth = size.width();
    s.paperHeight = size.height();
    s.landscape = orientation->currentIndex() == 1;
    s.left = l->value();
    s.top = t->value();
    s.right = r->value();
    s.bottom = b->value();
    applyPageSettings(s);
}

namespace {
// The pages of a long report leave the heap full of freed blocks that glibc keeps unless asked:
// a closed preview gives them back to the system.
void giveBackFreedMemory() { malloc_trim(0); }
} // namespace

bool showPreparedReport(const Preparation &preparation, const PreviewOptions &options,
                        QWidget *parent, PreviewWindow::Reprepare reprepare,
                        const PageSettings &current, const PreviewServices &services) {
    // A failed preparation opens no window: its messages are shown and false is returned.
    if (!preparation.ok) {
        QMessageBox::critical(parent, QStringLiteral("Отчет"),
                              QStringLiteral("Отчет не построен:\n") + preparation.messages());
        return false;
    }
    // Warnings are shown first, but the report still opens.
    if (!preparation.warnings.isEmpty())
        QMessageBox::warning(parent, QStringLiteral("Отчет"), preparation.messages());
    // The window takes its own copy of the prepared report.
    auto *w = new PreviewWindow(preparation.report, options, parent);
    w->setReprepare(std::move(reprepare), current);
    w->setServices(services);
    if (options.modal) {
        // A modal window blocks here until it closes, then it is deleted and the freed memory is
        // trimmed.
        w->exec();
        delete w;
        giveBackFreedMemory();
    } else {
        // A modeless window deletes itself on close and trims memory when it is destroyed, while
        // this function returns at once.
        w->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(w, &QObject::destroyed, [] { giveBackFreedMemory(); });
        w->show();
    }
    return true;
}

} // namespace kp::report
