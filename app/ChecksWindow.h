// The window "Проверка данных": the failures and the findings of the data checks of the last
// run, one row per kind and input (vehicle, input, kind, moments, detail), sortable, copyable
// and saved as CSV; the selected row's findings one by one below. It is not modal: the operator
// keeps working in the main window while it is open. Escape closes it; a double click on a note
// asks the main window to show its moment in the grid and the chart.
#pragma once

#include "calc/Checks.h"
#include "platform/core/FileIo.h"

#include <QAbstractTableModel>
#include <QLocale>
#include <QWidget>

class QLabel;
class QListWidget;
class QSortFilterProxyModel;
class QTableView;

namespace kp::app {

// The notes as a table. Sorting uses Qt::UserRole: the kind in its order (failures first), the
// moment as a day number, the input as a number.
class CheckNotesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColVehicle, ColInput, ColKind, ColMoment, ColDetail, ColumnCount };

    explicit CheckNotesModel(QLocale locale, QObject *parent = nullptr);
    void setNotes(QList<kp::calc::CheckNote> notes);
    const QList<kp::calc::CheckNote> &notes() const { return notes_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;

    // The text of one cell as the table shows it.
    QString cellText(const kp::calc::CheckNote &n, int column) const;

private:
    QLocale locale_;
    QList<kp::calc::CheckNote> notes_;
};

// Rows of a model as CSV for a spreadsheet of a Russian system: ";" between fields, fields
// quoted when they hold ";", a quote or a line break, CRLF line ends, UTF-8 with a byte-order
// mark, the header first.
QByteArray tableCsv(const QAbstractItemModel &model, const QList<int> &rows);
// Rows as tab-separated text for the clipboard.
QString tableText(const QAbstractItemModel &model, const QList<int> &rows);

class ChecksWindow : public QWidget {
    Q_OBJECT
public:
    explicit ChecksWindow(QWidget *parent = nullptr);

    // The notes of a run, failures first as given.
    void setNotes(const QList<kp::calc::CheckNote> &notes);
    // Writes the shown rows, in their shown order, to a CSV file, whole or not at all; returns
    // the operator's text of what failed (empty on success).
    QString saveCsv(const QString &path, kp::FileIo &io = kp::FileIo::system()) const;
    // The selected rows (all rows when none is selected), in their shown order.
    QString selectedText() const;

    QTableView *table() const { return table_; }
    // The findings of the selected row, one line each ("moment: detail"); hidden for a single.
    QListWidget *occurrences() const { return occurrences_; }
    CheckNotesModel *notesModel() const { return model_; }
    QSortFilterProxyModel *sortedModel() const { return sorted_; }

signals:
    // A note, or one finding of it, was double-clicked: its moment (a day number) and vehicle.
    void noteActivated(double moment, std::int32_t device);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showOccurrences();
    const kp::calc::CheckNote *currentNote() const;
    void copySelection();
    void saveAs();
    QList<int> shownRows(bool selectedOnly) const;

    CheckNotesModel *model_;
    QSortFilterProxyModel *sorted_;
    QTableView *table_;
    QLabel *summary_;
    QListWidget *occurrences_;
};

} // namespace kp::app
