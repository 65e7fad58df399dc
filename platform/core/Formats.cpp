/*
 * Converts numbers and moments to and from locale-dependent texts. A number goes through
 * std::to_chars with 15 significant digits and is rewritten without an exponent. The point is then
 * swapped for the locale's separator, and strToFloat reverses this with std::from_chars. Dates use
 * the locale's short date format and long time format, with the time-zone field stripped.
 * DateTimeTexts caches each formatted date and time of day, so a repeated one is formatted once.
 */
#include "Formats.h"

#include <charconv>
#include <cmath>
#include <string>

namespace kp {

namespace {

// Digits of |value| in plain positional form with at most 15 significant digits.
std::string plainDigits(double value) {
    char buf[64];
    // General form with precision 15 picks plain or exponent form: 39952.5 stays "39952.5", while
    // 1e-7 becomes "1e-07".
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    std::string s(buf, r.ptr);
    if (s.find('e') == std::string::npos) return s;
    // Very small or very large: spell the 15 significant digits out positionally.
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    std::string sci(buf, r.ptr);
    bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    auto e = sci.find('e');
    int exp10 = std::stoi(sci.substr(e + 1));
    // The mantissa without its point, "123000000000000", is then trimmed of trailing zeros to
    // "123".
    std::string digits = sci.substr(0, 1) + sci.substr(2, e - 2);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out;
    // Exponent -7 gives point -6, so the text is "0." plus six zeros plus "123", which is
    // "0.000000123".
    int point = exp10 + 1; // digits before the decimal point
    if (point <= 0) {
        out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
        // For 1.5e20 the digits are "15" and point is 21, so 19 zeros follow:
        // "150000000000000000000".
        out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<size_t>(point)) + "." +
              digits.substr(static_cast<size_t>(point));
    }
    return negative ? "-" + out : out;
}

QString withoutZoneField(QString fmt) {
    // Remove every unquoted 't' run together with the blanks around it.
    QString out;
    bool quoted = false;
    for (int i = 0; i < fmt.size(); ++i) {
        QChar c = fmt[i];
        // A quote toggles quoting and is itself kept, so a 't' inside quoted literal text
        // survives.
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        out += c;
    }
    // simplified() collapses the blanks left behind and trims the ends: "HH:mm:ss t" becomes
    // "HH:mm:ss".
    return out.simplified();
}

} // namespace

QString floatToStr(double value, const QLocale &locale) {
    if (std::isnan(value)) return QStringLiteral("NAN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // Fixed texts come first; the zero test also catches -0.0, which to_chars would write as "-0".
    if (value == 0) return QStringLiteral("0");
    QString s = QString::fromStdString(plainDigits(value));
    // plainDigits writes at most one point, so ru_RU turns "39952.5" into "39952,5".
    return s.replace(QStringLiteral("."), locale.decimalPoint());
}

bool strToFloat(const QString &text, const QLocale &locale, double *value) {
    QString t = text.trimmed();
    // The locale's separator and then any comma both become a point, so "39952,5" reads under
    // either locale.
    t.replace(locale.decimalPoint(), QStringLiteral("."));
    t.replace(u',', u'.');
    std::string s = t.toStdString();
    if (s.empty()) return false;
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars must use every character: "12abc", "1.2.3" and an out-of-range value all fail,
    // and *value is then left untouched.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    *value = v;
    return true;
}

QString shortDateFormat(const QLocale &locale) { return locale.dateFormat(QLocale::ShortFormat); }

QString longTimeFormat(const QLocale &locale) {
    return withoutZoneField(locale.timeFormat(QLocale::LongFormat));
}

QString dateTimeToStr(TDateTime value, const QLocale &locale) {
    QDateTime dt = serialToDateTime(value);
    QString date = locale.toString(dt.date(), shortDateFormat(locale));
    // A time of exactly midnight, 0 ms since the start of the day, leaves the date alone.
    if (dt.time().msecsSinceStartOfDay() == 0) return date;
    return date + u' ' + locale.toString(dt.time(), longTimeFormat(locale));
}

DateTimeTexts::DateTimeTexts(const QLocale &locale)
    : locale_(locale), dateFormat_(shortDateFormat(locale)), timeFormat_(longTimeFormat(locale)) {}

QString DateTimeTexts::operator()(TDateTime value) {
    const QDateTime dt = serialToDateTime(value);
    // Dates are keyed by Julian day. The format runs only on a miss, and insert returns the
    // iterator, so the new text is used at once.
    auto date = dates_.constFind(dt.date().toJulianDay());
    if (date == dates_.constEnd())
        date = dates_.insert(dt.date().toJulianDay(), locale_.toString(dt.date(), dateFormat_));
    const int ms = dt.time().msecsSinceStartOfDay();
    if (ms == 0) return *date;
    auto time = times_.constFind(ms);
    if (time == times_.constEnd())
        time = times_.insert(ms, locale_.toString(dt.time(), timeFormat_));
    return *date + u' ' + *time;
}

QString formatServerDateTime(TDateTime value) {
    QDateTime dt = serialToDateTime(value);
    // QLocale::c() keeps the digits and separators fixed whatever the user's locale.
    return QLocale::c().toString(dt, QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

} // namespace kp
