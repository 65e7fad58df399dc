#include "ReportData.h"

namespace kp::results {

namespace {

class QueryDataset : public report::Dataset {
public:
    QueryDataset(std::shared_ptr<const localsql::ResultSet> rows, const QList<GridColumn> &columns)
        : rows_(rows ? std::move(rows) : std::make_shared<localsql::ResultSet>()) {
        captions_.resize(rows_->names.size());
        for (const GridColumn &c : columns)
            for (int i = 0; i < rows_->names.size(); ++i)
                if (rows_->names[i].compare(c.field, Qt::CaseInsensitive) == 0) {
                    captions_[i] = c.title;
                    break;
                }
    }
    QStringList fieldNames() const override { return rows_->names; }
    QString caption(int field) const override { return captions_.value(field); }
    int rowCount() const override { return int(rows_->rows.size()); }
    QVariant value(int row, int field) const override { return rows_->rows[row].value(field); }

private:
    std::shared_ptr<const localsql::ResultSet> rows_;
    QStringList captions_;
};

} // namespace

std::shared_ptr<const report::Dataset> queryDataset(const localsql::Query &query,
                                                    const QList<GridColumn> &columns) {
    return std::make_shared<QueryDataset>(query.resultSet(), columns);
}

std::shared_ptr<const report::Dataset> qualityDataset(const QList<calc::CheckNote> &notes,
                                                      const QLocale &locale) {
    QList<QVariantList> rows;
    rows.reserve(notes.size());
    for (const calc::CheckNote &n : notes) {
        QVariantList row;
        for (int c = 0; c < calc::NoteColumns; ++c)
            row << calc::noteText(n, c, locale);
        rows << row;
    }
    return std::make_shared<report::TableDataset>(
        QStringList{QStringLiteral("Vehicle"), QStringLiteral("Input"), QStringLiteral("Kind"),
                    QStringLiteral("Moment"), QStringLiteral("Detail")},
        QStringList{QStringLiteral("ТС"), QStringLiteral("Вход"), QStringLiteral("Вид"),
                    QStringLiteral("Момент"), QStringLiteral("Описание")},
        std::move(rows));
}

QString totalsLine(const TotalsView &t) {
    QString line = t.caption + u' ' + t.in;
    if (t.outVisible) line += QStringLiteral("   Выходящих: ") + t.out;
    return line;
}

void registerReportData(report::DataRegistry &registry, const ResultDisplay &display,
                        const ReportTitle &title, const QList<calc::CheckNote> &notes) {
    const QList<GridColumn> &columns = display.gridColumns();
    registry.setDataset(QStringLiteral("DatasetChart"),
                        queryDataset(display.chartQuery(), columns));
    registry.setDataset(QStringLiteral("DatasetGrid"), queryDataset(display.gridQuery(), columns));
    registry.setDataset(QStringLiteral("DatasetQuality"), qualityDataset(notes, display.locale()));
    registry.setVariable(QStringLiteral("Period"), title.period);
    registry.setVariable(QStringLiteral("Interval"), title.interval);
    registry.setVariable(QStringLiteral("Vehicles"), title.vehicles.join(QStringLiteral(", ")));
    registry.setVariable(QStringLiteral("Totals"), totalsLine(display.totals()));
}

} // namespace kp::results
