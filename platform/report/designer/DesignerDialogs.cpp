/*
 * Two table dialogs edit list-valued parts of a report object: chart series in SeriesDialog and
 * data table columns in ColumnsDialog. tableFrame builds the shared layout for both, and each
 * addRow puts editable combo boxes and other cell widgets into one table row. series() and
 * columns() read those widgets back when asked, skipping rows whose required fields are empty.
 * loadPicture and fieldsOf are free helpers that the designer window also calls.
 */
#include "DesignerDialogs.h"

#include <QBuffer>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kp::report {

// A null registry and a dataset name the registry doesn't know both give an empty list, so callers
// can pass either without checking.
QStringList fieldsOf(const DataRegistry *data, const QString &dataset) {
    const Dataset *d = data ? data->dataset(dataset) : nullptr;
    return d ? d->fieldNames() : QStringList();
}

// The error pointer is written on every failure without a check, so callers must pass a valid one.
QImage loadPicture(const QString &path, QString *error) {
    QImageReader reader(path);
    const QByteArray format = reader.format();
    QImage image;
    // Only PNG and JPEG are decoded; for any other format the image stays null and the error
    // branch below runs.
    if (format == "png" || format == "jpeg") image = reader.read();
    if (image.isNull()) {
        *error = QStringLiteral("Рисунок из файла «%1» не прочитан: %2. Выберите файл PNG или "
                                "JPEG.")
                     .arg(path, format.isEmpty() || image.isNull()
                                    ? (reader.error() == QImageReader::FileNotFoundError
                                           ? QStringLiteral("файла нет")
                                           : QStringLiteral("это не рисунок PNG или JPEG"))
                                    : reader.errorString());
        return {};
    }
    // Kept as the template reads it back, so that a saved template compares equal.
    QByteArray png;
    // The round trip through PNG bytes in memory gives the image the same form it takes when a
    // template is read back.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QImage kept;
    kept.loadFromData(png, "PNG");
    return kept;
}

