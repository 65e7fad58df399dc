// The result grid's row indicator: a narrow column at the left of the rows that marks the
// current row with a triangle, as the data grid of the old desktop did.
#pragma once

#include <QHeaderView>

class TRowIndicator : public QHeaderView {
    Q_OBJECT
public:
    explicit TRowIndicator(QWidget *parent = nullptr);

    // The row the triangle stands at, -1 when there is no current row.
    int markedRow() const;

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override;
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
};
