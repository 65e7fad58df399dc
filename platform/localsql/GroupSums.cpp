/*
 * Sums per group, in one pass over a dBASE table, every field that is not a key, each value turned
 * to a whole number, together with per-field totals over the table and the count of records not
 * deleted. read finds the key fields and gives every other field a slot, then groups records by a
 * length-prefixed join of their trimmed key texts. It adds each filled field into a flat array
 * that holds width_ slots per group. The groups are then sorted by key text, nulls first, and the
 * arrays are put into that order. Any value or sum the pass cannot take throws NeedsStatements
 * internally and ends in std::nullopt.
 */
#include "GroupSums.h"

#include "platform/localsql/Dbf.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <unordered_map>

namespace kp::localsql {

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// SQL's blanks: space, and tab through carriage return (tab, line feed, vertical tab, form feed,
// CR).
bool isSqlSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// CAST(real as integer): toward zero, clamped.
qint64 castRealToInteger(double r) {
    // double(kMax) rounds up to 2^63, so any r too large to fit is clamped before the conversion;
    // for example 1e19 gives kMax and -3.7 gives -3.
    if (r <= double(kMin)) return kMin;
    if (r >= double(kMax)) return kMax;
    return qint64(r);
}

// A key field as SQL sees it: null, or its text in UTF-8 (which orders the groups).
struct KeyText {
    bool null = true;
    std::string utf8;
};

// Thrown inside the pass when the statements must answer instead.
struct NeedsStatements {};

// The trailing blanks and NULs of a character field are not part of its text.
std::string_view trimmedText(std::string_view raw) {
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\0'))
        raw.remove_suffix(1);
    return raw;
}

} // namespace

// Leading zeros are skipped before counting, so they never use up the 19 digits; for example "
// -0012abc" gives -12 and "x" gives 0.
qint64 castTextToInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isSqlSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    while (i < text.size() && text[i] == '0')
        ++i;
    quint64 u = 0;
    int digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        // Past 19 significant digits the value is clamped whatever follows.
        if (digits >= 19) return negative ? kMin : kMax;
        u = u * 10 + quint64(text[i] - '0');
    }
    // Nineteen digits can still exceed 2^63-1, as 9223372036854775808 does; with a minus sign that
    // exact value is kMin itself, which the clamp returns.
    if (u > quint64(kMax)) return negative ? kMin : kMax;
    return negative ? -qint64(u) : qint64(u);
}

int GroupSums::summedIndex(const QString &name) const {
    // The keys of summedIndex_ are lower-cased names, so the lookup ignores case.
    return summedIndex_.value(name.toLower(), -1);
}

