/*
 * Shows a run's data-check notes as a sortable table. Beneath it sits a list of the current note's
 * individual occurrences. `CheckNotesModel` turns each note into display text and per-column sort
 * keys. `ChecksWindow` puts the model behind a sort proxy and asks for the activated note's
 * interval through `noteActivated`. Copy and CSV export read rows through the proxy, so they
 * follow the order the operator sees. Each `setNotes` call replaces every row, clears the
 * occurrence list and returns to the run's own order.
 */
#include "ChecksWindow.h"

#include "calc/Intervals.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/ElidedText.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/MessageBoxes.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace kp::app {

using kp::calc::CheckNote;
using kp::calc::NoteKind;

// The locale formats the moments and numbers that `noteText` writes into cells.
CheckNotesModel::CheckNotesModel(QLocale locale, QObject *parent)
    : QAbstractTableModel(parent), locale_(std::move(locale)) {}

// A full reset makes the proxy and the view drop their old rows, selection and current index
// together.
void CheckNotesModel::setNotes(QList<CheckNote> notes) {
    beginResetModel();
    notes_ = std::move(notes);
    endResetModel();
}

// The notes form a flat table: no index has children.
int CheckNotesModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(notes_.size());
}

int CheckNotesModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// `cellText` passes the window's column number straight to `noteText`, so both numberings must
// agree.
static_assert(int(CheckNotesModel::ColDetail) == int(kp::calc::NoteDetail),
              "the window's columns are the notes' columns");

QString CheckNotesModel::cellText(const CheckNote &n, int column) const {
    return kp::calc::noteText(n, column, locale_);
}

// `UserRole` returns the sort keys: the raw input, the kind as a number and the moment as a
// number. Other columns sort by their text. The detail column's tooltip carries the full
// description, which the column itself may cut. Rows past the list give an empty value.
QVariant CheckNotesModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= notes_.size()) return {};
    const CheckNote &n = notes_[index.row()];
    if (role == Qt::DisplayRole) return cellText(n, index.column());
    if (role == Qt::ToolTipRole && index.column() == ColDetail) return n.detail;
    if (role == Qt::UserRole) {
        switch (index.column()) {
        case ColInput:
            return n.input;
        case ColKind:
            return int(n.kind);
        case ColMoment:
            // Notes about the whole period sort before the first interval.
            return std::isnan(n.moment) ? -std::numeric_limits<double>::infinity() : n.moment;
        default:
            return cellText(n, index.column());
        }
    }
    return {};
}

QVariant CheckNotesModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case ColVehicle:
        return QStringLiteral("ТС");
    case ColInput:
        return QStringLiteral("Вход");
    case ColKind:
        return QStringLiteral("Вид");
    case ColMoment:
        return QStringLiteral("Время");
    case ColDetail:
        return QStringLiteral("Описание");
    }
    return {};
}

namespace {
// A field is quoted only when it holds a semicolon, a quote or a line break, and inner quotes are
// doubled. For example, a"b;c becomes "a""b;c".
QString csvField(QString s) {
    if (s.contains(u';') || s.contains(u'"') || s.contains(u'\n') || s.contains(u'\r'))
        return u'"' + s.replace(u'"', QStringLiteral("\"\"")) + u'"';
    return s;
}

QStringList rowCells(const QAbstractItemModel &m, int row) {
    QStringList cells;
    for (int c = 0; c < m.columnCount(); ++c)
        cells << m.index(row, c).data(Qt::DisplayRole).toString();
    return cells;
}
} // namespace

// The output is a header line, then one line per requested row in the given order. Fields are
// separated by semicolons and lines end with CR LF. The text is encoded as UTF-8.
QByteArray tableCsv(const QAbstractItemModel &m, const QList<int> &rows) {
    QStringList lines;
    QStringList header;
    for (int c = 0; c < m.columnCount(); ++c)
        header << csvField(m.headerData(c, Qt::Horizontal).toString());
    lines << header.join(u';');
    for (int r : rows) {
        QStringList cells = rowCells(m, r);
        for (QString &cell : cells)
            cell = csvField(cell);
        lines << cells.join(u';');
    }
    return QByteArray("\xEF\xBB\xBF") + (lines.join(QStringLiteral("\r\n")) + "\r\n").toUtf8();
}

