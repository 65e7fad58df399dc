// The codec of dBASE values: code pages, numbers and dates in the file's text form, the fields
// and how SQL sees them, and the encoding of one record.
#include "Dbf_p.h"

#include "platform/core/Variants.h"

#include <QStringDecoder>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

namespace kp::localsql {

namespace detail {

// Uppercases only ASCII a–z and leaves every other character as it is, so name comparisons do not
// depend on the locale. Two names that differ only in the case of Cyrillic letters therefore count
// as different names.
QString asciiUpper(const QString &s) {
    QString out = s;
    for (QChar &c : out)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
    return out;
}

namespace {

// Maps the header's language-driver byte to a Qt codec name. Any byte not listed, zero included,
// falls back to Windows-1251, which is also the code page every new table is written in.
const char *codecNameForDriver(quint8 driver) {
    switch (driver) {
    case 0x01:
        return "IBM437";
    case 0x02:
        return "IBM850";
    case 0x03:
    case 0x57:
    case 0x58:
    case 0x59:
        return "windows-1252";
    case 0x26:
    case 0x65:
        return "IBM866";
    case 0x64:
        return "IBM852";
    case 0xC8:
        return "windows-1250";
    case 0xCA:
        return "windows-1254";
    case 0xCB:
        return "windows-1253";
    case 0xCC:
        return "windows-1257";
    default:
        return "windows-1251"; // ours, and the system's code page when none is named
    }
}

// Decodes each byte from 0x80 up alone, with a fresh decoder, so no decoder state carries over
// from the previous byte. Bytes below 0x80 map to themselves in both directions. Returns null when
// Qt has no codec of that name.
std::unique_ptr<CodePage> buildCodePage(const char *name) {
    QStringDecoder decoder(name);
    if (!decoder.isValid()) return nullptr;
    auto cp = std::make_unique<CodePage>();
    for (int b = 0; b < 256; ++b) {
        if (b < 0x80) {
            cp->utf8[b] = std::string(1, static_cast<char>(b));
            cp->bytes.insert(static_cast<char16_t>(b), static_cast<quint8>(b));
            continue;
        }
        QStringDecoder one(name);
        const char byte = static_cast<char>(b);
        QString s = one(QByteArrayView(&byte, 1));
        // A byte the codec rejects, or one that yields more than one UTF-16 unit, reads as U+FFFD
        // and gets no reverse entry, so that character can never be written back.
        if (one.hasError() || s.size() != 1) s = QString(QChar(0xFFFD));
        cp->utf8[b] = s.toStdString();
        // When two bytes decode to the same character, the reverse map keeps the lower byte, so
        // encoding always picks the same byte.
        if (s[0] != QChar(0xFFFD) && !cp->bytes.contains(s[0].unicode()))
            cp->bytes.insert(s[0].unicode(), static_cast<quint8>(b));
    }
    return cp;
}

} // namespace

// Each codec name gets one page, built on first use and kept for the life of the process under the
// mutex. Drivers that name the same codec share a page. The returned reference stays valid because
// map entries are never erased.
const CodePage &codePage(quint8 driver) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<CodePage>> pages;
    std::lock_guard lock(mutex);
    std::string name = codecNameForDriver(driver);
    auto it = pages.find(name);
    if (it == pages.end()) {
        auto cp = buildCodePage(name.c_str());
        // A codec Qt lacks falls back to Windows-1251 but is cached under the requested name, so
        // the fallback is built only once for that name.
        if (!cp) cp = buildCodePage("windows-1251");
        if (!cp) {
            // Without the codec everything above 0x7F becomes U+FFFD; ASCII still works.
            cp = std::make_unique<CodePage>();
            for (int b = 0; b < 256; ++b)
                cp->utf8[b] = b < 0x80 ? std::string(1, static_cast<char>(b)) : "\xEF\xBF\xBD";
            for (int b = 0; b < 0x80; ++b)
                cp->bytes.insert(static_cast<char16_t>(b), static_cast<quint8>(b));
        }
        it = pages.emplace(name, std::move(cp)).first;
    }
    return *it->second;
}

static const CodePage &ourCodePage() { return codePage(kWindows1251Driver); }

// Encodes into Windows-1251 one UTF-16 unit at a time. It returns false at the first character
// without a byte, and `out` is then left partly filled. Surrogate halves never have a reverse
// entry, so any character outside the BMP fails.
bool encodeText(const QString &text, QByteArray &out) {
    const CodePage &cp = ourCodePage();
    out.clear();
    out.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() < 0x80) {
            out.append(static_cast<char>(c.unicode()));
            continue;
        }
        auto it = cp.bytes.constFind(c.unicode());
        if (it == cp.bytes.constEnd()) return false;
        out.append(static_cast<char>(*it));
    }
    return true;
}

