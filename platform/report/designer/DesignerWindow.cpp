/*
 * The report designer's main window owns one DesignDocument, which the canvas, the properties
 * panel and the page tabs all edit and watch through its signals. The menus and toolbars send
 * their actions to the document or the canvas, and hooks supply the data registry, the chart
 * painter, preview and a suggested file name. Saving goes through saveTemplateVerified, which
 * writes to disk only after the serialized bytes read back equal to the shown report. The file,
 * save-changes and error prompts are std::function members that the constructor fills with modal
 * dialogs, so they can be replaced.
 */
#include "DesignerWindow.h"

#include "platform/core/AtomicFile.h"
#include "platform/report/designer/DataTree.h"
#include "platform/report/designer/DesignerCanvas.h"
#include "platform/report/designer/DesignerDialogs.h"
#include "platform/report/designer/PropertiesPanel.h"
#include "platform/report/template/TemplateFile.h"
#include "platform/ui/FileDialogs.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace kp::report {

namespace {

// Every save failure leaves the function by throwing a ReportError whose operation names the step
// that failed.
[[noreturn]] void saveFailed(const QString &path, const QString &why, const QString &operation) {
    ErrorDetails d;
    d.message = QStringLiteral("Шаблон отчета не сохранен: %1").arg(why);
    d.operation = operation;
    d.file = path;
    throw ReportError(d);
}

const QString kTemplateFilter = QStringLiteral("Шаблон отчета (*.fr3)");

} // namespace

void saveTemplateVerified(const Report &report, const QString &path) {
    QByteArray bytes;
    {
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        // The inner scope ends the write buffer before a new one reads the same bytes.
        writeTemplate(report, b);
    }
    // What is written must read back as what the designer shows, or the report would print
    // something else than the operator saved.
    try {
        QBuffer b(&bytes);
        b.open(QIODevice::ReadOnly);
        // The comparison is between whole Report values; any difference stops the save before the
        // file is touched.
        if (!(readTemplate(b, path) == report))
            saveFailed(path,
                       QStringLiteral("записанный шаблон читается иначе, чем он показан в "
                                      "дизайнере. Прежний файл не изменен."),
                       QStringLiteral("verify"));
    } catch (const ReportError &e) {
        // The verify failure thrown just above lands in this same handler, so it is rethrown
        // unchanged instead of being wrapped a second time as a read error.
        if (e.details().operation == u"verify") throw;
        saveFailed(path,
                   QStringLiteral("он не прочитался бы отчетом (%1). Исправьте названное место; "
                                  "прежний файл не изменен.")
                       .arg(e.details().message),
                   QStringLiteral("verify"));
    }
    try {
        // A file error from the write becomes a ReportError that keeps the write's own operation
        // name.
        AtomicFile::write(path, bytes);
    } catch (const EFileError &e) {
        saveFailed(path,
                   QStringLiteral("%1 Прежний файл не изменен. Проверьте место на диске и права "
                                  "на папку.")
                       .arg(e.message()),
                   e.operation());
    }
    QFile f(path);
    // After the write, the file is read back and compared byte for byte with what was meant to be
    // written; a file that can't be opened counts as a mismatch.
    if (!f.open(QIODevice::ReadOnly) || f.readAll() != bytes)
        saveFailed(path,
                   QStringLiteral("файл на диске отличается от записанного. Проверьте диск и "
                                  "сохраните еще раз."),
                   QStringLiteral("read back"));
}

