// The designer's canvas: the current page at its paper size with rulers in millimetres, the grid,
// the bands as captioned stripes and the objects drawn by the report's renderer. Objects are
// picked with a click, Ctrl+click and a rubber band, moved and resized with the mouse (handles)
// and the arrow keys; a field dropped from the data tree becomes a text showing it. A double
// click on a text, or Enter with one text picked, opens its text for editing. A band's lower
// edge is dragged to change its height.
#pragma once

#include "platform/report/designer/DesignDocument.h"

#include <QWidget>
#include <functional>
#include <optional>

namespace kp::report {

class DesignerCanvas : public QWidget {
    Q_OBJECT
public:
    DesignerCanvas(DesignDocument &doc, QWidget *parent = nullptr);

    // Pixels on the screen per millimetre at the zoom.
    double scale() const;
    int zoomPercent() const { return zoom_; }
    void setZoomPercent(int percent);
    // The drawing's zoom for a viewport of this size: the page's width, or all of it.
    int zoomToFit(const QSize &viewport, bool wholePage) const;

    bool gridVisible() const { return grid_; }
    void setGridVisible(bool on);
    bool snapToGrid() const { return snap_; }
    void setSnapToGrid(bool on) { snap_ = on; }
    double gridStep() const { return step_; }
    void setGridStep(double mm);

    // The next click on a band puts an object of this kind there (Escape drops it).
    void armInsert(ObjectKind kind, std::function<void(ReportObject &)> prepare = {});
    bool insertArmed() const { return insert_.has_value(); }

    // What the canvas draws with; the data registry gives table captions and dataset fields.
    void setDrawing(const DataRegistry *registry, ChartPainter painter);

    // Opens the text of a text object in an editor of several lines; what the user accepts,
    // when it differs, is one step of the undo list.
    void editText(ObjectRef object); // a copy: the selection it may come from is replaced

    // Where a millimetre point of the page is on the widget, and back.
    QPointF toWidget(const QPointF &mm) const;
    QPointF toPage(const QPointF &px) const;
    // Times the canvas has painted itself (the benchmark waits for it).
    int paintCount() const { return paints_; }

    static QString expressionMime() { return QStringLiteral("application/x-kp-report-expression"); }

signals:
    void zoomChanged(int percent);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dropEvent(QDropEvent *e) override;

private:
    enum class Drag { None, Move, Resize, Rubber, BandHeight };
    void rebuild();
    void updateSize();
    // The topmost object under a page point, if any.
    std::optional<ObjectRef> objectAt(const QPointF &mm) const;
    // The handle (0..7, clockwise from the top-left corner) of a selected object under a point.
    std::optional<std::pair<ObjectRef, int>> handleAt(const QPointF &px) const;
    // The band whose lower edge is under a widget point (within a few pixels), or -1.
    int bandEdgeAt(const QPointF &px) const;
    double snap(double mm) const;
    void paintRulers(QPainter &p);

    DesignDocument &doc_;
    int zoom_ = 100;
    bool grid_ = true;
    bool snap_ = true;
    double step_ = 5;
    const DataRegistry *data_ = nullptr;
    ChartPainter chartPainter_;
    QHash<QString, CachedChart> chartCache_;
    PreparedPage drawn_;
    QList<BandPlace> places_;
    int paints_ = 0;

    std::optional<ObjectKind> insert_;
    std::function<void(ReportObject &)> insertPrepare_;
    Drag drag_ = Drag::None;
    QPointF pressMm_;
    QPointF rubberEnd_;
    int handle_ = -1;
    int band_ = -1; // the band whose height is dragged
    QRectF handleStart_;
};

} // namespace kp::report
