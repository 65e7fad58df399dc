// What a field of result.dbf must hold to be shown: a count is a whole number (or blank), the
// DateTime column a day number, the DTSTR column a date and time. A table whose field does not
// read so is damaged, and the display refuses it with the table, row and column, as the report
// does, rather than summing a text as 0.
#pragma once

#include <QHash>
#include <QLocale>
#include <QString>
#include <QVariant>

#include <optional>

namespace kp::results {

// The kind of a column of result.dbf, by its name: DateTime, DTSTR, or a count (INKolvo,
// OUTKolvo, IN<n>, OUT<n>); anything else is not looked at.
enum class ResultColumn { DateTime, DisplayTime, Count, Other };
ResultColumn resultColumnKind(const QString &name);

// A count as the run writes it: an optional sign and decimal digits, blanks around allowed.
// Empty for a null or blank field (a vehicle without a row in this interval).
struct CountField {
    bool valid = false;
    std::optional<qlonglong> value;
};
CountField parseCount(const QVariant &field);

// The DateTime column: a day number in either decimal separator; false for null, blank,
// anything else, or a moment outside the years 100 to 9999.
bool parseDayNumber(const QVariant &field, const QLocale &locale, double *day);

// The DTSTR column: the locale's short date (or d.M.yyyy), optionally a blank and its long
// time (or H:mm:ss, H:mm).
bool parseDisplayTime(const QVariant &field, const QLocale &locale);

// parseDisplayTime over many texts: each date and each time part is read once. A week by the
// minute writes 10,080 texts of 7 dates and 1,440 times.
class DisplayTimeReader {
public:
    explicit DisplayTimeReader(const QLocale &locale);
    bool reads(const QVariant &field);

private:
    bool readsSplitAt(const QString &text, qsizetype blank, bool orDayMonthYear);
    QLocale locale_;
    QString localeDate_, localeTime_;
    qsizetype localeDateBlanks_ = 0;
    QHash<QString, bool> localeDates_, dayMonthYears_, times_; // by the part read
};

// The error text of a field that does not read as its column requires (null when it does):
// "поле «INKolvo» в строке 3 не число: «abc»". `row` counts from 1.
std::optional<QString> resultFieldError(const QString &column, qint64 row, const QVariant &field,
                                        const QLocale &locale);

// Reads every record of the table and raises kp::EDatabaseError naming the table, the row and
// the column of the first field that does not read as its column requires.
void checkResultTable(const QString &resultPath, const QLocale &locale);

} // namespace kp::results
