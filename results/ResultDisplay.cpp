/*
 * Shows a result.dbf in the result window: its row count, its totals, and the chart and grid
 * queries for a display mode. The sums come one of two ways: from a one-pass GroupSums read
 * grouped by DateTime and DTSTR, kept in sums_ while the file's identity is unchanged, or from the
 * SQL statements. A NeedsStatements thrown while building from the sums makes the code fall back
 * to the statements. In mode Load the rows become each vehicle's load on board, are written to
 * load.dbf beside the table, and the queries read that file. show calls countRows, then loadTotals
 * and openQueries only when the table has rows; in Load mode openQueries replaces the totals with
 * the peak load.
 */
#include "results/ResultDisplay.h"

#include "platform/core/Exceptions.h"
#include "platform/core/Formats.h"
#include "platform/localsql/Dbf.h"
#include "results/ResultFields.h"

#include <QFileInfo>

#include <QEventLoop>
#include <climits>
#include <memory>
#include <thread>

namespace kp::results {

namespace {

const QString kInKolvo = QStringLiteral("INKolvo");
const QString kOutKolvo = QStringLiteral("OUTKolvo");

// An integer as the database layer delivers it: int when it fits 32 bits.
QVariant sqlInteger(qint64 v) {
    // For example, 3000000000 does not fit in 32 bits and becomes a qlonglong, while 42 becomes an
    // int.
    if (v >= INT_MIN && v <= INT_MAX) return QVariant(int(v));
    return QVariant(qlonglong(v));
}

// Where a value the statements derive would leave the 64-bit range (SQLite then turns to real
// numbers or fails), or a column they name is missing: the statements answer.
struct NeedsStatements {};

qint64 plus(qint64 a, qint64 b) {
    qint64 r = 0;
    // A sum past the 64-bit range abandons the one pass instead of wrapping around.
    if (__builtin_add_overflow(a, b, &r)) throw NeedsStatements();
    return r;
}

qint64 negated(qint64 a) {
    // LLONG_MIN has no positive counterpart in 64 bits.
    if (a == LLONG_MIN) throw NeedsStatements();
    return -a;
}

// One summed column of the one pass, per interval.
class Column {
public:
    // Holds a reference to the sums, so it must not outlive them. A missing column throws here,
    // before any result is built, so the whole pass falls back to the statements.
    Column(const localsql::GroupSums &sums, const QString &name)
        : sums_(sums), index_(sums.summedIndex(name)) {
        if (index_ < 0) throw NeedsStatements();
    }
    // SUM(CAST(x as integer)) of group g; false for null.
    bool sum(qsizetype g, qint64 *v) const { return sums_.sum(g, index_, v); }
    QVariant value(qsizetype g) const {
        qint64 v = 0;
        return sum(g, &v) ? sqlInteger(v) : QVariant();
    }
    // SUM(-CAST(x as integer)).
    QVariant negatedValue(qsizetype g) const {
        qint64 v = 0;
        return sum(g, &v) ? sqlInteger(negated(v)) : QVariant();
    }
    // COALESCE(SUM(CAST(x as integer)), 0).
    qint64 orZero(qsizetype g) const {
        qint64 v = 0;
        return sum(g, &v) ? v : 0;
    }
    QVariant total() const {
        qint64 v = 0;
        return sums_.total(index_, &v) ? sqlInteger(v) : QVariant();
    }

private:
    const localsql::GroupSums &sums_;
    int index_;
};

} // namespace

ResultDisplay::ResultDisplay(const QLocale &locale, Aggregation aggregation)
    : locale_(locale), aggregation_(aggregation) {}

namespace {
std::optional<localsql::GroupSums> readSums(const QString &resultPath) {
    try {
        // The table is grouped by the pair DateTime and DTSTR, and these keys become the first two
        // fields of the rows built from it.
        return localsql::GroupSums::read(resultPath,
                                         {QStringLiteral("DateTime"), QStringLiteral("DTSTR")});
    } catch (const std::exception &) {
        // A table that cannot be read (or memory that ran out): the statements say why in
        // their words.
    }
    return std::nullopt;
}
} // namespace

bool ResultDisplay::keptFor(const QString &resultPath) const {
    // A rewritten table at the same path has a new identity and is read again.
    return sums_ && sumsPath_ == resultPath &&
           sums_->identity() == kp::identityOf(kp::FileIo::system(), resultPath);
}

const localsql::GroupSums *ResultDisplay::sumsOf(const QString &resultPath) {
    // With Statements aggregation the one pass is never read and every caller uses SQL.
    if (aggregation_ == Aggregation::Statements) return nullptr;
    if (keptFor(resultPath)) return &*sums_;
    // A failed read is stored as empty with its path, and keptFor is false while sums_ is empty,
    // so the next call tries the read again.
    sums_ = readSums(resultPath);
    sumsPath_ = resultPath;
    return sums_ ? &*sums_ : nullptr;
}

// Reads the sums on a worker thread while a local event loop keeps events flowing. quit is queued,
// so it runs only inside loop.exec() and cannot be lost before the loop starts. The join comes
// before the captured locals go out of scope.
void ResultDisplay::readAhead(const QString &resultPath) {
    if (aggregation_ == Aggregation::Statements || keptFor(resultPath)) return;
    std::optional<localsql::GroupSums> sums;
    QEventLoop loop;
    std::thread worker([&] {
        sums = readSums(resultPath);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    sums_ = std::move(sums);
    sumsPath_ = resultPath;
}

qlonglong ResultDisplay::countRows(const QString &resultPath) {
    // Both ways of summing would read a damaged count as 0 and show it as if it were right:
    // a table is checked once, before it is shown.
    const kp::FileIdentity identity = kp::identityOf(kp::FileIo::system(), resultPath);
    // The check runs once per file identity and only when fieldCheck_ is set; a missing file is
    // not checked, but its identity is still recorded.
    if (fieldCheck_ && (!checked_ || !(*checked_ == identity))) {
        if (QFileInfo::exists(resultPath)) checkResultTable(resultPath, locale_);
        checked_ = identity;
    }
    // With sums, rowCount_ gets its SQL and a ready one-row "count1" result, so it reads as if it
    // had been opened, without running the statement.
    if (const localsql::GroupSums *sums = sumsOf(resultPath)) {
        auto rows = std::make_shared<localsql::ResultSet>();
        rows->names = QStringList{QStringLiteral("count1")};
        rows->rows.append(QVariantList{sqlInteger(sums->records())});
        rowCount_.setSql(rowCountSql(resultPath));
        rowCount_.setResult(std::move(rows));
        return sums->records();
    }
    rowCount_.setSql(rowCountSql(resultPath));
    rowCount_.open();
    return rowCount_.fieldByName(QStringLiteral("count1")).toLongLong();
}

// Both totals come from the same pass; a missing INKolvo or OUTKolvo column throws and sends both
// to totalsSql.
const TotalsView &ResultDisplay::loadTotals(const QString &resultPath, DisplayMode mode) {
    if (const localsql::GroupSums *sums = sumsOf(resultPath)) {
        try {
            const QVariant in = Column(*sums, kInKolvo).total();
            const QVariant out = Column(*sums, kOutKolvo).total();
            // The previous chart and grid results are cleared on both paths before the new totals
            // are set.
            chart_.clear();
            grid_.clear();
            totals_ = totalsView(mode, in, out);
            return totals_;
        } catch (const NeedsStatements &) {
        }
    }
    localsql::Query totals(totalsSql(resultPath));
    totals.open();
    chart_.clear();
    grid_.clear();
    totals_ = totalsView(mode, totals.fieldByName(kInKolvo), totals.fieldByName(kOutKolvo));
    return totals_;
}

QString ResultDisplay::loadTablePath(const QString &resultPath) {
    // load.dbf is written in the same directory as the result table.
    return QFileInfo(resultPath).absolutePath() + QStringLiteral("/load.dbf");
}

// Rows whose DateTime is null or not a number are skipped. A device gets a row only where its IN
// value is not null, so a missing IN column gives it no rows, and a missing OUT column counts as 0
// out. Texts that are not numbers parse as 0.
QList<PassengerRow> ResultDisplay::passengerRows(const QString &resultPath,
                                                 const QStringList &devices,
                                                 QMap<double, QStringList> *texts) const {
    const auto table = localsql::DbfTable::read(resultPath);
    const int when = table.fieldIndex(QStringLiteral("DateTime"));
    const int shown = table.fieldIndex(QStringLiteral("DTSTR"));
    QList<std::pair<int, int>> columns; // IN<n>, OUT<n>
    for (const QString &n : devices)
        columns.append({table.fieldIndex(QStringLiteral("IN") + n),
                        table.fieldIndex(QStringLiteral("OUT") + n)});
    QList<PassengerRow> rows;
    for (qint64 r = 0; r < table.recordCount(); ++r) {
        double day = 0;
        if (when < 0 || !intervalDay(table.value(r, when), &day)) continue;
        // Each interval keeps the DateTime and DTSTR texts of its first record.
        if (texts && !texts->contains(day))
            texts->insert(day, {table.value(r, when).toString(),
                                shown < 0 ? QString() : table.value(r, shown).toString()});
        for (qsizetype d = 0; d < devices.size(); ++d) {
            const auto [in, out] = columns[d];
            const QVariant v = in < 0 ? QVariant() : table.value(r, in);
            if (v.isNull()) continue;
            rows.append({day, devices[d].toInt(), v.toString().toLongLong(),
                         out < 0 ? 0 : table.value(r, out).toString().toLongLong()});
        }
    }
    return rows;
}

QList<calc::CheckNote> ResultDisplay::overloads(const QString &resultPath,
                                                const QStringList &devices,
                                                const QMap<std::int32_t, QString> &labels) const {
    // Without known seat counts there is nothing to compare the load with.
    if (seats_.isEmpty()) return {};
    const auto loads = loadOnBoard(passengerRows(resultPath, devices), roles_, periodStart_,
                                   periodEnd_, intervalDays_);
    return overloadNotes(loads, seats_, labels);
}

// Writes one row per distinct interval moment, in ascending order because QMap sorts its keys.
// Each device gets a 60-character column for its cell text.
void ResultDisplay::writeLoadTable(const QString &resultPath, const QStringList &devices) {
    QMap<double, QStringList> moments; // every interval of the table, with its texts
    const QList<PassengerRow> rows = passengerRows(resultPath, devices, &moments);
    loads_ = loadOnBoard(rows, roles_, periodStart_, periodEnd_, intervalDays_);
    QList<localsql::DbfField> fields{localsql::dbfCharacter(QStringLiteral("DateTime"), 20),
                                     localsql::dbfCharacter(QStringLiteral("DTSTR"), 20),
                                     localsql::dbfCharacter(QStringLiteral("INKolvo"), 10),
                                     localsql::dbfCharacter(QStringLiteral("OUTKolvo"), 10)};
    for (const QString &n : devices)
        fields << localsql::dbfCharacter(QStringLiteral("IN") + n, 60);
    QList<localsql::DbfRow> out;
    for (auto it = moments.begin(); it != moments.end(); ++it) {
        const double m = it.key();
        localsql::DbfRow row(fields.size());
        row[0] = it.value().value(0);
        row[1] = it.value().value(1);
        bool any = false;
        qint64 total = 0;
        for (qsizetype d = 0; d < devices.size(); ++d) {
            const std::int32_t device = devices[d].toInt();
            const kp::config::InputRoles roles = roles_.value(device);
            // A vehicle without both an entering and a leaving input shows noLoadText in every row
            // and adds nothing to the total.
            if (!hasLoad(roles)) {
                row[4 + d] = noLoadText(roles);
                continue;
            }
            const std::optional<LoadStep> step = loadAt(loads_.value(device), m);
            // Between spans or before the first span the vehicle carries nobody: it shows 0 and
            // counts toward the total.
            if (!step) {
                row[4 + d] = QStringLiteral("0");
                any = true;
                continue;
            }
            row[4 + d] = loadCellText(*step, seats_.value(device));
            // A span whose sensors disagree shows its text but is left out of the sum. Loads of 12
            // and 30 plus one such span give INKolvo "42"; a row where no vehicle counts leaves
            // INKolvo null.
            if (step->state == SpanState::SensorsDisagree) continue;
            total += step->load;
            any = true;
        }
        row[2] = any ? QVariant(QString::number(total)) : QVariant();
        // OUTKolvo is always 0, because the load mode has no passengers out.
        row[3] = QStringLiteral("0");
        out << row;
    }
    localsql::writeDbfTable(loadTablePath(resultPath), fields, out);
}

void ResultDisplay::openFromSums(const localsql::GroupSums &sums, const QStringList &devices,
                                 DisplayMode mode) {
    // Every Column is built first, so a missing column throws before any row exists.
    const Column in(sums, kInKolvo), out(sums, kOutKolvo);
    std::vector<Column> ins, outs;
    for (const QString &n : devices) {
        ins.emplace_back(sums, QStringLiteral("IN") + n);
        outs.emplace_back(sums, QStringLiteral("OUT") + n);
    }
    QStringList names{QStringLiteral("DateTime"), QStringLiteral("DTSTR"), kInKolvo, kOutKolvo};
    for (const QString &n : devices)
        names << QStringLiteral("IN") + n << QStringLiteral("OUT") + n;
    auto chart = std::make_shared<localsql::ResultSet>();
    auto grid = std::make_shared<localsql::ResultSet>();
    chart->names = names;
    grid->names = names;
    const qsizetype groups = sums.groupCount();
    chart->rows.reserve(groups);
    grid->rows.reserve(groups);
    const QVariant zero = sqlInteger(0);
    for (qsizetype g = 0; g < groups; ++g) {
        QVariantList c{sums.key(g, 0), sums.key(g, 1)};
        c.reserve(names.size());
        QVariantList r = c;
        c << in.value(g) << (mode == DisplayMode::InOut ? out.value(g) : zero);
        // Unlike the chart, the grid shows passengers out as a positive number, and outside InOut
        // both views set OUTKolvo to 0.
        r << in.value(g) << (mode == DisplayMode::InOut ? out.negatedValue(g) : zero);
        for (size_t i = 0; i < ins.size(); ++i) {
            c << ins[i].value(g) << outs[i].value(g);
            if (mode == DisplayMode::InOut) {
                r << ins[i].value(g) << outs[i].negatedValue(g);
            } else {
                // SUM(IN) + SUM(-OUT): null when either is.
                qint64 a = 0, b = 0;
                // Stored OUT values are at most 0, so a sum of IN 20 and OUT -15 gives 20 + 15 =
                // 35 passengers carried in the grid's IN column.
                const bool both = ins[i].sum(g, &a) && outs[i].sum(g, &b);
                r << (both ? sqlInteger(plus(a, negated(b))) : QVariant())
                  << outs[i].negatedValue(g);
            }
        }
        chart->rows.append(std::move(c));
        grid->rows.append(std::move(r));
    }
    // Results are set only after every group is built, so an overflow thrown midway leaves neither
    // query half-filled.
    chart_.setResult(std::move(chart));
    grid_.setResult(std::move(grid));
}

void ResultDisplay::openQueries(const QString &resultPath, const QStringList &devices,
                                DisplayMode mode) {
    // Cleared first, so the flag reports only this call.
    usedOnePass_ = false;
    if (mode == DisplayMode::Load) {
        // The load is computed from the rows, span by span (Load.h); the queries read the table
        // it gave.
        chart_.close();
        grid_.close();
        writeLoadTable(resultPath, devices);
        const QString table = loadTablePath(resultPath);
        chart_.setSql(chartSql(table, devices, mode));
        grid_.setSql(gridSql(table, devices, mode));
        chart_.open();
        grid_.open();
    } else {
        chart_.setSql(chartSql(resultPath, devices, mode));
        grid_.setSql(gridSql(resultPath, devices, mode));
        // The SQL is set even when the pass succeeds, so the queries always carry their
        // statements.
        if (const localsql::GroupSums *sums = sumsOf(resultPath)) {
            try {
                openFromSums(*sums, devices, mode);
                usedOnePass_ = true;
            } catch (const NeedsStatements &) {
                // Closing drops any result left by an earlier show before the statements are run.
                chart_.close();
                grid_.close();
            }
        }
        if (!usedOnePass_) {
            chart_.open();
            grid_.open();
        }
    }
    if (mode == DisplayMode::Load) {
        const std::optional<PeakLoad> peak = highestBalancedLoad(loads_);
        // Replaces the in/out totals that loadTotals set, labelling the peak by its device number.
        totals_ = loadTotalsView(peak, peak ? QString::number(peak->device) : QString());
    }
    devices_ = devices;
    mode_ = mode;
    columns_ = kp::results::gridColumns(devices, mode);
}

qlonglong ResultDisplay::show(const QString &resultPath, const QStringList &devices,
                              DisplayMode mode) {
    const qlonglong rows = countRows(resultPath);
    // A table with no rows opens nothing and leaves the totals and queries of the previous show in
    // place.
    if (rows > 0) {
        loadTotals(resultPath, mode);
        openQueries(resultPath, devices, mode);
    }
    return rows;
}

void ResultDisplay::release() {
    // Dropping the kept sums makes the next show read the table again.
    sums_.reset();
    rowCount_.close();
    chart_.close();
    grid_.close();
}

ChartBinding ResultDisplay::chartBinding() const {
    ChartBinding b;
    b.xField = QStringLiteral("DateTime");
    b.firstField = QStringLiteral("INKolvo");
    b.secondField = QStringLiteral("OUTKolvo");
    // Only InOut has a second series of passengers out.
    b.secondActive = mode_ == DisplayMode::InOut;
    b.firstTitle = b.secondActive               ? QStringLiteral("Входящие")
                   : mode_ == DisplayMode::Load ? QStringLiteral("Наполняемость")
                                                : QStringLiteral("Перевезенные");
    return b;
}

bool ResultDisplay::intervalDay(const QVariant &dateTime, double *day) const {
    if (dateTime.isNull()) return false;
    // The moment is a number of days written as text in the display's locale.
    return kp::strToFloat(dateTime.toString(), locale_, day);
}

} // namespace kp::results
