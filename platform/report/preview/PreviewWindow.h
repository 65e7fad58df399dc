// The report preview: the prepared pages at the template's zoom, with print, open and save of a
// prepared report, export through the registered filters, zoom, find, the outline, page setup,
// thumbnails and full screen, editing of a text on a page, the page navigator and quick export.
// Every command has a button on a screen 1,280 pixels wide and the usual shortcut (PageDown,
// PageUp, Home, End, Ctrl+P, Ctrl+S, Ctrl+O, Ctrl+F, Ctrl+plus and minus, Escape closes).
// The engine returns its errors; this window is where they reach the operator.
#pragma once

#include "platform/report/export/ExportChoices.h"
#include "platform/report/model/Report.h"
#include "platform/report/prepare/Prepare.h"

#include <QDialog>
#include <functional>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPrinter;
class QScrollArea;
class QSpinBox;

namespace kp::report {

class PageView;

// Services the application hands to the preview, as it hands the chart painter to preparation:
// sending by e-mail (without it the export menu does not offer it) and where the export
// dialog's choices are kept between exports (without it each export starts from the defaults).
struct PreviewServices {
    std::function<void(const PreparedReport &report, QWidget *parent)> mail;
    ExportChoicesStore exportChoices;
};

// Prints the pages on the printer as they are (the printer's own margins ignored).
void printPrepared(const PreparedReport &report, QPrinter &printer);

class PreviewWindow : public QDialog {
    Q_OBJECT
public:
    PreviewWindow(PreparedReport report, const PreviewOptions &options, QWidget *parent = nullptr);
    ~PreviewWindow() override;

    // Page setup prepares the report again with the new pages; without this it is disabled.
    using Reprepare = std::function<Preparation(const PageSettings &)>;
    void setReprepare(Reprepare reprepare, const PageSettings &current);
    // What the application adds above the engine; see PreviewServices.
    void setServices(PreviewServices services);

    const PreparedReport &report() const { return report_; }
    int currentPage() const { return page_; }
    void setCurrentPage(int page);
    // Percent of the natural size; 0 fits the page width, -1 the whole page.
    void setZoom(int percent);
    // One step of the zoom box up (positive) or down.
    void zoomBy(int steps);
    double scale() const; // screen pixels per millimetre

    // The file operations below go through `io` (the real file system unless a test says).
    void setFileIo(FileIo &io) { io_ = &io; }
    // The operations behind the commands, without their dialogs.
    void saveTo(const QString &path);
    void openFrom(const QString &path);
    // Throws ReportError; false when the operator cancelled it (the old files stay).
    bool exportTo(const QString &filterId, const QString &path,
                  const ExportSettings &settings = ExportSettings());
    void printTo(QPrinter &printer);
    // The next (or previous) text containing `needle`, case-insensitive, from the current find
    // position; false when there is none. The page turns to it and it is highlighted.
    bool find(const QString &needle, bool forward = true);
    // Replaces the text of a text primitive of the current page.
    void editText(int primitive, const QString &text);
    void applyPageSettings(const PageSettings &settings);

    QAction *action(const QString &objectName) const;

private:
    void buildToolbar(unsigned commands);
    void refresh();
    void fillOutline();
    void showError(const QString &text);
    void onPrint();
    void onOpen();
    void onSave();
    void onExport(const QString &filterId, bool askOptions = true);
    void onQuickExport();
    void onPageSetup();
    void onEditClicked(int primitive);

    PreparedReport report_;
    int page_ = 0;
    int zoom_ = 100;
    int foundPage_ = -1, foundPrimitive_ = -1;
    Reprepare reprepare_;
    PageSettings pageSettings_;
    PageView *view_;
    QScrollArea *scroll_;
    QComboBox *zoomBox_;
    QSpinBox *pageBox_;
    QLabel *pageCount_;
    QLineEdit *findEdit_;
    QListWidget *outline_;
    QListWidget *thumbs_;
    QAction *editAction_ = nullptr;
    QAction *mailAction_ = nullptr;
    PreviewServices services_;
    FileIo *io_ = &FileIo::system();
};

// Shows the engine's errors in a box and, when the report was built, the preview (modal and
// maximized unless the options say otherwise). Returns whether the preview was shown.
bool showPreparedReport(const Preparation &preparation, const PreviewOptions &options,
                        QWidget *parent, PreviewWindow::Reprepare reprepare = {},
                        const PageSettings &current = {}, const PreviewServices &services = {});

} // namespace kp::report
