/*
 * Looks up fields by name and keeps the named datasets and variables of a report, all compared
 * case-insensitively by lower-casing the names.
 */
#include "Dataset.h"

namespace kp::report {

// A linear scan in which the first match wins, so of two fields differing only in case, the
// earlier one is found.
int Dataset::fieldIndex(const QString &name) const {
    const QStringList names = fieldNames();
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

TableDataset::TableDataset(QStringList names, QStringList captions, QList<QVariantList> rows)
    : names_(std::move(names)), captions_(std::move(captions)), rows_(std::move(rows)) {}

void DataRegistry::setDataset(const QString &name, std::shared_ptr<const Dataset> dataset) {
    const QString key = name.toLower();
    // A dataset registered again under any case replaces the old one. It keeps its first position
    // and spelling in datasetNames().
    if (!sets_.contains(key)) order_ << name;
    sets_.insert(key, std::move(dataset));
}

const Dataset *DataRegistry::dataset(const QString &name) const {
    auto it = sets_.constFind(name.toLower());
    return it == sets_.constEnd() ? nullptr : it->get();
}

void DataRegistry::setVariable(const QString &name, const QString &value) {
    vars_.insert(name.toLower(), value);
}
bool DataRegistry::hasVariable(const QString &name) const { return vars_.contains(name.toLower()); }
// An unknown name gives an empty string; hasVariable tells that apart from an empty value.
QString DataRegistry::variable(const QString &name) const { return vars_.value(name.toLower()); }

} // namespace kp::report