namespace {

// Editable, so a name missing from the list can still be typed; setting the text after the items
// keeps a current value that is not among them.
QComboBox *editableCombo(const QStringList &items, const QString &current) {
    auto *c = new QComboBox;
    c->setEditable(true);
    c->addItems(items);
    c->setCurrentText(current);
    return c;
}

// Returns an empty string when the cell holds no combo box, and trims spaces, so a blank entry
// counts as empty in series() and columns().
QString comboText(QTableWidget *t, int row, int col) {
    auto *c = qobject_cast<QComboBox *>(t->cellWidget(row, col));
    return c ? c->currentText().trimmed() : QString();
}

// The dialog's frame: the table, "Добавить" and "Удалить" under it, OK and Cancel.
QTableWidget *tableFrame(QDialog *dialog, const QStringList &headers,
                         const std::function<void()> &add) {
    // The layout becomes the dialog's own, so ColumnsDialog can later reach it through layout().
    auto *lay = new QVBoxLayout(dialog);
    auto *table = new QTableWidget(0, int(headers.size()), dialog);
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    lay->addWidget(table);
    auto *row = new QHBoxLayout;
    auto *addButton = new QPushButton(QStringLiteral("Добавить"), dialog);
    auto *removeButton = new QPushButton(QStringLiteral("Удалить"), dialog);
    QObject::connect(addButton, &QPushButton::clicked, dialog, add);
    QObject::connect(removeButton, &QPushButton::clicked, dialog, [table] {
        // Removing a row also destroys the widgets in its cells; with no current row, the click
        // does nothing.
        if (table->currentRow() >= 0) table->removeRow(table->currentRow());
    });
    row->addWidget(addButton);
    row->addWidget(removeButton);
    row->addStretch();
    lay->addLayout(row);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("ОК"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    lay->addWidget(buttons);
    dialog->resize(640, 300);
    return table;
}

} // namespace

SeriesDialog::SeriesDialog(const QList<ChartSeriesDef> &series, const DataRegistry *registry,
                           QWidget *parent)
    : QDialog(parent), data_(registry) {
    setWindowTitle(QStringLiteral("Ряды диаграммы"));
    table_ = tableFrame(this,
                        {QStringLiteral("Название"), QStringLiteral("Набор данных"),
                         QStringLiteral("Поле X (дата)"), QStringLiteral("Поле Y (значение)"),
                         QStringLiteral("Цвет")},
                        [this] {
                            // A new row gets the first registered dataset, empty fields and green,
                            // and an empty dataset when nothing is registered.
                            ChartSeriesDef s;
                            s.dataset = data_ && !data_->datasetNames().isEmpty()
                                            ? data_->datasetNames().first()
                                            : QString();
                            s.color = QColor(0, 128, 0);
                            addRow(s);
                        });
    // Existing series are added after the frame exists, because addRow writes into table_.
    for (const ChartSeriesDef &s : series)
        addRow(s);
}

void SeriesDialog::addRow(const ChartSeriesDef &s) {
    const int row = table_->rowCount();
    table_->insertRow(row);
    table_->setItem(row, 0, new QTableWidgetItem(s.title));
    auto *set = editableCombo(data_ ? data_->datasetNames() : QStringList(), s.dataset);
    table_->setCellWidget(row, 1, set);
    table_->setCellWidget(row, 2, editableCombo({}, s.xField));
    table_->setCellWidget(row, 3, editableCombo({}, s.yField));
    // The colour lives in a dynamic property on the button. An invalid colour shows as "авто" and
    // is read back as invalid in series().
    auto *colour = new QPushButton(s.color.isValid() ? s.color.name() : QStringLiteral("авто"));
    colour->setProperty("colour", s.color);
    connect(colour, &QPushButton::clicked, this, [this, colour] {
        const QColor c = QColorDialog::getColor(colour->property("colour").value<QColor>(), this,
                                                QStringLiteral("Цвет ряда"));
        // Cancelling the colour dialog returns an invalid colour, which leaves the previous choice
        // in place.
        if (!c.isValid()) return;
        colour->setProperty("colour", c);
        colour->setText(c.name());
    });
    table_->setCellWidget(row, 4, colour);
    // The field lists are filled once for the starting dataset before the change handler is
    // connected.
    fillFields(row);
    connect(set, &QComboBox::currentTextChanged, this, [this, set] {
        // The row is found by its combo on every change, not captured, because removing rows above
        // would make a saved index point at the wrong row.
        for (int r = 0; r < table_->rowCount(); ++r)
            if (table_->cellWidget(r, 1) == set) fillFields(r);
    });
}

void SeriesDialog::fillFields(int row) {
    const QStringList fields = fieldsOf(data_, comboText(table_, row, 1));
    for (int col : {2, 3}) {
        auto *c = qobject_cast<QComboBox *>(table_->cellWidget(row, col));
        // clear() would drop what was typed or chosen, so the text is saved first and put back,
        // even when the new dataset lacks that field.
        const QString keep = c->currentText();
        c->clear();
        c->addItems(fields);
        c->setCurrentText(keep);
    }
}

QList<ChartSeriesDef> SeriesDialog::series() const {
    QList<ChartSeriesDef> out;
    for (int r = 0; r < table_->rowCount(); ++r) {
        ChartSeriesDef s;
        s.title = table_->item(r, 0) ? table_->item(r, 0)->text() : QString();
        s.dataset = comboText(table_, r, 1);
        s.xField = comboText(table_, r, 2);
        s.yField = comboText(table_, r, 3);
        s.color = table_->cellWidget(r, 4)->property("colour").value<QColor>();
        // A row missing its dataset or either field is dropped without notice; an empty title is
        // kept.
        if (s.dataset.isEmpty() || s.xField.isEmpty() || s.yField.isEmpty()) continue;
        out << s;
    }
    return out;
}

ColumnsDialog::ColumnsDialog(const QList<TableColumnDef> &columns, const QString &dataset,
                             const DataRegistry *registry, QWidget *parent)
    : QDialog(parent), fields_(fieldsOf(registry, dataset)) {
    setWindowTitle(QStringLiteral("Столбцы таблицы «%1»").arg(dataset));
    table_ = tableFrame(this, {QStringLiteral("Поле"), QStringLiteral("Ширина, мм")}, [this] {
        TableColumnDef c;
        c.width = 0;
        addRow(c);
    });
    auto *note = new QLabel(QStringLiteral("Ширина 0 — по содержимому столбца. Без столбцов "
                                           "таблица показывает все поля с подписями."),
                            this);
    note->setWordWrap(true);
    // The note is appended to the frame's layout after OK and Cancel, so it appears below the
    // buttons.
    layout()->addWidget(note);
    for (const TableColumnDef &c : columns)
        addRow(c);
}

void ColumnsDialog::addRow(const TableColumnDef &c) {
    const int row = table_->rowCount();
    table_->insertRow(row);
    table_->setCellWidget(row, 0, editableCombo(fields_, c.field));
    auto *width = new QDoubleSpinBox;
    width->setRange(0, 1000);
    width->setDecimals(1);
    width->setSuffix(QStringLiteral(" мм"));
    // At the range's minimum, 0, the box shows this text instead of a number, matching the rule
    // that width 0 sizes the column from its content.
    width->setSpecialValueText(QStringLiteral("по содержимому"));
    width->setValue(c.width);
    table_->setCellWidget(row, 1, width);
}

QList<TableColumnDef> ColumnsDialog::columns() const {
    QList<TableColumnDef> out;
    for (int r = 0; r < table_->rowCount(); ++r) {
        TableColumnDef c;
        c.field = comboText(table_, r, 0);
        // The cast assumes column 1 always holds the spin box that addRow put there.
        c.width = qobject_cast<QDoubleSpinBox *>(table_->cellWidget(r, 1))->value();
        // Rows left without a field name are skipped; a width of 0 passes through as is.
        if (!c.field.isEmpty()) out << c;
    }
    return out;
}

} // namespace kp::report
