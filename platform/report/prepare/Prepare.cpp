#include "Prepare.h"

#include "platform/core/DateTime.h"
#include "platform/core/Formats.h"

#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <optional>

namespace kp::report {

namespace {

// Stand-ins for the page number and the page count until the pages are counted.
constexpr QChar kPageMark(0xE000);
constexpr QChar kPagesMark(0xE001);

struct Failure {
    QString message;
};

QLocale plain(QLocale l) {
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l;
}

std::optional<double> toNumber(const QVariant &v, const QLocale &locale) {
    if (v.isNull() || !v.isValid()) return std::nullopt;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        return v.toDouble();
    default:
        break;
    }
    double d = 0;
    if (kp::strToFloat(v.toString().trimmed(), locale, &d)) return d;
    return std::nullopt;
}

// Text is measured at 1,200 dpi whatever the screen, as the renderer lays it out (word wrap,
// 0.8 mm inside each side of its box).
constexpr double kDotsPerMm = 1200 / 25.4;
constexpr double kTextPad = 1.6; // mm, both sides together

const QFontMetricsF &metricsOf(const Font &f) {
    thread_local const QImage device = [] {
        QImage i(1, 1, QImage::Format_RGB32);
        i.setDotsPerMeterX(47244);
        i.setDotsPerMeterY(47244);
        return i;
    }();
    thread_local QHash<QString, QFontMetricsF> cache;
    const QString key =
        QStringLiteral("%1|%2|%3|%4").arg(f.family).arg(f.pointSize).arg(f.bold).arg(f.italic);
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;
    QFont font(f.family);
    font.setBold(f.bold);
    font.setItalic(f.italic);
    font.setPointSizeF(f.pointSize);
    return *cache.insert(key, QFontMetricsF(font, &device));
}

// The height a text needs at the width of its box.
double textHeight(const Font &f, double widthMm, const QString &text) {
    const double width = std::max(1.0, (widthMm - kTextPad) * kDotsPerMm);
    const QRectF r = metricsOf(f).boundingRect(QRectF(0, 0, width, 1e9), Qt::TextWordWrap, text);
    return r.height() / kDotsPerMm;
}

// The width of a box that holds the text on one line. A little more than the text itself:
// a screen's hinting may draw it a few percent wider than it measures here.
double boxWidth(const Font &f, const QString &text) {
    return metricsOf(f).horizontalAdvance(text) / kDotsPerMm * 1.04 + kTextPad + 0.3;
}

// The text cut at its end with "…" so that it fits a box of `widthMm`; the whole text when it
// fits.
QString fitted(const Font &f, double widthMm, const QString &text) {
    if (boxWidth(f, text) <= widthMm) return text;
    const double room = std::max(0.0, (widthMm - kTextPad - 0.3) / 1.04) * kDotsPerMm;
    return metricsOf(f).elidedText(text, Qt::ElideRight, room);
}

// The narrowest box, within [least, most], that holds a caption on at most two lines; never
// narrower than its longest word, which must not be broken.
double captionWidth(const Font &f, const QString &caption, double least, double most) {
    double word = 0;
    for (const QString &w : caption.split(u' ', Qt::SkipEmptyParts))
        word = std::max(word, boxWidth(f, w));
    const double whole = boxWidth(f, caption);
    double lo = std::max(least, word), hi = std::max(lo, std::min(most, whole));
    const double twoLines = 2 * textHeight(f, 1e4, QStringLiteral("X")) + 1e-6;
    if (textHeight(f, lo, caption) <= twoLines) return lo;
    for (int i = 0; i < 12 && hi - lo > 0.2; ++i) {
        const double mid = (lo + hi) / 2;
        (textHeight(f, mid, caption) <= twoLines ? hi : lo) = mid;
    }
    return hi;
}

class Preparer {
public:
    Preparer(const Report &r, const DataRegistry &d, const PrepareOptions &o)
        : report_(r), data_(d), opt_(o), locale_(plain(o.locale)),
          printed_(o.printed.isValid() ? o.printed : QDateTime::currentDateTime()) {}

