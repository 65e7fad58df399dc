#include "Render.h"

#include <QPageSize>
#include <QPaintDevice>

#include <algorithm>

namespace kp::report {

QFont deviceFont(const Font &f, double dotsPerMm, const QPaintDevice *device) {
    QFont font(f.family);
    font.setBold(f.bold);
    font.setItalic(f.italic);
    // Points on paper to device dots, then back to points as this device counts them.
    const double dots = f.pointSize / 72.0 * 25.4 * dotsPerMm;
    const int dpi = device ? device->logicalDpiY() : 96;
    font.setPointSizeF(dots * 72.0 / dpi);
    return font;
}

namespace {

int alignFlags(HAlign a) {
    switch (a) {
    case HAlign::Center:
        return Qt::AlignHCenter;
    case HAlign::Right:
        return Qt::AlignRight;
    case HAlign::Left:
        break;
    }
    return Qt::AlignLeft;
}

QPen pen(const QColor &c, double widthMm, double dotsPerMm) {
    QPen p(c);
    p.setWidthF(std::max(1.0, widthMm * dotsPerMm));
    p.setCapStyle(Qt::FlatCap);
    return p;
}

} // namespace

void renderPage(QPainter &painter, const PreparedPage &page, double k, int highlight) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (int i = 0; i < page.primitives.size(); ++i) {
        const Primitive &p = page.primitives[i];
        const QRectF r(p.rect.left() * k, p.rect.top() * k, p.rect.width() * k,
                       p.rect.height() * k);
        switch (p.kind) {
        case Primitive::Kind::Text: {
            if (p.fill.isValid()) painter.fillRect(r, p.fill);
            if (i == highlight) painter.fillRect(r, QColor(255, 230, 0));
            if (p.penWidth > 0) {
                painter.setPen(pen(Qt::black, p.penWidth, k));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(r);
            }
            painter.setFont(deviceFont(p.font, k, painter.device()));
            painter.setPen(p.color);
            const double pad = 0.8 * k;
            const QRectF inner = r.adjusted(pad, 0, -pad, 0);
            // A table cell stands in the middle of its row, which may be taller than its text
            // where another cell of the row wraps; a free text starts at the top of its box.
            const int vertical = p.wrap && p.tableRow < 0 ? Qt::AlignTop : Qt::AlignVCenter;
            const int flags = alignFlags(p.align) | vertical | (p.wrap ? Qt::TextWordWrap : 0);
            painter.drawText(inner, flags, p.text);
            break;
        }
        case Primitive::Kind::Line:
            painter.setPen(pen(p.color, p.penWidth, k));
            painter.drawLine(r.topLeft(), r.bottomRight());
            break;
        case Primitive::Kind::Rectangle:
            painter.setPen(p.color.isValid() ? pen(p.color, p.penWidth, k) : QPen(Qt::NoPen));
            painter.setBrush(p.fill.isValid() ? QBrush(p.fill) : QBrush(Qt::NoBrush));
            painter.drawRect(r);
            break;
        case Primitive::Kind::Picture:
            if (!p.image.isNull()) painter.drawImage(r, p.image);
            break;
        case Primitive::Kind::Chart: {
            painter.save();
            painter.translate(r.topLeft());
            // Playing a picture scales it by the device's resolution over the picture's own;
            // the scale here makes up the rest, so the chart fills its box on any device.
            const QPaintDevice *dev = painter.device();
            const double sx = k / kChartUnitsPerMm * p.picture.logicalDpiX() / dev->logicalDpiX();
            const double sy = k / kChartUnitsPerMm * p.picture.logicalDpiY() / dev->logicalDpiY();
            painter.scale(sx, sy);
            painter.setClipRect(QRectF(0, 0, r.width() / sx, r.height() / sy));
            painter.drawPicture(0, 0, p.picture);
            painter.restore();
            break;
        }
        }
    }
    painter.restore();
}

QPageLayout pageLayoutOf(const PreparedPage &p) {
    const bool landscape = p.width > p.height;
    const QSizeF portrait(std::min(p.width, p.height), std::max(p.width, p.height));
    return QPageLayout(QPageSize(portrait, QPageSize::Millimeter),
                       landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

} // namespace kp::report
