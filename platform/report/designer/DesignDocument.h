// The template being designed, without widgets: the report, the page shown, the selection, and
// every change as a named step of an undo stack. A step keeps the whole state before and after
// it (pages, bands and objects are implicitly shared, so a step costs what it changed), which
// makes undo give back exactly the report it had.
#pragma once

#include "platform/report/designer/DesignLayout.h"
#include "platform/report/model/Report.h"

#include <QObject>
#include <QUndoStack>
#include <functional>
#include <optional>

namespace kp::report {

// What the designer component settles for new things: new pages A4 portrait with 10 mm
// margins, new texts in Arial 10 pt with a font of their own (not the band's), templates saved
// with the extension "fr3", and nothing forbidden to the operator.
struct DesignerSettings {
    double pageWidth = 210, pageHeight = 297;
    bool pageLandscape = false;
    double pageMargin = 10;
    Font textFont; // Arial, 10 pt
    bool textTakesParentFont = false;
    QString extension = QStringLiteral("fr3");
    bool restrictions = false;
};

struct DesignState {
    Report report;
    int page = 0;
    QList<ObjectRef> selection; // objects of the current page, in the order they were picked
    int band = -1;              // a band picked by its caption (no objects selected then)
};

enum class AlignKind { Left, Right, Top, Bottom, HCenter, VCenter, SameWidth, SameHeight };

class DesignDocument : public QObject {
    Q_OBJECT
public:
    explicit DesignDocument(QObject *parent = nullptr);

    // A loaded template: everything before it is forgotten, and it counts as saved.
    void load(const Report &report, const QString &fileName);
    const Report &report() const { return s_.report; }
    const DesignState &state() const { return s_; }
    QString fileName() const { return fileName_; }
    bool isModified() const { return !undo_.isClean(); }
    void markSaved(const QString &fileName);
    QUndoStack &undoStack() { return undo_; }
    const DesignerSettings &settings() const { return settings_; }

    bool hasPage() const { return s_.page >= 0 && s_.page < s_.report.pages.size(); }
    const Page &page() const { return s_.report.pages[s_.page]; }
    const ReportObject &object(const ObjectRef &r) const {
        return page().bands[r.band].objects[r.index];
    }
    const QList<ObjectRef> &selection() const { return s_.selection; }
    int selectedBand() const { return s_.band; }
    // The band new objects go to: the selected band, the band of the first selected object,
    // or the first band of the page.
    int targetBand() const;

    // Viewing, not changing: neither is an undo step.
    void setCurrentPage(int page);
    void select(const QList<ObjectRef> &objects);
    void selectBand(int band);
    void selectAll();

    // One named undo step: `fn` changes a copy of the state. Steps with the same merge key
    // (arrow-key moves of the same objects) in a row become one.
    void change(const QString &name, const std::function<void(DesignState &)> &fn,
                int mergeKey = -1);
    // A change followed live (a drag with the mouse): begin keeps the state, update recomputes
    // from it, commit makes it one step, cancel puts it back.
    void beginLive();
    bool isLive() const { return live_.has_value(); }
    void updateLive(const std::function<void(DesignState &)> &fn);
    void commitLive(const QString &name);
    void cancelLive();

    // The operations of the designer's menus.
    // A new object of a kind at a place in a band, with the designer's defaults (not inserted).
    ReportObject newObject(ObjectKind kind, const QPointF &posInBand) const;
    ObjectRef insertObject(ObjectKind kind, int band, const QPointF &posInBand,
                           const QString &text = QString());
    void insertObject(ReportObject object, int band, const QString &stepName);
    void insertBand(BandKind kind, const QString &dataset = QString());
    void deleteSelection();
    void moveSelection(double dx, double dy, bool byKeys = false);
    void resizeSelection(double dw, double dh, bool byKeys = false);
    void align(AlignKind kind);
    void bringToFront();
    void sendToBack();
    void setSelectedObjects(const QString &name, const std::function<void(ReportObject &)> &fn);
    void setBand(const QString &name, const std::function<void(Band &)> &fn);
    void setPage(const QString &name, const std::function<void(Page &)> &fn);
    void addPage();
    void deletePage();
    void movePage(int from, int to);

    // The selected objects as text for the clipboard, and objects from such text into the
    // target band (placed a little aside when they would cover what they were copied from).
    QByteArray copySelection() const;
    bool paste(const QByteArray &data);
    static QString clipboardMime() { return QStringLiteral("application/x-kp-report-objects"); }

    // A name no object or band of the report has yet: base + the first free number.
    QString uniqueName(const QString &base) const;

    // Helpers a state change can use: objects past their band's bottom or above its top move
    // into the band they now stand over (positions kept on the page).
    static void settleIntoBands(DesignState &s);

signals:
    void changed();          // the report or the selection (any of them)
    void selectionChanged(); // the selection or the page
    void modifiedChanged(bool modified);

private:
    friend class StateStep;
    void setState(const DesignState &s, bool selectionOnly = false);

    DesignState s_;
    std::optional<DesignState> live_;
    QString fileName_;
    QUndoStack undo_;
    DesignerSettings settings_;
};

// An object kind as the operator names it: "Текст", "Диаграмма".
QString objectKindTitle(ObjectKind kind);

} // namespace kp::report