    Preparation run() {
        Preparation p;
        if (!isEmptyScript(report_.script)) {
            ErrorDetails w;
            w.message = QStringLiteral("Сценарий отчета сохранен в шаблоне, но не выполняется: "
                                       "отчет построен без него.");
            w.file = report_.fileName;
            p.warnings << w;
        }
        try {
            for (const Page &page : report_.pages)
                preparePage(page);
        } catch (const PageLimit &) {
            ErrorDetails e;
            e.message = QStringLiteral("Отчет длиннее %1 страниц; подготовка остановлена. "
                                       "Проверьте шаблон (бэнды и их высоту) или выберите "
                                       "период короче.")
                            .arg(opt_.maxPages);
            e.file = report_.fileName;
            errors_ << e;
            out_.pages.clear();
        }
        if (out_.pages.isEmpty()) out_.pages << PreparedPage(); // an empty report: one blank page
        finishPageNumbers();
        p.report = std::move(out_);
        // The document's own title (a PDF's title), as the report command names it.
        p.report.title = data_.hasVariable(QStringLiteral("DocumentTitle"))
                             ? data_.variable(QStringLiteral("DocumentTitle"))
                             : QStringLiteral("Отчет");
        p.errors = errors_;
        p.ok = errors_.isEmpty();
        if (!p.ok) p.report.pages.clear();
        return p;
    }

private:
    // ---- expressions ----

    void error(const QString &object, const QString &message) {
        ErrorDetails e;
        e.message = message;
        e.file = report_.fileName;
        e.object = object;
        // One error per object and text is enough: a data band would repeat it for every row.
        for (const ErrorDetails &old : errors_)
            if (old.object == e.object && old.message == e.message) return;
        errors_ << e;
    }

    const Dataset *datasetOrFail(const QString &name) {
        const Dataset *d = data_.dataset(name);
        if (!d) throw Failure{QStringLiteral("нет набора данных «%1»").arg(name)};
        return d;
    }

    int fieldOrFail(const Dataset *d, const QString &set, const QString &field) {
        const int i = d->fieldIndex(field);
        if (i < 0) throw Failure{QStringLiteral("в наборе «%1» нет поля «%2»").arg(set, field)};
        return i;
    }

    // `Name."Field"` into its two parts.
    static bool splitRef(const QString &ref, QString *set, QString *field) {
        static const QRegularExpression re(
            QStringLiteral("^\\s*([A-Za-z_][A-Za-z0-9_]*)\\s*\\.\\s*\"([^\"]+)\"\\s*$"));
        const auto m = re.match(ref);
        if (!m.hasMatch()) return false;
        *set = m.captured(1);
        *field = m.captured(2);
        return true;
    }

    QString format(const QVariant &v, const QString &fmt) {
        if (fmt.isEmpty()) return displayText(v, locale_);
        if (fmt.startsWith(QStringLiteral("number:"))) {
            bool ok = false;
            const int decimals = fmt.mid(7).toInt(&ok);
            if (!ok || decimals < 0 || decimals > 15)
                throw Failure{QStringLiteral("формат «%1» не понят: ожидалось number:N").arg(fmt)};
            const auto n = toNumber(v, locale_);
            if (!n) return displayText(v, locale_);
            return locale_.toString(*n, 'f', decimals);
        }
        if (fmt.startsWith(QStringLiteral("datetime:"))) {
            if (v.typeId() == QMetaType::QDateTime)
                return locale_.toString(v.toDateTime(), fmt.mid(9));
            const auto n = toNumber(v, locale_);
            if (!n) return displayText(v, locale_);
            return locale_.toString(kp::serialToDateTime(*n), fmt.mid(9));
        }
        throw Failure{QStringLiteral("формат «%1» не понят: ожидалось number:N или datetime:ШАБЛОН")
                          .arg(fmt)};
    }

    // The value a formatted text stands for: a moment for a date-time format, the number for
    // a number, a text for a text; nothing for null.
    QVariant typed(const QVariant &v, const QString &fmt) {
        if (v.isNull() || !v.isValid()) return QVariant();
        if (fmt.startsWith(QStringLiteral("datetime:"))) {
            if (v.typeId() == QMetaType::QDateTime) return v;
            const auto n = toNumber(v, locale_);
            return n ? QVariant(kp::serialToDateTime(*n)) : QVariant(v.toString());
        }
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Bool:
            return v.toLongLong();
        case QMetaType::Double:
            return v.toDouble();
        case QMetaType::QDateTime:
            return v;
        default:
            return v.toString();
        }
    }

