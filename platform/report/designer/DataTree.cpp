/*
 * A drag-only tree of what a report expression can name: the fields of each dataset in a registry,
 * a fixed set of variables and the system values, grouped under bold headings. Each leaf carries
 * its expression in an item role. expressionOf reads that role, findExpression searches the tree
 * for it, and mimeData puts it on a drag both as the designer's expression type and as plain text.
 */
#include "DataTree.h"

#include "platform/report/designer/DesignerCanvas.h"

#include <QHeaderView>
#include <QMimeData>

namespace kp::report {

namespace {

// Column 0 of each leaf holds its expression under this role; headings and dataset rows carry
// none, so expressionOf gives an empty string for them.
constexpr int kExpressionRole = Qt::UserRole + 1;

QTreeWidgetItem *entry(QTreeWidgetItem *parent, const QString &name, const QString &caption,
                       const QString &expression) {
    auto *i = new QTreeWidgetItem(parent, {name, caption});
    i->setData(0, kExpressionRole, expression);
    i->setToolTip(0, expression);
    // Only leaves get these flags; headings and dataset rows are only enabled, so they cannot be
    // selected or dragged.
    i->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
    return i;
}

QTreeWidgetItem *heading(QTreeWidget *tree, const QString &title) {
    auto *i = new QTreeWidgetItem(tree, {title});
    i->setFlags(Qt::ItemIsEnabled);
    QFont f = i->font(0);
    f.setBold(true);
    i->setFont(0, f);
    return i;
}

} // namespace

DataTree::DataTree(QWidget *parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("DataTree"));
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Данные"), QStringLiteral("Подпись")});
    header()->setStretchLastSection(true);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Called with no registry, so the tree starts out with its headings, the variables and the
    // system values before any data is given.
    setData(nullptr);
}

// Rebuilds the whole tree. clear() deletes the previous items, so any item pointer obtained
// earlier from findExpression is invalid after this call.
void DataTree::setData(const DataRegistry *registry) {
    clear();
    auto *sets = heading(this, QStringLiteral("Наборы данных"));
    if (registry) {
        for (const QString &name : registry->datasetNames()) {
            const Dataset *d = registry->dataset(name);
            auto *set = new QTreeWidgetItem(sets, {name});
            set->setFlags(Qt::ItemIsEnabled);
            // Field i is paired with caption i. The expression quotes the field name, so dataset
            // Trips with field Km gives [Trips."Km"].
            const QStringList fields = d->fieldNames();
            for (int i = 0; i < fields.size(); ++i)
                entry(set, fields[i], d->caption(i),
                      QStringLiteral("[%1.\"%2\"]").arg(name, fields[i]));
        }
    }
    auto *vars = heading(this, QStringLiteral("Переменные"));
    const std::pair<const char *, const char *> variables[] = {{"Period", "Период"},
                                                               {"Interval", "Интервал"},
                                                               {"Vehicles", "Машины"},
                                                               {"Totals", "Итоги"}};
    for (const auto &[name, caption] : variables)
        entry(vars, QString::fromLatin1(name), QString::fromUtf8(caption),
              QStringLiteral("[Variables.\"%1\"]").arg(QString::fromLatin1(name)));
    auto *system = heading(this, QStringLiteral("Системные"));
    const std::pair<const char *, const char *> values[] = {{"Page#", "Номер страницы"},
                                                            {"TotalPages#", "Всего страниц"},
                                                            {"Date", "Дата печати"},
                                                            {"Time", "Время печати"}};
    for (const auto &[name, caption] : values)
        entry(system, QString::fromLatin1(name), QString::fromUtf8(caption),
              QStringLiteral("[%1]").arg(QString::fromLatin1(name)));
    // Expanding before sizing lets column 0 fit the deepest, longest names.
    expandAll();
    resizeColumnToContents(0);
}

QString DataTree::expressionOf(const QTreeWidgetItem *item) {
    return item ? item->data(0, kExpressionRole).toString() : QString();
}

QTreeWidgetItem *DataTree::findExpression(const QString &expression) const {
    // Visits every item in tree order and returns the first whose expression matches. The
    // const_cast is needed because the iterator takes a non-const tree.
    for (QTreeWidgetItemIterator it(const_cast<DataTree *>(this)); *it; ++it)
        if (expressionOf(*it) == expression) return *it;
    return nullptr;
}

QStringList DataTree::mimeTypes() const {
    return {DesignerCanvas::expressionMime(), QStringLiteral("text/plain")};
}

// Only the first item is used, which is all single selection allows. An item without an expression
// gives nullptr, so there is no data to drag.
QMimeData *DataTree::mimeData(const QList<QTreeWidgetItem *> &items) const {
    const QString expression = items.isEmpty() ? QString() : expressionOf(items.first());
    if (expression.isEmpty()) return nullptr;
    auto *m = new QMimeData;
    m->setData(DesignerCanvas::expressionMime(), expression.toUtf8());
    m->setText(expression);
    return m;
}

} // namespace kp::report