// ---- numbers ------------------------------------------------------------------------------

std::string_view trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\0'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Parses strictly: an optional sign, digits with at most one point, at least one digit in all,
// then an optional exponent with digits, and nothing after that. Blanks give a Null cell. For
// example, "  -42" gives Integer -42, "1.50" gives Real 1.5 and "12a" gives Bad with raw "12a".
DbfTable::Cell parseNumber(std::string_view raw, bool real) {
    DbfTable::Cell c;
    std::string_view s = trimmed(raw);
    if (s.empty()) return c;
    c.raw = s;
    size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    size_t digits = 0;
    bool point = false, exponent = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        point = true;
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++digits;
    }
    // ".", "-" and "+." have no digits and are Bad. "5." passes, because it has one digit, and
    // becomes Real 5.
    if (digits == 0) return c.kind = DbfTable::Cell::Bad, c;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        exponent = true;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++expDigits;
        if (expDigits == 0) return c.kind = DbfTable::Cell::Bad, c;
    }
    if (i != s.size()) return c.kind = DbfTable::Cell::Bad, c;
    // from_chars takes no '+' sign.
    std::string_view body = s;
    if (body.front() == '+') body.remove_prefix(1);
    // An integer literal too large for long long falls through to the double parse, so a 20-digit
    // value becomes a Real instead of Bad.
    if (!real && !point && !exponent) {
        long long v = 0;
        auto r = std::from_chars(body.data(), body.data() + body.size(), v);
        if (r.ec == std::errc() && r.ptr == body.data() + body.size()) {
            c.kind = DbfTable::Cell::Integer;
            c.integer = v;
            return c;
        }
    }
    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    // An exponent that overflows the double range, such as "1e999", makes from_chars report an
    // error, so the cell is Bad.
    if (r.ec != std::errc() || r.ptr != body.data() + body.size() || !std::isfinite(v))
        return c.kind = DbfTable::Cell::Bad, c;
    (void)negative;
    c.kind = DbfTable::Cell::Real;
    c.real = v;
    return c;
}

// Accepts exactly eight digits in the order YYYYMMDD that form a real calendar date; month 13, or
// day 31 of a 30-day month, fails in QDate. `date` may be null when only the check is wanted.
bool validDateDigits(std::string_view s, QDate *date) {
    if (s.size() != 8) return false;
    int v[3] = {0, 0, 0};
    const int widths[3] = {4, 2, 2};
    size_t pos = 0;
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < widths[k]; ++j, ++pos) {
            if (s[pos] < '0' || s[pos] > '9') return false;
            v[k] = v[k] * 10 + (s[pos] - '0');
        }
    }
    QDate d(v[0], v[1], v[2]);
    if (!d.isValid()) return false;
    if (date) *date = d;
    return true;
}

// Plain form of a real for a character field: the shortest text that reads back the same.
static std::string realText(double v) {
    // to_chars with no format gives the shortest text that reads back to the same double, with no
    // locale involved; 0.1 writes as "0.1" and 1e21 as "1e+21".
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

} // namespace detail

using namespace detail;

// ---- fields -------------------------------------------------------------------------------

DbfField dbfCharacter(const QString &name, int length) { return {name, 'C', length, 0}; }
DbfField dbfNumeric(const QString &name, int length, int decimals) {
    return {name, 'N', length, decimals};
}
DbfField dbfFloat(const QString &name, int length, int decimals) {
    return {name, 'F', length, decimals};
}
DbfField dbfDate(const QString &name) { return {name, 'D', 8, 0}; }
DbfField dbfLogical(const QString &name) { return {name, 'L', 1, 0}; }