    QVariant aggregate(const QString &fn, const QString &arg) {
        QString set, field;
        const Dataset *d = nullptr;
        int column = -1;
        if (splitRef(arg, &set, &field)) {
            d = datasetOrFail(set);
            column = fieldOrFail(d, set, field);
        } else if (fn == u"COUNT") {
            d = datasetOrFail(arg.trimmed());
            return d->rowCount();
        } else {
            throw Failure{QStringLiteral("в %1 ожидалось Набор.\"Поле\"").arg(fn)};
        }
        double sum = 0, best = 0;
        int n = 0;
        bool whole = true;
        for (int r = 0; r < d->rowCount(); ++r) {
            const QVariant v = d->value(r, column);
            if (v.isNull()) continue;
            const auto x = toNumber(v, locale_);
            if (!x) {
                if (fn == u"COUNT") {
                    ++n;
                    continue;
                }
                throw Failure{QStringLiteral("поле «%1» в строке %2 не число: «%3»")
                                  .arg(field)
                                  .arg(r + 1)
                                  .arg(v.toString())};
            }
            whole = whole && *x == std::floor(*x);
            best = n == 0 ? *x : (fn == u"MIN" ? std::min(best, *x) : std::max(best, *x));
            sum += *x;
            ++n;
        }
        if (fn == u"COUNT") return n;
        if (fn == u"SUM")
            return whole && std::abs(sum) < 9e15 ? QVariant(qlonglong(sum)) : QVariant(sum);
        if (n == 0) return QVariant();
        if (fn == u"AVG") return sum / n;
        return whole ? QVariant(qlonglong(best)) : QVariant(best);
    }

    // The text of an expression; `value` gets what the text stands for.
    QString evaluate(const QString &expr, const QString &fmt, QVariant *value) {
        const QString e = expr.trimmed();
        *value = QVariant();
        if (e == u"Page#") return QString(kPageMark);
        if (e == u"TotalPages#") return QString(kPagesMark);
        if (e == u"Date") {
            *value = QDateTime(printed_.date(), QTime(0, 0));
            return locale_.toString(printed_.date(), kp::shortDateFormat(locale_));
        }
        if (e == u"Time") return locale_.toString(printed_.time(), kp::longTimeFormat(locale_));
        static const QRegularExpression agg(
            QStringLiteral("^(SUM|COUNT|MIN|MAX|AVG)\\s*\\((.*)\\)$"));
        const auto m = agg.match(e);
        if (m.hasMatch()) {
            const QVariant v = aggregate(m.captured(1), m.captured(2));
            *value = typed(v, fmt);
            return format(v, fmt);
        }
        QString set, field;
        if (splitRef(e, &set, &field)) {
            if (set.compare(QStringLiteral("Variables"), Qt::CaseInsensitive) == 0) {
                if (!data_.hasVariable(field))
                    throw Failure{QStringLiteral("нет переменной «%1»").arg(field)};
                *value = data_.variable(field);
                return data_.variable(field);
            }
            const Dataset *d = datasetOrFail(set);
            const int column = fieldOrFail(d, set, field);
            const int row = currentRow(set);
            if (row < 0 || row >= d->rowCount()) return QString();
            *value = typed(d->typedValue(row, column), fmt);
            return format(d->value(row, column), fmt);
        }
        throw Failure{QStringLiteral("выражение не понято")};
    }

    // Replaces each [expression] of the text by its value; [[ stands for a bracket. When the
    // text is one expression and nothing else, `value` gets what it stands for.
    std::optional<QString> expand(const ReportObject &o, QVariant *value = nullptr) {
        return expandText(o.name, o.text, o.format, value);
    }

    std::optional<QString> expandText(const QString &object, const QString &t, const QString &fmt,
                                      QVariant *value = nullptr) {
        QString out;
        if (value) *value = QVariant();
        for (qsizetype i = 0; i < t.size(); ++i) {
            if (t[i] != u'[') {
                out += t[i];
                continue;
            }
            if (i + 1 < t.size() && t[i + 1] == u'[') {
                out += u'[';
                ++i;
                continue;
            }
            // The closing bracket, skipping quoted field names.
            qsizetype j = i + 1;
            bool quoted = false;
            for (; j < t.size(); ++j) {
                if (t[j] == u'"')
                    quoted = !quoted;
                else if (t[j] == u']' && !quoted)
                    break;
            }
            if (j >= t.size()) {
                error(object,
                      QStringLiteral("В тексте объекта нет закрывающей скобки ] после «%1».")
                          .arg(t.mid(i, 40)));
                return std::nullopt;
            }
            const QString expr = t.mid(i + 1, j - i - 1);
            try {
                QVariant v;
                out += evaluate(expr, fmt, &v);
                if (value && i == 0 && j == t.size() - 1) *value = v;
            } catch (const Failure &f) {
                error(object,
                      QStringLiteral("Выражение [%1] не вычислено: %2.").arg(expr, f.message));
                return std::nullopt;
            }
            i = j;
        }
        return out;
    }

