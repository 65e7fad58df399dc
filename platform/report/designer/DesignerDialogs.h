// The designer's dialogs for the parts of an object that are lists: the series of a chart (each
// bound to a dataset's fields, chosen from the registered datasets) and the columns of a data
// table (a width of 0 sizes the column from its content).
#pragma once

#include "platform/report/model/Dataset.h"
#include "platform/report/model/Report.h"

#include <QDialog>

class QTableWidget;

namespace kp::report {

class SeriesDialog : public QDialog {
    Q_OBJECT
public:
    SeriesDialog(const QList<ChartSeriesDef> &series, const DataRegistry *registry,
                 QWidget *parent = nullptr);
    QList<ChartSeriesDef> series() const;
    QTableWidget *table() const { return table_; }
    void addRow(const ChartSeriesDef &s);

private:
    void fillFields(int row);
    const DataRegistry *data_;
    QTableWidget *table_;
};

class ColumnsDialog : public QDialog {
    Q_OBJECT
public:
    ColumnsDialog(const QList<TableColumnDef> &columns, const QString &dataset,
                  const DataRegistry *registry, QWidget *parent = nullptr);
    QList<TableColumnDef> columns() const;
    QTableWidget *table() const { return table_; }
    void addRow(const TableColumnDef &c);

private:
    QStringList fields_;
    QTableWidget *table_;
};

// A PNG or JPEG picture from a file, as the template will keep it (PNG); a null image and the
// operator's message when it cannot be read.
QImage loadPicture(const QString &path, QString *error);

// The fields of a registered dataset; empty for one that is not registered.
QStringList fieldsOf(const DataRegistry *registry, const QString &dataset);

} // namespace kp::report