DesignerWindow::DesignerWindow(DesignerHooks hooks, QWidget *parent)
    : QMainWindow(parent), hooks_(std::move(hooks)), doc_(std::make_unique<DesignDocument>()) {
    setObjectName(QStringLiteral("DesignerWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The constructor sets the prompts first, since later steps and actions may call them.
    askSavePath = [this](const QString &suggested) {
        return kp::ui::saveFileName(this, QStringLiteral("Сохранить шаблон"), suggested,
                                    kTemplateFilter);
    };
    askOpenPath = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Открыть шаблон"),
                                            QFileInfo(fileName()).absolutePath(), kTemplateFilter);
    };
    askSaveChanges = [this] {
        return QMessageBox::question(
            this, QStringLiteral("Дизайнер отчета"),
            QStringLiteral("Шаблон «%1» изменен. Сохранить изменения?")
                .arg(fileName().isEmpty() ? QStringLiteral("Без имени")
                                          : QFileInfo(fileName()).fileName()),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    };
    showError = [this](const QString &title, const QString &text) {
        QMessageBox::warning(this, title, text);
    };

    auto *central = new QWidget(this);
    auto *lay = new QVBoxLayout(central);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    tabs_ = new QTabBar(central);
    tabs_->setObjectName(QStringLiteral("PageTabs"));
    tabs_->setMovable(true);
    tabs_->setExpanding(false);
    lay->addWidget(tabs_);
    scroll_ = new QScrollArea(central);
    canvas_ = new DesignerCanvas(*doc_, scroll_);
    scroll_->setWidget(canvas_);
    scroll_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll_->setBackgroundRole(QPalette::Dark);
    // The canvas draws its rulers where the view is: a scroll repaints it whole.
    for (QScrollBar *bar : {scroll_->horizontalScrollBar(), scroll_->verticalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, canvas_, qOverload<>(&QWidget::update));
    lay->addWidget(scroll_, 1);
    setCentralWidget(central);

    tree_ = new DataTree(this);
    auto *treeDock = new QDockWidget(QStringLiteral("Данные"), this);
    treeDock->setObjectName(QStringLiteral("DataDock"));
    treeDock->setWidget(tree_);
    treeDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    addDockWidget(Qt::LeftDockWidgetArea, treeDock);
    properties_ = new PropertiesPanel(*doc_, this);
    auto *propScroll = new QScrollArea(this);
    propScroll->setWidget(properties_);
    propScroll->setWidgetResizable(true);
    propScroll->setMinimumWidth(300);
    auto *propDock = new QDockWidget(QStringLiteral("Свойства"), this);
    propDock->setObjectName(QStringLiteral("PropertiesDock"));
    propDock->setWidget(propScroll);
    propDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    addDockWidget(Qt::RightDockWidgetArea, propDock);

    buildMenus();
    buildToolbar();
    // Switching tabs selects the document's current page; syncTabs maps the document's changes
    // back onto the tabs.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int i) { doc_->setCurrentPage(i); });
    connect(tabs_, &QTabBar::tabMoved, this, [this](int from, int to) {
        // Tab signals are blocked while the document reorders pages, so its change notifications
        // can't feed back into setCurrentPage through the tab bar.
        const QSignalBlocker block(tabs_);
        doc_->movePage(from, to);
    });
    connect(doc_.get(), &DesignDocument::changed, this, &DesignerWindow::syncTabs);
    connect(doc_.get(), &DesignDocument::selectionChanged, this, &DesignerWindow::syncTabs);
    connect(doc_.get(), &DesignDocument::modifiedChanged, this, &DesignerWindow::updateTitle);
    resize(1200, 800);
    resizeDocks({treeDock}, {260}, Qt::Horizontal);
    // The window starts on an empty, unnamed report. Data is fetched after the canvas, properties
    // panel and tree exist, because refreshData hands it to all three.
    doc_->load(Report(), QString());
    refreshData();
    updateTitle();
}

DesignerWindow::~DesignerWindow() {
    // The widgets go before the document they edit: an editor losing its focus on the way out
    // still applies its text.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
}

const Report &DesignerWindow::report() const { return doc_->report(); }
QString DesignerWindow::fileName() const { return doc_->fileName(); }
bool DesignerWindow::isModified() const { return doc_->isModified(); }

QAction *DesignerWindow::action(const QString &objectName) const {
    return findChild<QAction *>(objectName);
}

QAction *DesignerWindow::addAction(QMenu *menu, const QString &name, const QString &text,
                                   const QKeySequence &key, std::function<void()> fn) {
    // The object name set here is what action() and the toolbar use to find this action later.
    auto *a = menu->addAction(text);
    a->setObjectName(name);
    if (!key.isEmpty()) a->setShortcut(key);
    // The wrapper drops triggered's checked argument, so fn takes none.
    connect(a, &QAction::triggered, this, [fn] { fn(); });
    return a;
}

void DesignerWindow::buildMenus() {
    DesignDocument &d = *doc_;
    QMenu *file = menuBar()->addMenu(QStringLiteral("&Файл"));
    addAction(file, QStringLiteral("actOpen"), QStringLiteral("Открыть…"), QKeySequence::Open,
              [this] {
                  const QString path = askOpenPath();
                  if (!path.isEmpty()) openFile(path);
              });
    addAction(file, QStringLiteral("actSave"), QStringLiteral("Сохранить"),
              QKeySequence(Qt::CTRL | Qt::Key_S), [this] { save(); });
    addAction(file, QStringLiteral("actSaveAs"), QStringLiteral("Сохранить как…"), {},
              [this] { saveAs(); });
    file->addSeparator();
    addAction(file, QStringLiteral("actPreview"), QStringLiteral("Предварительный просмотр"),
              QKeySequence(Qt::Key_F9), [this] { preview(); });
    file->addSeparator();
    addAction(file, QStringLiteral("actClose"), QStringLiteral("Закрыть"), {}, [this] { close(); });

    QMenu *edit = menuBar()->addMenu(QStringLiteral("&Правка"));
    QAction *undo = d.undoStack().createUndoAction(this, QStringLiteral("Отменить"));
    undo->setObjectName(QStringLiteral("actUndo"));
    undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    QAction *redo = d.undoStack().createRedoAction(this, QStringLiteral("Повторить"));
    redo->setObjectName(QStringLiteral("actRedo"));
    redo->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    edit->addAction(undo);
    edit->addAction(redo);
    edit->addSeparator();
    addAction(edit, QStringLiteral("actCut"), QStringLiteral("Вырезать"),
              QKeySequence(Qt::CTRL | Qt::Key_X), [this] {
                  // Copying comes before deleting, since deleting empties the selection that
                  // copy() reads.
                  copy();
                  doc_->deleteSelection();
              });
    addAction(edit, QStringLiteral("actCopy"), QStringLiteral("Копировать"),
              QKeySequence(Qt::CTRL | Qt::Key_C), [this] { copy(); });
    addAction(edit, QStringLiteral("actPaste"), QStringLiteral("Вставить"),
              QKeySequence(Qt::CTRL | Qt::Key_V), [this] { paste(); });
    addAction(edit, QStringLiteral("actDelete"), QStringLiteral("Удалить"),
              QKeySequence(Qt::Key_Delete), [&d] { d.deleteSelection(); });
    addAction(edit, QStringLiteral("actSelectAll"), QStringLiteral("Выделить все"),
              QKeySequence(Qt::CTRL | Qt::Key_A), [&d] { d.selectAll(); });
    edit->addSeparator();
    addAction(edit, QStringLiteral("actFront"), QStringLiteral("На передний план"), {},
              [&d] { d.bringToFront(); });
    addAction(edit, QStringLiteral("actBack"), QStringLiteral("На задний план"), {},
              [&d] { d.sendToBack(); });

    QMenu *insert = menuBar()->addMenu(QStringLiteral("&Вставка"));
    const std::pair<ObjectKind, const char *> kinds[] = {
        {ObjectKind::Text, "actInsertText"},   {ObjectKind::Picture, "actInsertPicture"},
        {ObjectKind::Line, "actInsertLine"},   {ObjectKind::Rectangle, "actInsertRectangle"},
        {ObjectKind::Chart, "actInsertChart"}, {ObjectKind::DataTable, "actInsertTable"}};
    for (const auto &[kind, name] : kinds)
        addAction(insert, QString::fromLatin1(name), objectKindTitle(kind), {},
                  [this, kind] { armInsert(kind); });
    QMenu *bands = insert->addMenu(QStringLiteral("Полоса"));
    for (BandKind kind : {BandKind::ReportTitle, BandKind::PageHeader, BandKind::ColumnHeader,
                          BandKind::MasterData, BandKind::PageFooter, BandKind::ReportSummary})
        addAction(bands, QStringLiteral("actBand%1").arg(int(kind)), bandKindTitle(kind), {},
                  [this, kind] {
                      QString dataset;
                      // A master data band gets the second registered dataset when there are
                      // several, else the only one, else the literal name: with {A, B, C} it is B,
                      // with {A} it is A, with none it is "DatasetGrid".
                      if (kind == BandKind::MasterData)
                          dataset = data_ && !data_->datasetNames().isEmpty()
                                        ? data_->datasetNames().value(
                                              data_->datasetNames().size() > 1 ? 1 : 0)
                                        : QStringLiteral("DatasetGrid");
                      doc_->insertBand(kind, dataset);
                  });

    QMenu *align = menuBar()->addMenu(QStringLiteral("В&ыравнивание"));
    const std::pair<AlignKind, const char *> aligns[] = {
        {AlignKind::Left, "По левому краю"},
        {AlignKind::Right, "По правому краю"},
        {AlignKind::Top, "По верхнему краю"},
        {AlignKind::Bottom, "По нижнему краю"},
        {AlignKind::HCenter, "Центры по горизонтали"},
        {AlignKind::VCenter, "Центры по вертикали"},
        {AlignKind::SameWidth, "Одинаковая ширина"},
        {AlignKind::SameHeight, "Одинаковая высота"}};
    for (const auto &[kind, text] : aligns)
        addAction(align, QStringLiteral("actAlign%1").arg(int(kind)), QString::fromUtf8(text), {},
                  [&d, kind] { d.align(kind); });

    QMenu *page = menuBar()->addMenu(QStringLiteral("С&траница"));
    addAction(page, QStringLiteral("actAddPage"), QStringLiteral("Добавить страницу"), {},
              [&d] { d.addPage(); });
    addAction(page, QStringLiteral("actDeletePage"), QStringLiteral("Удалить страницу"), {},
              [&d] { d.deletePage(); });
    addAction(page, QStringLiteral("actPageLeft"), QStringLiteral("Переместить влево"), {},
              [&d] { d.movePage(d.state().page, d.state().page - 1); });
    addAction(page, QStringLiteral("actPageRight"), QStringLiteral("Переместить вправо"), {},
              [&d] { d.movePage(d.state().page, d.state().page + 1); });
    addAction(page, QStringLiteral("actPageProps"), QStringLiteral("Свойства страницы"), {},
              [&d] { d.select({}); });
}

void DesignerWindow::buildToolbar() {
    // The view's controls in one strip of their own, so that the toolbar lays them out as one.
    QToolBar *bar = addToolBar(QStringLiteral("Вид"));
    bar->setObjectName(QStringLiteral("ViewBar"));
    auto *strip = new QWidget(bar);
    auto *lay = new QHBoxLayout(strip);
    lay->setContentsMargins(4, 0, 4, 0);
    lay->addWidget(new QLabel(QStringLiteral("Масштаб:"), strip));
    zoomBox_ = new QComboBox(strip);
    zoomBox_->setObjectName(QStringLiteral("zoom"));
    // The item data holds the zoom percent, with 0 meaning fit to page width and -1 meaning the
    // whole page; index 2 is 100%.
    for (int z : {50, 75, 100, 150, 200})
        zoomBox_->addItem(QStringLiteral("%1%").arg(z), z);
    zoomBox_->addItem(QStringLiteral("По ширине страницы"), 0);
    zoomBox_->addItem(QStringLiteral("Страница целиком"), -1);
    zoomBox_->setCurrentIndex(2);
    lay->addWidget(zoomBox_);
    connect(zoomBox_, &QComboBox::activated, this, [this](int i) {
        const int z = zoomBox_->itemData(i).toInt();
        // Fit items compute a percent from the viewport size; a negative value asks for the whole
        // page.
        canvas_->setZoomPercent(z > 0 ? z : canvas_->zoomToFit(scroll_->viewport()->size(), z < 0));
    });
    connect(canvas_, &DesignerCanvas::zoomChanged, this, [this](int z) {
        const int i = zoomBox_->findData(z);
        if (i >= 0) {
            zoomBox_->setCurrentIndex(i);
        } else {
            // A percent not in the list, such as one set by a fit, is shown as typed text in a
            // combo that is made editable for it.
            zoomBox_->setEditable(true);
            zoomBox_->setEditText(QStringLiteral("%1%").arg(z));
        }
    });
    QMenu *view = menuBar()->addMenu(QStringLiteral("Ви&д"));
    QAction *grid = view->addAction(QStringLiteral("Сетка"));
    grid->setObjectName(QStringLiteral("actGrid"));
    grid->setCheckable(true);
    grid->setChecked(canvas_->gridVisible());
    connect(grid, &QAction::toggled, canvas_, &DesignerCanvas::setGridVisible);
    QAction *snap = view->addAction(QStringLiteral("Привязка к сетке"));
    snap->setObjectName(QStringLiteral("actSnap"));
    snap->setCheckable(true);
    snap->setChecked(canvas_->snapToGrid());
    connect(snap, &QAction::toggled, canvas_, &DesignerCanvas::setSnapToGrid);
    for (QAction *a : {grid, snap}) {
        auto *b = new QToolButton(strip);
        b->setDefaultAction(a);
        lay->addWidget(b);
    }
    lay->addWidget(new QLabel(QStringLiteral("Шаг:"), strip));
    auto *step = new QDoubleSpinBox(strip);
    step->setObjectName(QStringLiteral("gridStep"));
    // The step spin box limits the canvas grid step to 0.5 to 50 mm.
    step->setRange(0.5, 50);
    step->setDecimals(1);
    step->setSuffix(QStringLiteral(" мм"));
    step->setValue(canvas_->gridStep());
    connect(step, &QDoubleSpinBox::valueChanged, canvas_, &DesignerCanvas::setGridStep);
    lay->addWidget(step);
    bar->addWidget(strip);
    QToolBar *inserts = addToolBar(QStringLiteral("Вставка"));
    inserts->setObjectName(QStringLiteral("InsertBar"));
    for (const char *name : {"actInsertText", "actInsertPicture", "actInsertLine",
                             "actInsertRectangle", "actInsertChart", "actInsertTable"})
        inserts->addAction(action(QString::fromLatin1(name)));
    inserts->addSeparator();
    inserts->addAction(action(QStringLiteral("actPreview")));
}

void DesignerWindow::open(const Report &report, const QString &fileName) {
    doc_->load(report, fileName);
    refreshData();
    updateTitle();
    syncTabs();
}

bool DesignerWindow::openFile(const QString &path) {
    // Unsaved changes are settled first; cancelling that prompt leaves the current template open.
    if (!maybeSave()) return false;
    Report r;
    try {
        loadTemplate(path, r);
    } catch (const ReportError &e) {
        showError(QStringLiteral("Шаблон не открыт"), e.details().text());
        return false;
    }
    // After a load that doesn't throw, an empty file name is treated as a missing file.
    if (r.fileName.isEmpty()) {
        showError(QStringLiteral("Шаблон не открыт"),
                  QStringLiteral("Файла «%1» нет. Выберите существующий шаблон.").arg(path));
        return false;
    }
    open(r, path);
    return true;
}

bool DesignerWindow::saveTo(const QString &path) {
    try {
        saveTemplateVerified(doc_->report(), path);
    } catch (const ReportError &e) {
        showError(QStringLiteral("Шаблон не сохранен"), e.details().text());
        return false;
    }
    // The document is marked saved under the new path only after a verified write; on failure it
    // stays modified.
    doc_->markSaved(path);
    updateTitle();
    return true;
}

bool DesignerWindow::save() {
    if (fileName().isEmpty()) return saveAs();
    return saveTo(fileName());
}

bool DesignerWindow::saveAs() {
    // An unnamed template starts from the hook's suggested path, and a named one from its own
    // file.
    QString path = askSavePath(fileName().isEmpty() ? hooks_.suggestedPath : fileName());
    if (path.isEmpty()) return false;
    const QString ext = doc_->settings().extension;
    // A name typed without a suffix, say "sales", gets a dot and the document's extension setting
    // added.
    if (QFileInfo(path).suffix().isEmpty()) path += u'.' + ext;
    return saveTo(path);
}

bool DesignerWindow::maybeSave() {
    if (!isModified()) return true;
    switch (askSaveChanges()) {
    case QMessageBox::Yes:
        // Yes proceeds only when the save succeeds, so a failed or cancelled save keeps the
        // unsaved work; any answer other than Yes or No cancels.
        return save();
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

void DesignerWindow::preview() {
    if (!hooks_.preview) return;
    // Data is fetched again so the preview uses current data, not what was fetched at open.
    refreshData();
    const QString refused = hooks_.preview(doc_->report());
    // The hook returns an empty string on success and otherwise the reason it refused, which is
    // shown.
    if (!refused.isEmpty()) showError(QStringLiteral("Предварительный просмотр"), refused);
}

void DesignerWindow::refreshData() {
    // data_ holds what the hook returns, and the three views get its raw pointer, so it must stay
    // in data_ while they use it; it is null without a data hook.
    data_ = hooks_.data ? hooks_.data() : nullptr;
    canvas_->setDrawing(data_.get(), hooks_.chartPainter);
    properties_->setData(data_.get());
    tree_->setData(data_.get());
}

void DesignerWindow::updateTitle() {
    const QString name =
        fileName().isEmpty() ? QStringLiteral("Без имени") : QFileInfo(fileName()).fileName();
    // "[*]" is the placeholder Qt shows as the modified mark while windowModified is set.
    setWindowTitle(name + QStringLiteral("[*] — Дизайнер отчета"));
    setWindowModified(isModified());
}

void DesignerWindow::syncTabs() {
    // Signals stay blocked while tabs are rebuilt, so adding or selecting a tab here doesn't call
    // setCurrentPage.
    const QSignalBlocker block(tabs_);
    const Report &r = doc_->report();
    // Extra tabs are removed from the end, then the rest are renamed or added in page order; an
    // unnamed page is titled by its 1-based position.
    while (tabs_->count() > r.pages.size())
        tabs_->removeTab(tabs_->count() - 1);
    for (int i = 0; i < r.pages.size(); ++i) {
        const QString title =
            r.pages[i].name.isEmpty() ? QStringLiteral("Страница %1").arg(i + 1) : r.pages[i].name;
        if (i < tabs_->count())
            tabs_->setTabText(i, title);
        else
            tabs_->addTab(title);
    }
    tabs_->setCurrentIndex(doc_->state().page);
    // The delete page action is disabled while only one page remains.
    if (QAction *a = action(QStringLiteral("actDeletePage"))) a->setEnabled(r.pages.size() > 1);
}

void DesignerWindow::armInsert(ObjectKind kind) {
    if (kind == ObjectKind::Picture) {
        // A picture needs a file first, so it goes through its own dialog instead of being armed
        // here.
        insertPicture();
        return;
    }
    std::function<void(ReportObject &)> prepare;
    const QStringList sets = data_ ? data_->datasetNames() : QStringList();
    if (kind == ObjectKind::Chart) {
        // The first dataset's first numeric-looking field over its first field: a start that
        // the series dialog changes.
        prepare = [sets, this](ReportObject &o) {
            // With fields {date, name, sum} the series plots sum over date; with {date, sum} it
            // plots sum; with fewer than two fields the chart gets no series.
            if (sets.isEmpty()) return;
            const QStringList fields = fieldsOf(data_.get(), sets.first());
            if (fields.size() < 2) return;
            ChartSeriesDef s;
            s.dataset = sets.first();
            s.xField = fields.first();
            s.yField = fields.size() > 2 ? fields[2] : fields[1];
            s.title = s.yField;
            s.color = QColor(255, 0, 0);
            o.series = {s};
        };
    } else if (kind == ObjectKind::DataTable) {
        prepare = [sets](ReportObject &o) {
            // The dataset follows the same choice as a master data band: the second name when
            // there are several, else the first, else "DatasetGrid". The names are captured when
            // insertion is armed.
            o.dataset = sets.size() > 1 ? sets[1] : sets.value(0, QStringLiteral("DatasetGrid"));
        };
    }
    canvas_->armInsert(kind, prepare);
    statusBar()->showMessage(
        QStringLiteral("Щелкните на полосе, где поставить объект «%1» (Esc — отмена)")
            .arg(objectKindTitle(kind)),
        5000);
}

void DesignerWindow::insertPicture() {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Рисунок"), QString(), QStringLiteral("Рисунки (*.png *.jpg *.jpeg)"));
    if (path.isEmpty()) return;
    QString error;
    const QImage image = loadPicture(path, &error);
    if (image.isNull()) {
        showError(QStringLiteral("Рисунок"), error);
        return;
    }
    canvas_->armInsert(ObjectKind::Picture, [image](ReportObject &o) {
        o.picture = image;
        // At its own size on a 96 dpi screen, at most the width of a page.
        o.width = std::min(190.0, image.width() * 25.4 / 96);
        // The max() keeps a zero-width image from dividing by zero.
        o.height = o.width * image.height() / std::max(1, image.width());
    });
}

void DesignerWindow::copy() {
    const QByteArray bytes = doc_->copySelection();
    // With nothing selected, the clipboard keeps what it held.
    if (bytes.isEmpty()) return;
    auto *m = new QMimeData;
    m->setData(DesignDocument::clipboardMime(), bytes);
    // The clipboard takes ownership of the mime data.
    QApplication::clipboard()->setMimeData(m);
}

void DesignerWindow::paste() {
    const QMimeData *m = QApplication::clipboard()->mimeData();
    // Only data in the designer's own format is pasted; anything else on the clipboard is ignored.
    if (m && m->hasFormat(DesignDocument::clipboardMime()))
        doc_->paste(m->data(DesignDocument::clipboardMime()));
}

void DesignerWindow::closeEvent(QCloseEvent *e) {
    // Declining the save prompt, or a save that fails, ignores the event and keeps the window
    // open.
    if (maybeSave())
        e->accept();
    else
        e->ignore();
}

} // namespace kp::report