    int currentRow(const QString &set) const {
        auto it = rows_.constFind(set.toLower());
        return it == rows_.constEnd() ? 0 : *it;
    }

    // ---- pages ----

    void preparePage(const Page &page) {
        if (!page.onlyWithRowsOf.isEmpty()) {
            const Dataset *d = data_.dataset(page.onlyWithRowsOf);
            if (!d) {
                error(page.name, QStringLiteral("Страница ссылается на набор «%1», которого нет.")
                                     .arg(page.onlyWithRowsOf));
                return;
            }
            if (d->rowCount() == 0) return; // nothing to list: the page adds no sheet
        }
        page_ = &page;
        limitsFromFooters();
        newPage();
        for (const Band &b : page.bands)
            if (b.kind == BandKind::ReportTitle) placeBand(b);
        for (int i = 0; i < page.bands.size(); ++i) {
            const Band &b = page.bands[i];
            if (b.kind != BandKind::MasterData) continue;
            const Dataset *d = data_.dataset(b.dataset);
            if (!d) {
                error(b.name, QStringLiteral("Полоса данных ссылается на набор «%1», которого нет.")
                                  .arg(b.dataset));
                continue;
            }
            QList<const Band *> headers;
            for (int h = i - 1; h >= 0 && page.bands[h].kind == BandKind::ColumnHeader; --h)
                headers.prepend(&page.bands[h]);
            for (const Band *h : headers)
                placeBand(*h);
            columnHeaders_ = headers; // from now on repeated at the top of each new page
            for (int r = 0; r < d->rowCount(); ++r) {
                rows_[b.dataset.toLower()] = r;
                placeBand(b);
            }
            rows_.remove(b.dataset.toLower());
            columnHeaders_.clear();
        }
        for (const Band &b : page.bands)
            if (b.kind == BandKind::ReportSummary) placeBand(b);
        closePage();
        page_ = nullptr;
    }

    void limitsFromFooters() {
        footerHeight_ = 0;
        for (const Band &b : page_->bands)
            if (b.kind == BandKind::PageFooter) footerHeight_ += b.height;
    }

    double limit() const { return page_->printableHeight() - footerHeight_; }

    struct PageLimit {};

    void newPage() {
        if (out_.pages.size() >= opt_.maxPages) throw PageLimit{};
        if (open_) closePage();
        PreparedPage p;
        p.width = page_->paperWidth;
        p.height = page_->paperHeight;
        p.landscape = page_->landscape;
        out_.pages << p;
        open_ = true;
        y_ = 0;
        for (const Band &b : page_->bands)
            if (b.kind == BandKind::PageHeader) {
                placeObjects(b, y_);
                y_ += b.height;
            }
        // The column headers of the data band being placed stand on every page it reaches.
        for (const Band *h : columnHeaders_) {
            placeObjects(*h, y_);
            y_ += h->height;
        }
        contentTop_ = y_;
    }

    void closePage() {
        if (!open_) return;
        double y = limit();
        for (const Band &b : page_->bands)
            if (b.kind == BandKind::PageFooter) {
                placeObjects(b, y);
                y += b.height;
            }
        open_ = false;
    }

    // A band at the cursor; when it does not fit, it moves to a new page, and a band taller than
    // a whole page is placed object by object, each object that does not fit moving on whole.
    void placeBand(const Band &source) {
        Band inside = source;
        for (ReportObject &o : inside.objects)
            o = insidePage(o);
        const Band stretched = stretchedBand(inside);
        const Band &b = stretched;
        if (y_ + b.height > limit() + 1e-6 && y_ > contentTop_ + 1e-6) newPage();
        QList<const ReportObject *> objs;
        for (const ReportObject &o : b.objects)
            objs << &o;
        std::stable_sort(objs.begin(), objs.end(),
                         [](auto *a, auto *c) { return a->top < c->top; });
        double bandTop = y_;
        double shift = 0; // how far up the band's later objects move after a page break
        double bottom = y_ + b.height;
        for (const ReportObject *o : objs) {
            double oy = bandTop + o->top - shift;
            if (o->kind == ObjectKind::Text && o->stretch &&
                o->height > limit() - contentTop_ + 1e-6) {
                // Taller than a page: it starts here and its lines go on over the next pages.
                const double end = placeLongText(*o, oy);
                bandTop = end - (o->top + o->height) + shift;
                bottom = std::max(end, bandTop + b.height - shift);
                continue;
            }
            if (o->kind != ObjectKind::DataTable && oy + o->height > limit() + 1e-6 &&
                oy > contentTop_ + 1e-6) {
                newPage();
                shift = o->top;
                bandTop = y_;
                oy = y_;
                bottom = bandTop + b.height - shift;
            }
            if (o->kind == ObjectKind::DataTable) {
                const double end = placeTable(*o, oy);
                // What stands below the table in the band follows the table's end.
                bandTop = end - (o->top + o->height) + shift;
                bottom = std::max(bottom, end);
                bottom = std::max(bottom, bandTop + b.height - shift);
                continue;
            }
            placeObject(*o, oy);
            bottom = std::max(bottom, oy + o->height);
        }
        y_ = std::max(bottom, bandTop + b.height - shift);
    }

