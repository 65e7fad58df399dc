#include "app/RowIndicator.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kWidth = 14; // room for the triangle and the header's frame
}

TRowIndicator::TRowIndicator(QWidget *parent) : QHeaderView(Qt::Vertical, parent) {
    setSectionResizeMode(QHeaderView::Fixed);
    setHighlightSections(false);
    // The rows carry no numbers: the column is only as wide as the mark.
    setMinimumWidth(kWidth);
    setMaximumWidth(kWidth);
}

int TRowIndicator::markedRow() const {
    return selectionModel() ? selectionModel()->currentIndex().row() : -1;
}

QSize TRowIndicator::sectionSizeFromContents(int logicalIndex) const {
    return QSize(kWidth, QHeaderView::sectionSizeFromContents(logicalIndex).height());
}

void TRowIndicator::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const {
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex != markedRow()) return;
    const int h = std::min(rect.height() - 6, 8);
    const QPointF tip(rect.center().x() + h / 4.0 + 1, rect.center().y() + 0.5);
    QPainterPath triangle;
    triangle.moveTo(tip.x() - h / 2.0, tip.y() - h / 2.0);
    triangle.lineTo(tip);
    triangle.lineTo(tip.x() - h / 2.0, tip.y() + h / 2.0);
    triangle.closeSubpath();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(triangle, palette().color(QPalette::WindowText));
    painter->restore();
}

void TRowIndicator::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    QHeaderView::currentChanged(current, previous);
    // The mark moves with the current row, whichever column holds the current cell.
    viewport()->update();
}
