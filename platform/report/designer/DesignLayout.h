// Where the designer puts a template page on its canvas, and what it draws there. The bands of a
// page stand one under the other in the printable area, each under a caption stripe with its
// kind and name; the objects are drawn by the report's own renderer from primitives made of the
// template as written: expressions unevaluated, a table as its captions and one row of field
// names, a chart as sample bars. Lengths are millimetres from the paper's top-left corner.
#pragma once

#include "platform/report/model/Dataset.h"
#include "platform/report/model/Report.h"
#include "platform/report/prepare/Prepare.h"
#include "platform/report/prepare/Prepared.h"

#include <QHash>
#include <QRectF>

namespace kp::report {

// The height of the caption stripe above every band.
constexpr double kBandCaptionHeight = 5;

struct BandPlace {
    double captionTop = 0;
    double top = 0; // where the band's objects start
    double height = 0;
    double bottom() const { return top + height; }
};

// A place on the current page of the designer: a band and one of its objects.
struct ObjectRef {
    int band = -1;
    int index = -1;
    bool operator==(const ObjectRef &) const = default;
    auto operator<=>(const ObjectRef &) const = default;
};

QList<BandPlace> layoutBands(const Page &page);
// The canvas's page: the paper, longer when the bands need more room than it has.
QSizeF designSize(const Page &page);
QRectF objectRect(const Page &page, const QList<BandPlace> &places, const ObjectRef &ref);
// The band whose area (caption stripe included) holds the height `y`; the last band for a
// point below every band, -1 for a page without bands.
int bandAt(const QList<BandPlace> &places, double y);

// The operator's name of a band kind, "Заголовок отчета".
QString bandKindTitle(BandKind kind);

// Primitives of a page as the designer shows it. Charts are drawn through `chartPainter` with
// sample values and kept in `chartCache` (by object name), since drawing a chart is slow.
struct CachedChart {
    ChartData data;
    QSizeF size;
    QPicture picture;
};
struct DesignDrawing {
    const DataRegistry *data = nullptr; // the registered datasets: table captions and fields
    ChartPainter chartPainter;
    QHash<QString, CachedChart> *chartCache = nullptr;
};
PreparedPage designPage(const Page &page, const DesignDrawing &drawing);

// What preparation would say of one object over `data`: its errors, empty when it is sound.
QStringList checkObject(const ReportObject &object, const DataRegistry &data);

} // namespace kp::report
