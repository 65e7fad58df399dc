// The data a template can show: the registered datasets with their fields and captions, the
// report's variables and the system values (page, page count, date). An entry dragged onto the
// canvas becomes a text object showing it.
#pragma once

#include "platform/report/model/Dataset.h"

#include <QTreeWidget>

namespace kp::report {

class DataTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit DataTree(QWidget *parent = nullptr);
    void setData(const DataRegistry *registry);
    // The text an item stands for, "[DatasetGrid."INKolvo"]"; empty for a heading.
    static QString expressionOf(const QTreeWidgetItem *item);
    QTreeWidgetItem *findExpression(const QString &expression) const;

protected:
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override;
    QStringList mimeTypes() const override;
};

} // namespace kp::report