    // A text in pieces of whole lines, each piece as much as the rest of its page holds.
    // Returns where the last piece ends.
    double placeLongText(const ReportObject &o, double y) {
        const auto expanded = expand(o);
        if (!expanded) return y + o.height;
        QStringList words = expanded->split(u' ');
        double end = y;
        while (!words.isEmpty()) {
            const double room = limit() - y;
            // The most words whose lines fit the room (at least one, so that it always ends).
            qsizetype lo = 1, hi = words.size();
            while (lo < hi) {
                const qsizetype mid = (lo + hi + 1) / 2;
                if (textHeight(o.font, o.width, words.mid(0, mid).join(u' ')) <= room + 1e-6)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            const QString piece = words.mid(0, lo).join(u' ');
            const double h = textHeight(o.font, o.width, piece);
            if (h > room + 1e-6 && y > contentTop_ + 1e-6) { // not even one word fits here
                newPage();
                y = y_;
                continue;
            }
            Primitive p;
            p.kind = Primitive::Kind::Text;
            p.object = o.name;
            p.rect = QRectF(origin() + QPointF(o.left, y), QSizeF(o.width, h));
            p.text = piece;
            p.font = o.font;
            p.align = o.align;
            p.color = o.color;
            p.penWidth = o.frame ? 0.2 : 0;
            out_.pages.last().primitives << p;
            end = y + h;
            words = words.mid(lo);
            if (!words.isEmpty()) {
                newPage();
                y = y_;
            }
        }
        return end;
    }

    // The band with each stretching text grown to hold its text (as it will read once its
    // expressions are filled in), and whatever stands below a grown text moved down by as much.
    Band stretchedBand(const Band &b) {
        Band out = b;
        const qsizetype n = b.objects.size();
        QList<double> grow(n, 0.0);
        bool any = false;
        for (qsizetype i = 0; i < n; ++i) {
            const ReportObject &o = b.objects[i];
            if (o.kind != ObjectKind::Text || !o.stretch) continue;
            const qsizetype errorsBefore = errors_.size();
            auto text = expand(o);
            errors_.resize(errorsBefore); // reported when the object itself is placed
            if (!text) continue;
            text->replace(kPageMark, QStringLiteral("000"))
                .replace(kPagesMark, QStringLiteral("000"));
            const double need = textHeight(o.font, o.width, *text);
            if (need > o.height + 1e-6) grow[i] = need - o.height, any = true;
        }
        if (!any) return out;
        for (qsizetype j = 0; j < n; ++j) {
            double shift = 0;
            for (qsizetype i = 0; i < n; ++i)
                if (i != j && grow[i] > 0 &&
                    b.objects[j].top >= b.objects[i].top + b.objects[i].height - 1e-6)
                    shift += grow[i];
            out.objects[j].top += shift;
            out.objects[j].height += grow[j];
        }
        // The band grows by as much as its lowest part moved down.
        double growth = 0;
        for (qsizetype j = 0; j < n; ++j)
            growth = std::max(growth, out.objects[j].top + out.objects[j].height -
                                          (b.objects[j].top + b.objects[j].height));
        out.height += growth;
        return out;
    }

    // Objects of a header or footer band at a fixed place, never moved.
    void placeObjects(const Band &b, double top) {
        const bool repeated = b.kind == BandKind::PageHeader || b.kind == BandKind::PageFooter;
        for (const ReportObject &o : b.objects) {
            if (o.kind == ObjectKind::DataTable) continue;
            const qsizetype before = out_.pages.last().primitives.size();
            placeObject(insidePage(o), top + o.top);
            auto &placed = out_.pages.last().primitives;
            for (qsizetype i = before; i < placed.size(); ++i)
                placed[i].repeated = repeated;
        }
    }

    // The object moved left, and narrowed when it is wider, so that it stays inside the
    // printable width: a template designed for landscape paper prints on portrait paper
    // without running off its edge. A centred or right-aligned text keeps its alignment
    // within the narrower box.
    ReportObject insidePage(ReportObject o) const {
        const double width = page_->printableWidth();
        if (o.width > width) o.width = width;
        if (o.left + o.width > width) o.left = width - o.width;
        if (o.left < 0) o.left = 0;
        return o;
    }

    QPointF origin() const { return {page_->leftMargin, page_->topMargin}; }

    void placeObject(const ReportObject &o, double y) {
        Primitive p;
        p.object = o.name;
        p.rect = QRectF(origin() + QPointF(o.left, y), QSizeF(o.width, o.height));
        switch (o.kind) {
        case ObjectKind::Text: {
            const auto text = expand(o, &p.value);
            if (!text) return;
            p.kind = Primitive::Kind::Text;
            p.text = *text;
            p.font = o.font;
            p.align = o.align;
            p.color = o.color;
            p.penWidth = o.frame ? 0.2 : 0;
            break;
        }
        case ObjectKind::Line:
        case ObjectKind::Rectangle:
            p.kind =
                o.kind == ObjectKind::Line ? Primitive::Kind::Line : Primitive::Kind::Rectangle;
            p.color = o.color;
            p.fill = o.fill;
            p.penWidth = o.penWidth;
            break;
        case ObjectKind::Picture:
            p.kind = Primitive::Kind::Picture;
            p.image = o.picture;
            break;
        case ObjectKind::Chart: {
            p.kind = Primitive::Kind::Chart;
            if (!chartData(o, &p.chart)) return;
            const QSizeF size(o.width * kChartUnitsPerMm, o.height * kChartUnitsPerMm);
            if (opt_.chartPainter) {
                p.picture = opt_.chartPainter(p.chart, size);
            } else {
                QPainter painter(&p.picture);
                painter.setPen(Qt::gray);
                painter.drawRect(QRectF(QPointF(0, 0), size));
            }
            break;
        }
        case ObjectKind::DataTable:
            return;
        }
        out_.pages.last().primitives << p;
    }

    bool chartData(const ReportObject &o, ChartData *c) {
        c->arrangement = o.arrangement;
        c->background = o.fill;
        c->frame = o.frame;
        for (const ChartSeriesDef &s : o.series) {
            ChartSeriesData d;
            // A title may name the series by an expression (the report command's variables).
            const auto title = expandText(o.name, s.title, QString());
            if (!title) return false;
            d.title = *title;
            d.color = s.color;
            d.valueMarks = s.valueMarks;
            d.gradient = s.gradient;
            try {
                const Dataset *set = datasetOrFail(s.dataset);
                const int xi = fieldOrFail(set, s.dataset, s.xField);
                const int yi = fieldOrFail(set, s.dataset, s.yField);
                d.x.reserve(set->rowCount());
                d.y.reserve(set->rowCount());
                for (int r = 0; r < set->rowCount(); ++r) {
                    const QVariant xv = set->value(r, xi);
                    if (xv.isNull()) continue;
                    const auto x = toNumber(xv, locale_);
                    if (!x)
                        throw Failure{QStringLiteral("поле «%1» в строке %2 не дата: «%3»")
                                          .arg(s.xField)
                                          .arg(r + 1)
                                          .arg(xv.toString())};
                    d.x << *x;
                    d.y << toNumber(set->value(r, yi), locale_).value_or(0);
                }
            } catch (const Failure &f) {
                error(
                    o.name,
                    QStringLiteral("Ряд «%1» диаграммы не построен: %2.").arg(s.title, f.message));
                return false;
            }
            c->series << d;
        }
        return true;
    }

    struct TableColumn {
        int field;
        double width; // 0: from the content
        bool wrap;
    };

    // The columns of a table object, widths still as the template gives them.
    std::optional<QList<TableColumn>> tableColumns(const ReportObject &o, const Dataset *d) {
        QList<TableColumn> cols;
        if (o.columns.isEmpty()) {
            const QStringList names = d->fieldNames();
            for (int i = 0; i < names.size(); ++i)
                if (!d->caption(i).isEmpty())
                    cols << TableColumn{
                        i, cols.size() < o.repeatColumns ? o.firstColumnWidth : o.columnWidth,
                        false};
            return cols;
        }
        for (const TableColumnDef &c : o.columns) {
            const int i = d->fieldIndex(c.field);
            if (i < 0) {
                error(o.name,
                      QStringLiteral("В наборе «%1» нет поля «%2».").arg(o.dataset, c.field));
                return std::nullopt;
            }
            cols << TableColumn{i, c.width, c.wrap};
        }
        return cols;
    }

    // Widths from the content where the template asks for it (the caption on at most two
    // lines, the widest value, within the bounds), and any column widened that is too narrow
    // for one of its numbers: a number is never cut.
    void fitColumns(QList<TableColumn> &cols, const ReportObject &o, const Dataset *d) {
        Font bold = o.font;
        bold.bold = true;
        const int rows = d->rowCount();
        for (TableColumn &c : cols) {
            // Digits are equally wide in a report's fonts: among numbers the longest texts are
            // the widest, so only they are measured. Texts are measured once each.
            double numbers = 0, texts = 0;
            qsizetype longest = 0;
            QSet<QString> seen;
            QStringList longNumbers;
            for (int r = 0; r < rows; ++r) {
                const QVariant v = d->value(r, c.field);
                const QString t = displayText(v, locale_);
                if (isNumber(v)) {
                    if (t.size() > longest) longest = t.size(), longNumbers.clear();
                    if (t.size() == longest && longNumbers.size() < 8) longNumbers << t;
                } else if (c.width == 0 && !c.wrap && !seen.contains(t)) {
                    seen.insert(t);
                    texts = std::max(texts, boxWidth(o.font, t));
                }
            }
            for (const QString &t : longNumbers)
                numbers = std::max(numbers, boxWidth(o.font, t));
            if (c.width == 0) {
                const double caption =
                    captionWidth(bold, d->caption(c.field), kAutoColumnMin, kAutoColumnMax);
                c.width =
                    std::clamp(std::max({caption, texts, numbers}), kAutoColumnMin, kAutoColumnMax);
            }
            c.width = std::max(c.width, numbers);
        }
    }

    // The height of a table row: one line, or as many as its wrapping cells need.
    double rowHeightOf(const ReportObject &o, const QList<TableColumn> &cols, const Dataset *d,
                       int row) {
        double h = o.rowHeight;
        for (const TableColumn &c : cols) {
            const bool caption = row == 0;
            if (!caption && !c.wrap) continue;
            Font f = o.font;
            f.bold = caption;
            const QString t =
                caption ? d->caption(c.field) : displayText(d->value(row - 1, c.field), locale_);
            h = std::max(h, textHeight(f, c.width, t) + 1.0);
        }
        return h;
    }

    // The table's caption row and rows from `top` on, continued on new pages downwards and, when
    // it is wider than the page, on further pages to the right with the repeated columns on
    // each. Returns where it ends on the last page.
    double placeTable(const ReportObject &o, double top) {
        const Dataset *d = data_.dataset(o.dataset);
        if (!d) {
            error(o.name,
                  QStringLiteral("Таблица ссылается на набор «%1», которого нет.").arg(o.dataset));
            return top + o.height;
        }
        auto found = tableColumns(o, d);
        if (!found) return top + o.height;
        QList<TableColumn> cols = *found;
        fitColumns(cols, o, d);
        const double width = page_->printableWidth() - o.left;
        // A column wider than the page (a long caption in a template's narrow page) is narrowed
        // to the page; its texts then end in "…" or wrap.
        for (TableColumn &c : cols)
            c.width = std::min(c.width, width);
        const int fixed = std::min<int>(o.repeatColumns, cols.size());
        double fixedWidth = 0;
        for (int i = 0; i < fixed; ++i)
            fixedWidth += cols[i].width;
        // Groups of the other columns, each as many as fit beside the repeated ones.
        QList<QList<int>> groups;
        QList<int> group;
        double used = fixedWidth;
        for (int i = fixed; i < cols.size(); ++i) {
            if (!group.isEmpty() && used + cols[i].width > width + 1e-6) {
                groups << group;
                group.clear();
                used = fixedWidth;
            }
            group << i;
            used += cols[i].width;
        }
        if (!group.isEmpty() || groups.isEmpty()) groups << group;

        bool wraps = false;
        for (const TableColumn &c : cols)
            wraps = wraps || c.wrap;
        const int rows = d->rowCount();
        auto heightOf = [&](int row) {
            return row == 0 || wraps ? rowHeightOf(o, cols, d, row) : o.rowHeight;
        };
        const double captionHeight = heightOf(0);
        int row = 0;
        double y = top;
        bool first = true;
        do {
            const double next = row < rows ? heightOf(row + 1) : 0;
            if (y + captionHeight + next > limit() + 1e-6 && (y > contentTop_ + 1e-6 || !first)) {
                newPage();
                y = y_;
            }
            first = false;
            // The rows that fit under the caption row, at least one.
            QList<double> heights;
            double bottom = y + captionHeight;
            while (row + heights.size() < rows) {
                const double h = heightOf(row + int(heights.size()) + 1);
                if (!heights.isEmpty() && bottom + h > limit() + 1e-6) break;
                heights << h;
                bottom += h;
            }
            const int count = int(heights.size());
            for (int g = 0; g < groups.size(); ++g) {
                if (g > 0) newPage(); // the same rows, further to the right
                QList<int> shown;
                for (int i = 0; i < fixed; ++i)
                    shown << i;
                shown << groups[g];
                double x = o.left;
                for (int c : shown) {
                    const TableColumn &col = cols[c];
                    const QString caption = d->caption(col.field);
                    tableCell(o, QRectF(x, y, col.width, captionHeight), caption, caption, 0, c,
                              true);
                    double cy = y + captionHeight;
                    for (int r = 0; r < count; ++r) {
                        const QVariant v = d->value(row + r, col.field);
                        const QString t = displayText(v, locale_);
                        const QRectF box(x, cy, col.width, heights[r]);
                        cy += heights[r];
                        QVariant typedValue = typed(d->typedValue(row + r, col.field), QString());
                        tableCell(o, box, col.wrap ? t : fitted(o.font, col.width, t), typedValue,
                                  row + r + 1, c, col.wrap);
                    }
                    x += col.width;
                }
            }
            row += count;
            y = bottom;
            if (row < rows) {
                newPage();
                y = y_;
            }
        } while (row < rows);
        y_ = y;
        return y;
    }

    static bool isNumber(const QVariant &v) {
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Double:
            return true;
        default:
            return false;
        }
    }