std::optional<GroupSums> GroupSums::read(const QString &path, const QStringList &keys, FileIo &io) {
    const DbfTable t = DbfTable::read(path, io);
    GroupSums g;
    g.identity_ = t.identity();
    const int fieldCount = t.fieldCount();

    std::vector<int> keyFields;
    for (const QString &k : keys) {
        const int f = t.fieldIndex(k);
        // A key that names no field, or names a field that is not character, leaves the statements
        // to answer.
        if (f < 0 || t.fields()[f].type != 'C') return std::nullopt;
        keyFields.push_back(f);
    }
    // The summed column of each field, -1 for the keys.
    std::vector<int> slotOf(size_t(fieldCount), -1);
    for (int f = 0; f < fieldCount; ++f) {
        if (std::find(keyFields.begin(), keyFields.end(), f) != keyFields.end()) continue;
        const QString name = t.fields()[f].name.toLower();
        if (g.summedIndex_.contains(name)) return std::nullopt; // which one SQL takes is its own
        // Slots count up from 0 in table order and skip the keys; with fields K, A, B and key K, A
        // gets 0, B gets 1 and width_ becomes 2.
        slotOf[size_t(f)] = g.width_;
        g.summedIndex_.insert(name, g.width_++);
    }
    const DbfFilledFields filled(t);

    g.totals_.assign(size_t(g.width_), 0);
    g.totalHas_.assign(size_t(g.width_), 0);
    std::vector<std::vector<KeyText>> groupKeys;
    std::unordered_map<std::string, size_t> groupOf;
    std::string composite;
    std::vector<KeyText> recordKeys(keyFields.size());
    qint64 records = 0;

    // Overflow in either a group's sum or the total abandons the whole pass. `has` separates a sum
    // of 0 from SQL null.
    const auto add = [](qint64 &sum, unsigned char &has, qint64 v) {
        if (__builtin_add_overflow(sum, v, &sum)) throw NeedsStatements();
        has = 1;
    };

    try {
        for (qint64 r = 0; r < t.recordCount(); ++r) {
            const std::string_view rec = t.recordBytes(r);
            // A '*' in the first byte marks a deleted record: it is neither counted nor summed.
            if (rec[0] == '*') continue;
            ++records;
            // The group: its keys' texts joined, each with its length so that no two key
            // lists join to the same text.
            composite.clear();
            for (size_t k = 0; k < keyFields.size(); ++k) {
                const int f = keyFields[k];
                const std::string_view text =
                    trimmedText(rec.substr(size_t(t.fieldOffset(f)), size_t(t.fields()[f].length)));
                KeyText &kt = recordKeys[k];
                kt.null = text.empty();
                kt.utf8.clear();
                t.appendUtf8(text, kt.utf8);
                // Keys "AB" and blank join to "T2:ABN0:". Without the lengths, keys "A","BC" and
                // "AB","C" would both join to "ABC".
                composite += kt.null ? 'N' : 'T';
                composite += std::to_string(kt.utf8.size());
                composite += ':';
                composite += kt.utf8;
            }
            // A new composite gets the next group index; a known one returns the index it already
            // has.
            auto [it, added] = groupOf.try_emplace(composite, groupKeys.size());
            if (added) {
                groupKeys.push_back(recordKeys);
                // Each new group adds a zeroed row, so group i's slots start at i*width_.
                g.sums_.resize(g.sums_.size() + size_t(g.width_), 0);
                g.has_.resize(g.has_.size() + size_t(g.width_), 0);
            }
            qint64 *sums = g.sums_.data() + it->second * size_t(g.width_);
            unsigned char *has = g.has_.data() + it->second * size_t(g.width_);

            // Only the fields with something in them.
            filled.forEach(rec, [&](int f) {
                const int s = slotOf[size_t(f)];
                if (s < 0) return;
                qint64 v = 0;
                if (t.fields()[f].type == 'C') {
                    const std::string_view text = trimmedText(
                        rec.substr(size_t(t.fieldOffset(f)), size_t(t.fields()[f].length)));
                    // A character field that holds only blanks and NULs leaves both the sum and
                    // its flag unchanged.
                    if (text.empty()) return;
                    // For example "12.9" adds 12 and "abc" adds 0, which still marks the slot as
                    // having a value.
                    v = castTextToInteger(text);
                } else {
                    const DbfTable::Cell c = t.cell(r, f);
                    switch (c.kind) {
                    case DbfTable::Cell::Null:
                        return;
                    case DbfTable::Cell::Integer:
                        v = c.integer;
                        break;
                    case DbfTable::Cell::Real:
                        v = castRealToInteger(c.real);
                        break;
                    case DbfTable::Cell::Date: // "YYYY-MM-DD" to SQL: its year
                        v = castTextToInteger(c.raw.substr(0, 4));
                        break;
                    // Any other kind of cell, bad bytes among them, leaves the statements to
                    // answer.
                    default:
                        throw NeedsStatements();
                    }
                }
                add(sums[s], has[s], v);
                add(g.totals_[size_t(s)], g.totalHas_[size_t(s)], v);
            });
        }
    } catch (const NeedsStatements &) {
        // Partial sums are dropped: no result is returned from a pass that did not finish.
        return std::nullopt;
    }
    g.records_ = records;

    // The order of GROUP BY k1, k2 ORDER BY k1: by the keys' texts in turn, null first.
    std::vector<size_t> order(groupKeys.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // The comparison goes key by key: null before any text, then byte by byte on the UTF-8.
    // Distinct groups never compare equal, because their composites differ.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const auto &ka = groupKeys[a], &kb = groupKeys[b];
        for (size_t k = 0; k < ka.size(); ++k) {
            if (ka[k].null != kb[k].null) return ka[k].null;
            const int c = ka[k].utf8.compare(kb[k].utf8);
            if (c != 0) return c < 0;
        }
        return false;
    });
    // Rows are permuted into new vectors; with order {1,0} and width 3, slots 3..5 move to 0..2.
    std::vector<qint64> sums(g.sums_.size());
    std::vector<unsigned char> has(g.has_.size());
    g.groupKeys_.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const size_t from = order[i] * size_t(g.width_);
        std::copy_n(g.sums_.begin() + qsizetype(from), g.width_,
                    sums.begin() + qsizetype(i * size_t(g.width_)));
        std::copy_n(g.has_.begin() + qsizetype(from), g.width_,
                    has.begin() + qsizetype(i * size_t(g.width_)));
        std::vector<QVariant> k;
        for (const KeyText &kt : groupKeys[order[i]])
            k.push_back(kt.null ? QVariant() : QVariant(QString::fromStdString(kt.utf8)));
        g.groupKeys_.push_back(std::move(k));
    }
    g.sums_ = std::move(sums);
    g.has_ = std::move(has);
    return g;
}

} // namespace kp::localsql
