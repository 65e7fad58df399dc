/*
 * Builds the export options dialog from a filter and the choices remembered for it, and turns the
 * operator's answers back into choices and settings. The constructor sets every control from the
 * given choices. The resolution box exists only for picture formats, the JPEG quality box only for
 * the jpeg filter, and the sheet mode box only for sheet formats. choices() reads whichever
 * controls exist and leaves the rest at ExportChoices defaults. accept() converts the choices
 * through exportSettingsOf and closes only when that succeeds, so settings() holds a real value
 * only after an accepted dialog.
 */
#include "ExportDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kp::report {

ExportDialog::ExportDialog(const ExportFilter &filter, const ExportChoices &c, int currentPage,
                           int pageCount, QWidget *parent)
    : QDialog(parent), filter_(filter), currentPage_(currentPage), pageCount_(pageCount) {
    setObjectName(QStringLiteral("ExportDialog"));
    setWindowTitle(QStringLiteral("Экспорт: %1").arg(filter.title));
    auto *layout = new QVBoxLayout(this);

    auto *range = new QGroupBox(QStringLiteral("Страницы"), this);
    auto *rangeLayout = new QVBoxLayout(range);
    all_ = new QRadioButton(QStringLiteral("Все (%1)").arg(pageCount), range);
    all_->setObjectName(QStringLiteral("allPages"));
    current_ = new QRadioButton(QStringLiteral("Текущая (%1)").arg(currentPage + 1), range);
    current_->setObjectName(QStringLiteral("currentPage"));
    pages_ = new QRadioButton(QStringLiteral("Номера:"), range);
    pages_->setObjectName(QStringLiteral("somePages"));
    pageList_ = new QLineEdit(c.pages, range);
    pageList_->setObjectName(QStringLiteral("pageList"));
    pageList_->setPlaceholderText(QStringLiteral("например 1-3,5"));
    // Typing in the page list selects the page-list option, so typed numbers take effect without a
    // second click. textEdited fires only on the operator's edits, not on the initial text from
    // the choices.
    connect(pageList_, &QLineEdit::textEdited, pages_, [this] { pages_->setChecked(true); });
    auto *pagesRow = new QHBoxLayout;
    pagesRow->addWidget(pages_);
    pagesRow->addWidget(pageList_, 1);
    rangeLayout->addWidget(all_);
    rangeLayout->addWidget(current_);
    rangeLayout->addLayout(pagesRow);
    (c.range == ExportChoices::Range::Current ? current_
     : c.range == ExportChoices::Range::Pages ? pages_
                                              : all_)
        ->setChecked(true);
    layout->addWidget(range);

    auto *form = new QFormLayout;
    if (isPictureFormat(filter)) {
        dpi_ = new QSpinBox(this);
        dpi_->setObjectName(QStringLiteral("dpi"));
        // QSpinBox clamps the remembered value to this range; for example, a stored 20 shows as
        // 36.
        dpi_->setRange(36, 1200);
        dpi_->setSuffix(QStringLiteral(" точек на дюйм"));
        dpi_->setValue(c.dpi);
        form->addRow(QStringLiteral("Разрешение:"), dpi_);
        if (filter.id == QLatin1String("jpeg")) {
            quality_ = new QSpinBox(this);
            quality_->setObjectName(QStringLiteral("jpegQuality"));
            quality_->setRange(1, 100);
            quality_->setSuffix(QStringLiteral(" %"));
            quality_->setValue(c.jpegQuality);
            form->addRow(QStringLiteral("Качество JPEG:"), quality_);
        }
    }
    if (isSheetFormat(filter)) {
        sheetMode_ = new QComboBox(this);
        sheetMode_->setObjectName(QStringLiteral("sheetMode"));
        const bool csv = filter.id == QLatin1String("csv");
        // The Default item is added first, so it is also what an unknown remembered mode falls
        // back to below.
        sheetMode_->addItem(csv ? QStringLiteral("Таблица данных (по умолчанию)")
                                : QStringLiteral("Как на странице (по умолчанию)"),
                            int(SheetMode::Default));
        sheetMode_->addItem(QStringLiteral("Как на странице"), int(SheetMode::PageLayout));
        sheetMode_->addItem(QStringLiteral("Таблица данных"), int(SheetMode::Data));
        // findData returns -1 for a mode missing from the list. std::max turns that into index 0,
        // the Default item.
        sheetMode_->setCurrentIndex(std::max(0, sheetMode_->findData(int(c.sheetMode))));
        form->addRow(QStringLiteral("Вид таблицы:"), sheetMode_);
    }
    // The form is added to the layout only if it got a row. Otherwise it never got a parent, so it
    // is deleted here.
    if (form->rowCount() > 0)
        layout->addLayout(form);
    else
        delete form;
    openAfter_ = new QCheckBox(QStringLiteral("Открыть файл после экспорта"), this);
    openAfter_->setObjectName(QStringLiteral("openAfter"));
    openAfter_->setChecked(c.openAfter);
    layout->addWidget(openAfter_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

ExportChoices ExportDialog::choices() const {
    ExportChoices c;
    // The three radio buttons share a parent and so exclude each other. Exactly one of these tests
    // picks the range.
    c.range = current_->isChecked() ? ExportChoices::Range::Current
              : pages_->isChecked() ? ExportChoices::Range::Pages
                                    : ExportChoices::Range::All;
    // The page list is kept even when another range is chosen, so it is remembered for the next
    // export.
    c.pages = pageList_->text().trimmed();
    // Controls that were never built leave their fields at the ExportChoices defaults.
    if (dpi_) c.dpi = dpi_->value();
    if (quality_) c.jpegQuality = quality_->value();
    if (sheetMode_) c.sheetMode = SheetMode(sheetMode_->currentData().toInt());
    c.openAfter = openAfter_->isChecked();
    return c;
}

void ExportDialog::accept() {
    QString error;
    // On failure exportSettingsOf returns no value and fills `error` with the text shown to the
    // operator. The current page and page count go along with the choices.
    const auto s = exportSettingsOf(choices(), currentPage_, pageCount_, &error);
    if (!s) {
        QMessageBox::warning(this, windowTitle(), error);
        // Focus moves to the page list so it can be corrected at once. The dialog stays open
        // because QDialog::accept is not reached.
        pageList_->setFocus();
        return;
    }
    // settings_ changes only here, just before the dialog closes as accepted.
    settings_ = *s;
    QDialog::accept();
}

} // namespace kp::report