// Tabs and newlines inside cells become spaces, so each row stays one tab-separated line. No rows
// give an empty string; otherwise every line, the last included, ends with a newline.
QString tableText(const QAbstractItemModel &m, const QList<int> &rows) {
    QStringList lines;
    for (int r : rows) {
        QStringList cells = rowCells(m, r);
        for (QString &cell : cells)
            cell.replace(u'\t', u' ').replace(u'\n', u' ');
        lines << cells.join(u'\t');
    }
    return lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n';
}

ChecksWindow::ChecksWindow(QWidget *parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("ChecksWindow"));
    setWindowTitle(QStringLiteral("Проверка данных"));
    // Closing only hides the window, so the object and its notes stay available for the next call
    // to `setNotes`.
    setAttribute(Qt::WA_DeleteOnClose, false);
    model_ = new CheckNotesModel(QLocale::system(), this);
    sorted_ = new QSortFilterProxyModel(this);
    sorted_->setSourceModel(model_);
    // The proxy sorts by the model's `UserRole` keys. Moments therefore sort by value rather than
    // by their displayed text.
    sorted_->setSortRole(Qt::UserRole);

    auto *lay = new QVBoxLayout(this);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("lblChecksSummary"));
    summary_->setWordWrap(true);
    lay->addWidget(summary_);

    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("tblChecks"));
    table_->setModel(sorted_);
    kp::ui::showCutTextsInToolTips(table_);
    table_->setSortingEnabled(true);
    // A column of -1 leaves the proxy unsorted, showing rows in source order.
    table_->sortByColumn(-1, Qt::AscendingOrder); // the run's order until the operator sorts
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->setDefaultSectionSize(18);
    table_->horizontalHeader()->setStretchLastSection(true);
    // The filter catches the Copy shortcut on the table, so it copies whole rows through
    // `copySelection`.
    table_->installEventFilter(this);
    lay->addWidget(table_, 3);

    occurrences_ = new QListWidget(this);
    occurrences_->setObjectName(QStringLiteral("lstChecksOccurrences"));
    occurrences_->setToolTip(QStringLiteral("Все случаи выбранного замечания; двойной щелчок "
                                            "показывает интервал в графике и таблице"));
    occurrences_->hide();
    lay->addWidget(occurrences_, 1);
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { showOccurrences(); });
    // Notes about the whole period have a NaN moment and emit nothing, because they point at no
    // interval.
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        const CheckNote *n = currentNote();
        if (!n || !index.isValid() || std::isnan(n->moment)) return;
        emit noteActivated(n->moment, n->device);
    });
    // Each occurrence item stores its own moment, so the signal carries that moment while the
    // device comes from the current note.
    connect(occurrences_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        const CheckNote *n = currentNote();
        const double moment = item->data(Qt::UserRole).toDouble();
        if (n && !std::isnan(moment)) emit noteActivated(moment, n->device);
    });

    auto *buttons = new QHBoxLayout;
    auto *copy = new QPushButton(QStringLiteral("Копировать"), this);
    copy->setObjectName(QStringLiteral("btnChecksCopy"));
    copy->setToolTip(QStringLiteral("Скопировать выделенные строки (или все) в буфер обмена"));
    auto *save = new QPushButton(QStringLiteral("Сохранить в CSV..."), this);
    save->setObjectName(QStringLiteral("btnChecksSave"));
    auto *close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("btnChecksClose"));
    buttons->addWidget(copy);
    buttons->addWidget(save);
    buttons->addStretch(1);
    buttons->addWidget(close);
    lay->addLayout(buttons);
    connect(copy, &QPushButton::clicked, this, [this] { copySelection(); });
    connect(save, &QPushButton::clicked, this,
            [this] { kp::ui::runGuarded(this, [this] { saveAs(); }); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    resize(860, 360);
}

// The proxy's current index is mapped back to a source row. The pointer aims into the model's list
// and stays valid only until the next `setNotes`.
const CheckNote *ChecksWindow::currentNote() const {
    const QModelIndex current = table_->currentIndex();
    if (!current.isValid()) return nullptr;
    const int row = sorted_->mapToSource(current).row();
    if (row < 0 || row >= model_->notes().size()) return nullptr;
    return &model_->notes()[row];
}

void ChecksWindow::showOccurrences() {
    occurrences_->clear();
    const CheckNote *n = currentNote();
    // A note with fewer than two occurrences is fully described by its table row, so the list is
    // hidden.
    if (!n || n->occurrences.size() < 2) {
        occurrences_->hide();
        return;
    }
    const QLocale locale = QLocale::system();
    for (const kp::calc::NoteOccurrence &o : n->occurrences) {
        const QString when =
            std::isnan(o.moment) ? QString() : kp::calc::displayText(o.moment, locale);
        auto *item = new QListWidgetItem(when + QStringLiteral(": ") + o.detail, occurrences_);
        item->setData(Qt::UserRole, o.moment);
    }
    occurrences_->show();
}

void ChecksWindow::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The occurrence list is refreshed because the old current row no longer exists after the reset.
// Both sort calls with -1 put the rows back in the run's order even if the operator had sorted.
// Notes of kind Failure count as failures, and the rest as data remarks. For example, 5 notes with
// 2 failures read "Сбоев: 2, замечаний к данным: 3".
void ChecksWindow::setNotes(const QList<CheckNote> &notes) {
    model_->setNotes(notes);
    showOccurrences();
    table_->sortByColumn(-1, Qt::AscendingOrder);
    sorted_->sort(-1);
    int failures = 0;
    for (const CheckNote &n : notes)
        if (n.kind == NoteKind::Failure) ++failures;
    QString text;
    if (notes.isEmpty())
        text = QStringLiteral("Последний расчет прошел без сбоев и замечаний к данным.");
    else
        text = QStringLiteral("Сбоев: %1, замечаний к данным: %2. Числа в графике и таблице "
                              "остаются такими, как их посчитал расчет: замечания объясняют их, "
                              "но не исправляют.")
                   .arg(failures)
                   .arg(notes.size() - failures);
    summary_->setText(text);
    table_->resizeColumnsToContents();
    // The detail column is capped at 600 pixels so the window stays usable. The full text remains
    // in the tooltip.
    if (table_->columnWidth(CheckNotesModel::ColDetail) > 600)
        table_->setColumnWidth(CheckNotesModel::ColDetail, 600);
}

// Row numbers are the proxy's, so rows come in display order. `selectedOnly` keeps just the rows
// the selection model marks.
QList<int> ChecksWindow::shownRows(bool selectedOnly) const {
    QList<int> rows;
    const QItemSelectionModel *sel = table_->selectionModel();
    for (int r = 0; r < sorted_->rowCount(); ++r) {
        if (selectedOnly && !sel->isRowSelected(r, {})) continue;
        rows << r;
    }
    return rows;
}

QString ChecksWindow::selectedText() const {
    QList<int> rows = shownRows(true);
    // With nothing selected, every row is copied.
    if (rows.isEmpty()) rows = shownRows(false);
    return tableText(*sorted_, rows);
}

// Returns the file error's message, or an empty string on success. Any other exception passes to
// the caller.
QString ChecksWindow::saveCsv(const QString &path, kp::FileIo &io) const {
    try {
        kp::AtomicFile::write(path, tableCsv(*sorted_, shownRows(false)), io);
    } catch (const kp::EFileError &e) {
        return e.message();
    }
    return QString();
}

void ChecksWindow::copySelection() { QApplication::clipboard()->setText(selectedText()); }

void ChecksWindow::saveAs() {
    const QString path = kp::ui::saveFileName(this, QStringLiteral("Сохранить замечания"),
                                              QStringLiteral("проверка-данных.csv"),
                                              QStringLiteral("Таблица CSV (*.csv)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    const QString error = saveCsv(path);
    if (!error.isEmpty())
        kp::ui::showMessageEmptyTitle(
            QStringLiteral("Замечания не сохранены. %1 Выберите другую папку или другое имя "
                           "файла.")
                .arg(error),
            this);
}

bool ChecksWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == table_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        copySelection();
        // Returning true consumes the key press, so the view's own copy handling does not run as
        // well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kp::app
