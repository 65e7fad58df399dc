// The report designer: a top-level window of its own on a template, with the pages as tabs, the
// canvas, the data tree and the properties of the selection; menus and keys in Russian. Files go
// through the template writer and are written whole; every save is read back and compared
// before it counts. The application hands it the data and the preview through hooks, so the
// designer knows nothing of where the report's data comes from.
#pragma once

#include "platform/report/designer/DesignDocument.h"

#include <QMainWindow>
#include <functional>
#include <memory>

class QComboBox;
class QScrollArea;
class QTabBar;

namespace kp::report {

class DataTree;
class DesignerCanvas;
class PropertiesPanel;

struct DesignerHooks {
    // The datasets and variables as the report would read them now.
    std::function<std::shared_ptr<const DataRegistry>()> data;
    ChartPainter chartPainter;
    // Prepares this report over the current result and shows it in the preview; returns why it
    // is refused now (a calculation runs), or nothing.
    std::function<QString(const Report &)> preview;
    // Where a template that has no file yet is offered to be saved.
    QString suggestedPath;
};

// Writes the template whole, but only after it has read back equal to `report`, and checks the
// bytes on the disk afterwards. Throws ReportError; the old file stays on any failure before
// the write.
void saveTemplateVerified(const Report &report, const QString &path);

class DesignerWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit DesignerWindow(DesignerHooks hooks, QWidget *parent = nullptr);
    ~DesignerWindow() override;

    // Shows a loaded template (an empty report with no file name for a missing one).
    void open(const Report &report, const QString &fileName);
    // Opens another template, after asking about unsaved changes; a broken file is reported
    // with its place and nothing changes.
    bool openFile(const QString &path);
    bool save();
    bool saveAs();
    // Asks "Сохранить изменения?" when there are unsaved changes; true when the work may go.
    bool maybeSave();
    void preview();
    void refreshData();

    const Report &report() const;
    QString fileName() const;
    bool isModified() const;

    DesignDocument &document() { return *doc_; }
    DesignerCanvas *canvas() const { return canvas_; }
    PropertiesPanel *properties() const { return properties_; }
    DataTree *dataTree() const { return tree_; }
    QTabBar *pageTabs() const { return tabs_; }
    QAction *action(const QString &objectName) const;

    // What the window asks the operator; tests answer without dialogs.
    std::function<QString(const QString &suggested)> askSavePath;
    std::function<QString()> askOpenPath;
    std::function<int()> askSaveChanges; // QMessageBox::Yes, No or Cancel
    std::function<void(const QString &title, const QString &text)> showError;

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void buildMenus();
    void buildToolbar();
    QAction *addAction(QMenu *menu, const QString &name, const QString &text,
                       const QKeySequence &key, std::function<void()> fn);
    void updateTitle();
    void syncTabs();
    void armInsert(ObjectKind kind);
    void insertPicture();
    void copy();
    void paste();
    bool saveTo(const QString &path);

    DesignerHooks hooks_;
    std::unique_ptr<DesignDocument> doc_;
    std::shared_ptr<const DataRegistry> data_;
    DesignerCanvas *canvas_;
    QScrollArea *scroll_;
    QTabBar *tabs_;
    PropertiesPanel *properties_;
    DataTree *tree_;
    QComboBox *zoomBox_ = nullptr;
};

} // namespace kp::report
