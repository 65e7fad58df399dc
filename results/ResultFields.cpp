#include "results/ResultFields.h"

#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Formats.h"
#include "platform/localsql/Dbf.h"

#include <QDateTime>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kp::results {

namespace {
bool isCountName(const QString &n) {
    const auto digitsFrom = [&](qsizetype at) {
        if (at >= n.size()) return false;
        for (qsizetype i = at; i < n.size(); ++i)
            if (!n[i].isDigit() && !(i == at && n[i] == u'-')) return false;
        return true;
    };
    if (n.compare(QLatin1String("INKolvo"), Qt::CaseInsensitive) == 0 ||
        n.compare(QLatin1String("OUTKolvo"), Qt::CaseInsensitive) == 0)
        return true;
    if (n.startsWith(QLatin1String("OUT"), Qt::CaseInsensitive)) return digitsFrom(3);
    if (n.startsWith(QLatin1String("IN"), Qt::CaseInsensitive)) return digitsFrom(2);
    return false;
}
} // namespace

ResultColumn resultColumnKind(const QString &name) {
    if (name.compare(QLatin1String("DateTime"), Qt::CaseInsensitive) == 0)
        return ResultColumn::DateTime;
    if (name.compare(QLatin1String("DTSTR"), Qt::CaseInsensitive) == 0)
        return ResultColumn::DisplayTime;
    return isCountName(name) ? ResultColumn::Count : ResultColumn::Other;
}

CountField parseCount(const QVariant &field) {
    if (field.isNull()) return {true, std::nullopt};
    switch (field.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return {true, field.toLongLong()};
    default:
        break;
    }
    const QString t = field.toString().trimmed();
    if (t.isEmpty()) return {true, std::nullopt};
    const qsizetype first = t.startsWith(u'-') || t.startsWith(u'+') ? 1 : 0;
    // Ten characters hold any count the run writes; more digits would not fit 64 bits safely.
    if (t.size() == first || t.size() - first > 18) return {};
    for (qsizetype i = first; i < t.size(); ++i)
        if (t[i] < u'0' || t[i] > u'9') return {};
    return {true, t.toLongLong()};
}

bool parseDayNumber(const QVariant &field, const QLocale &locale, double *day) {
    if (field.isNull()) return false;
    double d = 0;
    if (!kp::strToFloat(field.toString(), locale, &d) || !std::isfinite(d)) return false;
    // 01.01.0100 and 31.12.9999, the range of the date-time serial number.
    if (d < -657434 || d >= 2958466) return false;
    *day = d;
    return true;
}

bool parseDisplayTime(const QVariant &field, const QLocale &locale) {
    const QString t = field.toString().trimmed();
    // The date ends at a blank: the first one for the usual forms, the one after the locale's
    // date for its own short form, which may hold blanks itself (the C locale's "9 Dec 2026").
    const auto blankAfter = [&t](qsizetype blanksBefore) {
        qsizetype at = -1;
        for (qsizetype i = 0; i <= blanksBefore; ++i) {
            at = t.indexOf(u' ', at + 1);
            if (at < 0) break;
        }
        return at;
    };
    const QString localeDate = kp::shortDateFormat(locale);
    const auto readsSplitAt = [&](qsizetype blank, const QStringList &dateFormats) {
        const QString datePart = blank < 0 ? t : t.left(blank);
        const QString timePart = blank < 0 ? QString() : t.mid(blank + 1).trimmed();
        bool dateOk = false;
        for (const QString &f : dateFormats)
            dateOk = dateOk || locale.toDate(datePart, f).isValid();
        if (!dateOk) return false;
        if (blank < 0) return true;
        for (const QString &f :
             {kp::longTimeFormat(locale), QStringLiteral("H:mm:ss"), QStringLiteral("H:mm")})
            if (locale.toTime(timePart, f).isValid()) return true;
        return false;
    };
    // Tables from another machine or an older version wrote other usual forms.
    return readsSplitAt(blankAfter(localeDate.count(u' ')), {localeDate}) ||
           readsSplitAt(blankAfter(0), {localeDate, QStringLiteral("d.M.yyyy")});
}