    // A cell of a table: the caption row (0) bold on grey, centred and wrapping; numbers at the
    // right; texts at the left, wrapping where their column wraps.
    void tableCell(const ReportObject &o, const QRectF &mm, const QString &text,
                   const QVariant &value, int row, int col, bool wrap) {
        Primitive p;
        p.kind = Primitive::Kind::Text;
        p.object = o.name;
        p.rect = mm.translated(origin());
        p.text = text;
        p.value = value;
        p.font = o.font;
        p.font.bold = row == 0;
        p.align = row == 0 ? HAlign::Center : (isNumber(value) ? HAlign::Right : HAlign::Left);
        p.wrap = wrap;
        p.penWidth = o.frame ? 0.1 : 0;
        p.fill = row == 0 ? QColor(230, 230, 230) : QColor();
        p.tableRow = row;
        p.tableColumn = col;
        out_.pages.last().primitives << p;
    }

    void finishPageNumbers() {
        const QString total = QString::number(out_.pages.size());
        for (int i = 0; i < out_.pages.size(); ++i) {
            const QString number = QString::number(i + 1);
            for (Primitive &p : out_.pages[i].primitives) {
                if (p.kind != Primitive::Kind::Text) continue;
                if (!p.text.contains(kPageMark) && !p.text.contains(kPagesMark)) continue;
                p.text.replace(kPageMark, number);
                p.text.replace(kPagesMark, total);
            }
        }
    }

    const Report &report_;
    const DataRegistry &data_;
    const PrepareOptions &opt_;
    QLocale locale_;
    QDateTime printed_;
    PreparedReport out_;
    QList<ErrorDetails> errors_;
    QHash<QString, int> rows_; // current row of each dataset a data band walks
    const Page *page_ = nullptr;
    QList<const Band *> columnHeaders_;
    bool open_ = false;
    double y_ = 0, contentTop_ = 0, footerHeight_ = 0;
};

} // namespace

QString displayText(const QVariant &value, const QLocale &locale) {
    if (value.isNull() || !value.isValid()) return QString();
    switch (value.typeId()) {
    case QMetaType::Double:
        return kp::floatToStr(value.toDouble(), locale);
    case QMetaType::Int:
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    default:
        return value.toString();
    }
}

QString Preparation::messages() const {
    QStringList lines;
    for (const ErrorDetails &e : errors)
        lines << e.text();
    for (const ErrorDetails &w : warnings)
        lines << w.text();
    return lines.join(u'\n');
}

Preparation prepareReport(const Report &report, const DataRegistry &data,
                          const PrepareOptions &options) {
    return Preparer(report, data, options).run();
}

} // namespace kp::report
