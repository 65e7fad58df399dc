// Data a report reads: named datasets of rows, each field with its name and the caption shown
// above it, and named text variables (the period, the interval, the vehicles). They are
// registered under their names before a template is loaded; the report never changes them.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace kp::report {

class Dataset {
public:
    virtual ~Dataset() = default;
    virtual QStringList fieldNames() const = 0;
    // The caption shown above a field; empty for a field no table shows.
    virtual QString caption(int field) const = 0;
    virtual int rowCount() const = 0;
    virtual QVariant value(int row, int field) const = 0;
    // What a field's value stands for, when its shown text is not it: a moment that the query
    // gives as text is a QDateTime here. Exports write this value; tables show value().
    virtual QVariant typedValue(int row, int field) const { return value(row, field); }

    // Case-insensitive, as the queries name their fields; -1 when there is none.
    int fieldIndex(const QString &name) const;
};

// Rows held in memory: the tests' datasets, and a snapshot of any other.
class TableDataset : public Dataset {
public:
    TableDataset(QStringList names, QStringList captions, QList<QVariantList> rows);
    QStringList fieldNames() const override { return names_; }
    QString caption(int field) const override { return captions_.value(field); }
    int rowCount() const override { return int(rows_.size()); }
    QVariant value(int row, int field) const override { return rows_[row].value(field); }

private:
    QStringList names_;
    QStringList captions_;
    QList<QVariantList> rows_;
};

class DataRegistry {
public:
    void setDataset(const QString &name, std::shared_ptr<const Dataset> dataset);
    // Null when no dataset has that name (case-insensitive).
    const Dataset *dataset(const QString &name) const;
    QStringList datasetNames() const { return order_; }

    void setVariable(const QString &name, const QString &value);
    bool hasVariable(const QString &name) const;
    QString variable(const QString &name) const;

private:
    QHash<QString, std::shared_ptr<const Dataset>> sets_; // keyed by lower-case name
    QStringList order_;
    QHash<QString, QString> vars_;
};

} // namespace kp::report