std::optional<QString> resultFieldError(const QString &column, qint64 row, const QVariant &field,
                                        const QLocale &locale) {
    QString what;
    switch (resultColumnKind(column)) {
    case ResultColumn::Count:
        if (parseCount(field).valid) return std::nullopt;
        what = QStringLiteral("не число");
        break;
    case ResultColumn::DateTime: {
        double day = 0;
        if (parseDayNumber(field, locale, &day)) return std::nullopt;
        what = QStringLiteral("не момент интервала");
        break;
    }
    case ResultColumn::DisplayTime:
        if (parseDisplayTime(field, locale)) return std::nullopt;
        what = QStringLiteral("не дата и время");
        break;
    case ResultColumn::Other:
        return std::nullopt;
    }
    return QStringLiteral("поле «%1» в строке %2 %3: «%4»")
        .arg(column)
        .arg(row)
        .arg(what, field.toString().trimmed());
}

namespace {

// The bytes of a character field that read as a count for certain: blanks, or an optional sign
// and up to 18 digits between blanks. Anything else (tabs, other whitespace, letters, more
// digits) is for parseCount to judge.
bool plainCount(std::string_view raw) {
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\0'))
        raw.remove_suffix(1);
    size_t i = 0;
    while (i < raw.size() && raw[i] == ' ')
        ++i;
    if (i == raw.size()) return true;
    if (raw[i] == '-' || raw[i] == '+') ++i;
    const size_t digitsFrom = i;
    while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9')
        ++i;
    return i == raw.size() && i > digitsFrom && i - digitsFrom <= 18;
}

struct TransparentHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

} // namespace

void checkResultTable(const QString &resultPath, const QLocale &locale) {
    const auto table = kp::localsql::DbfTable::read(resultPath);
    const QList<kp::localsql::DbfField> &fields = table.fields();
    QList<int> checked, moments; // moments: the DateTime and DTSTR fields, read in every record
    std::vector<bool> isCount(size_t(fields.size()), false), plain(size_t(fields.size()), false);
    for (int f = 0; f < fields.size(); ++f) {
        const ResultColumn kind = resultColumnKind(fields[f].name);
        if (kind != ResultColumn::Other) checked << f;
        if (kind == ResultColumn::DateTime || kind == ResultColumn::DisplayTime) moments << f;
        isCount[size_t(f)] = kind == ResultColumn::Count;
        plain[size_t(f)] = kind == ResultColumn::Count && fields[f].type == 'C';
    }
    // A run writes the same moment into every record of an interval, and reading it as a date
    // is the dearest check of all: each field's text is read once.
    std::vector<std::unordered_set<std::string, TransparentHash, std::equal_to<>>> momentsRead(
        size_t(fields.size()));
    const kp::localsql::DbfFilledFields filled(table);
    // The whole record field by field, in table order: the first damaged one is named.
    const auto checkEachField = [&](qint64 r) {
        for (const int f : checked) {
            const std::string_view raw = table.rawField(r, f);
            auto &read = momentsRead[size_t(f)];
            if (!isCount[size_t(f)] && read.contains(raw)) continue;
            const auto error = resultFieldError(fields[f].name, r + 1, table.value(r, f), locale);
            if (error)
                throw kp::EDatabaseError(QStringLiteral("Таблица результатов %1 повреждена: %2. "
                                                        "Повторите расчет.")
                                             .arg(resultPath, *error));
            if (!isCount[size_t(f)]) read.emplace(raw);
        }
    };
    for (qint64 r = 0; r < table.recordCount(); ++r) {
        const std::string_view rec = table.recordBytes(r);
        if (rec[0] == '*') continue;
        // The plain records go by their bytes: their moments read before, their counts
        // whole numbers, the blank fields not looked at. Any other is read field by field.
        bool plainRecord = true;
        for (const int f : moments)
            plainRecord = plainRecord &&
                          momentsRead[size_t(f)].contains(
                              rec.substr(size_t(table.fieldOffset(f)), size_t(fields[f].length)));
        if (plainRecord)
            filled.forEach(rec, [&](int f) {
                if (plainRecord && isCount[size_t(f)])
                    plainRecord =
                        plain[size_t(f)] && plainCount(rec.substr(size_t(table.fieldOffset(f)),
                                                                  size_t(fields[f].length)));
            });
        if (!plainRecord) checkEachField(r);
    }
}

} // namespace kp::results