DbfColumnKind columnKind(const DbfField &field) {
    switch (field.type) {
    case 'N':
        // Only the decimals decide this: N(10,0) is an INTEGER column and N(10,2) a REAL one.
        return field.decimals == 0 ? DbfColumnKind::Integer : DbfColumnKind::Real;
    case 'F':
        return DbfColumnKind::Real;
    case 'D':
        return DbfColumnKind::Date;
    case 'L':
        return DbfColumnKind::Logical;
    default:
        return DbfColumnKind::Text;
    }
}

const char *sqlTypeName(DbfColumnKind kind) {
    switch (kind) {
    case DbfColumnKind::Integer:
    case DbfColumnKind::Logical:
        return "INTEGER";
    case DbfColumnKind::Real:
        return "REAL";
    default:
        return "TEXT";
    }
}

// ---- records ------------------------------------------------------------------------------

namespace {

// Fills the field with blanks first, so a null or short value leaves blanks. Any value that does
// not fit throws through fail, and out may already be partly written when it does.
void encodeField(const QString &path, const DbfField &f, const QVariant &v, char *out) {
    auto tooLong = [&](qint64 got) {
        fail(path, QStringLiteral("столбец %1: значение слишком длинное (%2 символов, не более %3)")
                       .arg(f.name)
                       .arg(got)
                       .arg(f.length));
    };
    const bool isNull = !v.isValid() || v.isNull();
    memset(out, ' ', static_cast<size_t>(f.length));
    switch (f.type) {
    case 'C': {
        if (isNull) return;
        QString text;
        // Doubles take their shortest form, bools T/F, dates YYYYMMDD and everything else
        // toString(). The text is left-aligned, with blanks after it.
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
            text = QString::fromStdString(realText(v.toDouble()));
        else if (v.typeId() == QMetaType::Bool)
            text = v.toBool() ? QStringLiteral("T") : QStringLiteral("F");
        else if (v.typeId() == QMetaType::QDate)
            text = v.toDate().toString(QStringLiteral("yyyyMMdd"));
        else
            text = v.toString();
        QByteArray bytes;
        if (!encodeText(text, bytes))
            fail(path, QStringLiteral("столбец %1: в тексте есть символы, которые нельзя сохранить")
                           .arg(f.name));
        // Windows-1251 has one byte per character, so the byte count is the character count.
        if (bytes.size() > f.length) tooLong(bytes.size());
        memcpy(out, bytes.constData(), static_cast<size_t>(bytes.size()));
        return;
    }
    case 'N':
    case 'F': {
        if (isNull) return;
        bool integral = false;
        long long iv = 0;
        double dv = 0;
        // Integers stay exact here instead of going through double, which would lose digits beyond
        // 2^53. An unsigned value above the long long range makes toLongLong fail and throws "не
        // число".
        if (kp::isIntegerVariant(v)) {
            bool ok = false;
            iv = v.toLongLong(&ok);
            if (!ok) fail(path, QStringLiteral("столбец %1: не число").arg(f.name));
            integral = true;
        } else if (kp::isNumberVariant(v)) {
            dv = v.toDouble();
        } else {
            const QString text = v.toString().trimmed();
            // Blank text writes blanks, like null.
            if (text.isEmpty()) return;
            const std::string s = text.toStdString();
            DbfTable::Cell c = parseNumber(s, false);
            if (c.kind == DbfTable::Cell::Integer)
                integral = true, iv = c.integer;
            else if (c.kind == DbfTable::Cell::Real)
                dv = c.real;
            else
                fail(path, QStringLiteral("столбец %1: не число: '%2'").arg(f.name, text));
        }
        if (!integral && !std::isfinite(dv))
            fail(path, QStringLiteral("столбец %1: не конечное число").arg(f.name));
        char buf[400];
        char *end;
        // Integers get the decimals appended as zeros, so 42 into N(8,2) gives "42.00". Doubles
        // are rounded by fixed to_chars to f.decimals, so 3.14159 into N(6,2) gives "3.14".
        if (integral) {
            end = std::to_chars(buf, buf + 32, iv).ptr;
            if (f.decimals > 0) {
                *end++ = '.';
                memset(end, '0', static_cast<size_t>(f.decimals));
                end += f.decimals;
            }
        } else {
            end =
                std::to_chars(buf, buf + sizeof buf, dv, std::chars_format::fixed, f.decimals).ptr;
        }
        const qint64 n = end - buf;
        // Numbers are right-aligned, so "42.00" in N(8,2) is written as three blanks, then the
        // digits. 12345.6 into N(6,2) formats as the 8 characters "12345.60" and throws instead of
        // being cut.
        if (n > f.length)
            fail(path, QStringLiteral("столбец %1: %2 не помещается в %3 символов")
                           .arg(f.name, QString::fromLatin1(buf, n))
                           .arg(f.length));
        memcpy(out + (f.length - n), buf, static_cast<size_t>(n));
        return;
    }
    case 'D': {
        if (isNull) return;
        QDate d;
        // A QDateTime gives its date part. Dashes are stripped from text, so "YYYY-MM-DD" and
        // "YYYYMMDD" both reach validDateDigits; text it rejects leaves d invalid, and that throws
        // below.
        if (v.typeId() == QMetaType::QDate || v.typeId() == QMetaType::QDateTime) {
            d = v.toDate();
        } else {
            QString t = v.toString().trimmed();
            if (t.isEmpty()) return;
            t.remove(u'-');
            std::string s = t.toStdString();
            validDateDigits(s, &d);
        }
        // The range keeps the year to exactly four digits, so the eight bytes always fit.
        if (!d.isValid() || d.year() < 0 || d.year() > 9999)
            fail(path, QStringLiteral("столбец %1: не дата: '%2'").arg(f.name, v.toString()));
        const std::string s = QStringLiteral("%1%2%3")
                                  .arg(d.year(), 4, 10, QLatin1Char('0'))
                                  .arg(d.month(), 2, 10, QLatin1Char('0'))
                                  .arg(d.day(), 2, 10, QLatin1Char('0'))
                                  .toStdString();
        memcpy(out, s.data(), 8);
        return;
    }
    case 'L': {
        // A null logical writes '?', not a blank. Any number is truthy when nonzero.
        if (isNull) return void(out[0] = '?');
        if (v.typeId() == QMetaType::Bool || kp::isNumberVariant(v))
            return void(out[0] = v.toBool() ? 'T' : 'F');
        // Text is matched without regard to case: T, Y, TRUE and 1 are true; F, N, FALSE and 0 are
        // false.
        const QString t = v.toString().trimmed().toUpper();
        if (t.isEmpty()) return void(out[0] = '?');
        if (t == u"T" || t == u"Y" || t == u"TRUE" || t == u"1") return void(out[0] = 'T');
        if (t == u"F" || t == u"N" || t == u"FALSE" || t == u"0") return void(out[0] = 'F');
        fail(path, QStringLiteral("столбец %1: не логическое значение: '%2'").arg(f.name, t));
    }
    default:
        fail(path, QStringLiteral("неподдерживаемый тип столбца %1").arg(f.name));
    }
}

} // namespace

void encodeFieldValue(const QString &path, const DbfField &field, const QVariant &value,
                      char *out) {
    encodeField(path, field, value, out);
}

// Byte 0 stays blank, which marks the record as not deleted, and each field follows in order.
// Fewer values than fields leaves the trailing fields null; more values throws. A throw in any
// field discards the whole record.
QByteArray encodeRecord(const QString &path, const QList<DbfField> &fields, const DbfRow &row) {
    if (row.size() > fields.size())
        fail(path,
             QStringLiteral("%1 значений для %2 столбцов").arg(row.size()).arg(fields.size()));
    QByteArray rec(recordLengthOf(fields), ' ');
    char *p = rec.data() + 1;
    for (int i = 0; i < fields.size(); ++i) {
        encodeField(path, fields[i], i < row.size() ? row[i] : QVariant(), p);
        p += fields[i].length;
    }
    return rec;
}

} // namespace kp::localsql
