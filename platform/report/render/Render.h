// Drawing of prepared pages, the one way the preview, the printer and the exports put a page on
// a device: millimetres are mapped to the device's dots without scaling the painter, so fonts
// keep their point size on a 1,200 dpi PDF page as on the screen.
#pragma once

#include "platform/report/prepare/Prepared.h"

#include <QPageLayout>
#include <QPainter>

namespace kp::report {

// Draws the page with its top-left corner at the painter's origin, `dotsPerMm` device dots to a
// millimetre. `highlight` marks a primitive (the preview's found text); -1 marks none.
void renderPage(QPainter &painter, const PreparedPage &page, double dotsPerMm, int highlight = -1);

// The font of a primitive for a device, sized so that it measures its points on the paper when
// the page is drawn at `dotsPerMm`.
QFont deviceFont(const Font &font, double dotsPerMm, const QPaintDevice *device);

// The paper of a prepared page for a PDF writer or a printer: its size, its orientation, no
// margins (the page's own margins are already in its primitives).
QPageLayout pageLayoutOf(const PreparedPage &page);

} // namespace kp::report
