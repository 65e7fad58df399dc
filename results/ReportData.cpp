/*
 * Turns the result display into the report's data. QueryDataset presents a query's shared result
 * set as a report dataset and captions each field with the title of the grid column whose field
 * name matches it, ignoring case. Given the display, it also types the DTSTR text as the
 * interval's moment. qualityDataset turns check notes into rows with moment texts to the minute
 * and keeps the raw moments in NotesDataset for typed values. registerReportData registers the
 * chart, grid and quality datasets and the title variables, whose texts come from totalsLine,
 * periodText and modeText.
 */
#include "ReportData.h"

#include "platform/core/DateTime.h"
#include "platform/core/Formats.h"

#include <QDateTime>
#include <cmath>

namespace kp::results {

namespace {

// A query's rows as a dataset, with the grid's captions and, when a display is given, DTSTR typed
// as a date and time.
class QueryDataset : public report::Dataset {
public:
    // A null result set becomes an empty one, so every accessor can dereference rows_; then the
    // field list is empty and rowCount is 0.
    QueryDataset(std::shared_ptr<const localsql::ResultSet> rows, const QList<GridColumn> &columns,
                 const ResultDisplay *display = nullptr)
        : rows_(rows ? std::move(rows) : std::make_shared<localsql::ResultSet>()),
          display_(display) {
        // Sized to the field count, so a field that no grid column names has an empty caption.
        captions_.resize(rows_->names.size());
        // Each grid column captions only the first field that matches it; a later column that
        // names the same field overwrites the earlier title.
        for (const GridColumn &c : columns)
            for (int i = 0; i < rows_->names.size(); ++i)
                if (rows_->names[i].compare(c.field, Qt::CaseInsensitive) == 0) {
                    captions_[i] = c.title;
                    break;
                }
        // Both indexes keep the last matching field and stay -1 when the table has no such field,
        // which makes typedValue fall back to the plain value.
        for (int i = 0; i < rows_->names.size(); ++i) {
            if (rows_->names[i].compare(QStringLiteral("DTSTR"), Qt::CaseInsensitive) == 0)
                text_ = i;
            if (rows_->names[i].compare(QStringLiteral("DateTime"), Qt::CaseInsensitive) == 0)
                moment_ = i;
        }
    }
    QStringList fieldNames() const override { return rows_->names; }
    QString caption(int field) const override { return captions_.value(field); }
    int rowCount() const override { return int(rows_->rows.size()); }
    QVariant value(int row, int field) const override { return rows_->rows[row].value(field); }
    // The moment's text stands for the interval's moment, to the minute.
    QVariant typedValue(int row, int field) const override {
        // Only the DTSTR field is converted, and only when a DateTime field exists, a display was
        // given and it parses the moment; anything else keeps the raw value.
        double day = 0;
        if (field != text_ || moment_ < 0 || !display_ ||
            !display_->intervalDay(rows_->rows[row].value(moment_), &day))
            return value(row, field);
        // day * 1440 counts minutes, so rounding snaps the moment to a whole minute: 0.3437499
        // gives 494.99986, which rounds to 495, that is 8:15.
        return kp::serialToDateTime(std::round(day * 1440.0) / 1440.0);
    }

private:
    std::shared_ptr<const localsql::ResultSet> rows_;
    QStringList captions_;
    const ResultDisplay *display_;
    int text_ = -1, moment_ = -1;
};

} // namespace

// No display is passed, so in this dataset DTSTR stays plain text.
std::shared_ptr<const report::Dataset> queryDataset(const localsql::Query &query,
                                                    const QList<GridColumn> &columns) {
    return std::make_shared<QueryDataset>(query.resultSet(), columns);
}

namespace {

// The notes as the window lists them, but every moment with its time (a note at midnight
// too), and the moment's value a date and time.
class NotesDataset : public report::TableDataset {
public:
    // moments is indexed by row and must match rows in length and order.
    NotesDataset(QList<QVariantList> rows, QList<double> moments)
        : TableDataset(QStringList{QStringLiteral("Vehicle"), QStringLiteral("Input"),
                                   QStringLiteral("Kind"), QStringLiteral("Moment"),
                                   QStringLiteral("Detail")},
                       QStringList{QStringLiteral("ТС"), QStringLiteral("Вход"),
                                   QStringLiteral("Вид"), QStringLiteral("Момент"),
                                   QStringLiteral("Описание")},
                       std::move(rows)),
          moments_(std::move(moments)) {}
    QVariant typedValue(int row, int field) const override {
        // A NaN moment marks a note without one; its value stays the note's text.
        if (field != calc::NoteMoment || std::isnan(moments_[row])) return value(row, field);
        return kp::serialToDateTime(std::round(moments_[row] * 1440.0) / 1440.0);
    }

private:
    QList<double> moments_;
};

} // namespace

namespace {
// A moment to the minute, with its time also at midnight: the periods' ends and the moments of
// the findings are whole minutes, and seconds would only add noise.
QString minuteText(double day, const QLocale &locale) {
    // Rounded to the minute as in typedValue, so the text and the typed value show the same
    // minute.
    const QDateTime t = kp::serialToDateTime(std::round(day * 1440.0) / 1440.0);
    return locale.toString(t.date(), kp::shortDateFormat(locale)) + u' ' +
           locale.toString(t.time(), QStringLiteral("H:mm"));
}
} // namespace

std::shared_ptr<const report::Dataset> qualityDataset(const QList<calc::CheckNote> &notes,
                                                      const QLocale &locale) {
    QList<QVariantList> rows;
    QList<double> moments;
    rows.reserve(notes.size());
    for (const calc::CheckNote &n : notes) {
        QVariantList row;
        // Every column first takes the note's own text; only the moment column is replaced below.
        for (int c = 0; c < calc::NoteColumns; ++c)
            row << calc::noteText(n, c, locale);
        if (!std::isnan(n.moment)) {
            // A grouped finding keeps its first and last moments and how often it was seen.
            QString text = minuteText(n.moment, locale);
            // The range form needs both more than one sighting and a known last moment; otherwise
            // only the first moment is shown.
            if (n.count > 1 && !std::isnan(n.last))
                text = QStringLiteral("%1 – %2 (%3)")
                           .arg(text, minuteText(n.last, locale), calc::timesText(n.count));
            row[calc::NoteMoment] = text;
        }
        rows << row;
        // NaN moments are appended too, so moments stays aligned with rows.
        moments << n.moment;
    }
    return std::make_shared<NotesDataset>(std::move(rows), std::move(moments));
}

QString totalsLine(const TotalsView &t) {
    QString line = t.caption + u' ' + t.in;
    // With the out count hidden, the second caption is added in parentheses; when that caption is
    // empty, the line is the caption and the in count alone.
    if (t.outVisible) line += QStringLiteral("   Выходящих: ") + t.out;
    // The moment of the highest load, where the mode shows one.
    else if (!t.secondCaption.isEmpty())
        line += QStringLiteral(" (") + t.secondCaption + u')';
    return line;
}

QString periodText(double begin, double end, const QLocale &locale) {
    return minuteText(begin, locale) + QStringLiteral(" – ") + minuteText(end, locale);
}

QString modeText(DisplayMode mode) {
    switch (mode) {
    case DisplayMode::Sum:
        return QStringLiteral("Перевезенные");
    case DisplayMode::Load:
        return QStringLiteral("Наполняемость");
    case DisplayMode::InOut:
        // InOut breaks out to the return below, so a value outside the listed cases gets the same
        // text.
        break;
    }
    return QStringLiteral("Вход./Выход.");
}

void registerReportData(report::DataRegistry &registry, const ResultDisplay &display,
                        const ReportTitle &title, const QList<calc::CheckNote> &notes) {
    const QList<GridColumn> &columns = display.gridColumns();
    registry.setDataset(QStringLiteral("DatasetChart"),
                        queryDataset(display.chartQuery(), columns));
    // The grid's dataset keeps a pointer to the display, so the display must outlive the
    // registry's use of this dataset.
    registry.setDataset(
        QStringLiteral("DatasetGrid"),
        std::make_shared<QueryDataset>(display.gridQuery().resultSet(), columns, &display));
    // Without the notes page the dataset still has its five captioned fields but no rows.
    registry.setDataset(
        QStringLiteral("DatasetQuality"),
        qualityDataset(title.notesPage ? notes : QList<calc::CheckNote>(), display.locale()));
    registry.setVariable(QStringLiteral("Mode"), modeText(display.mode()));
    registry.setVariable(QStringLiteral("DocumentTitle"),
                         QStringLiteral("Перевозка пассажиров, ") + title.period);
    // The series as the mode counts them. The second series of the design stays in every
    // mode; where the mode has no passengers out it says so rather than vanish.
    const DisplayMode mode = display.mode();
    // Modes other than InOut and Sum, that is Load, name the first series "В салоне".
    registry.setVariable(QStringLiteral("InTitle"),
                         mode == DisplayMode::InOut ? QStringLiteral("Входящие")
                         : mode == DisplayMode::Sum ? QStringLiteral("Перевезенные")
                                                    : QStringLiteral("В салоне"));
    registry.setVariable(QStringLiteral("OutTitle"),
                         mode == DisplayMode::InOut
                             ? QStringLiteral("Выходящие")
                             : QStringLiteral("Выходящие (в этом режиме не считаются)"));
    registry.setVariable(QStringLiteral("Period"), title.period);
    registry.setVariable(QStringLiteral("Interval"), title.interval);
    registry.setVariable(QStringLiteral("Vehicles"), title.vehicles.join(QStringLiteral(", ")));
    registry.setVariable(QStringLiteral("Totals"), totalsLine(display.totals()));
}

} // namespace kp::results
