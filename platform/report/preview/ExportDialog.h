// The options of one export, asked before the file name: the pages, for pictures the resolution
// and JPEG quality, for spreadsheets the mode, and whether to open the file afterwards.
#pragma once

#include "platform/report/export/ExportChoices.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace kp::report {

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    ExportDialog(const ExportFilter &filter, const ExportChoices &choices, int currentPage,
                 int pageCount, QWidget *parent = nullptr);
    ExportChoices choices() const;
    // The settings of the choices; refuses (with a message box) a page list it does not
    // understand, keeping the dialog open.
    void accept() override;
    const ExportSettings &settings() const { return settings_; }

private:
    const ExportFilter &filter_;
    int currentPage_, pageCount_;
    ExportSettings settings_;
    QRadioButton *all_, *current_, *pages_;
    QLineEdit *pageList_;
    QSpinBox *dpi_ = nullptr, *quality_ = nullptr;
    QComboBox *sheetMode_ = nullptr;
    QCheckBox *openAfter_;
};

} // namespace kp::report
