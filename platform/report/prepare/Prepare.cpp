#include "Prepare.h"

#include "platform/core/DateTime.h"
#include "platform/core/Formats.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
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

// The height a text needs at the width of its box, as the renderer lays it out (word wrap,
// 0.8 mm inside each side), measured at 1,200 dpi whatever the screen.
double textHeight(const Font &f, double widthMm, const QString &text) {
    static const QImage device = [] {
        QImage i(1, 1, QImage::Format_RGB32);
        i.setDotsPerMeterX(47244);
        i.setDotsPerMeterY(47244);
        return i;
    }();
    const double dotsPerMm = 1200 / 25.4;
    QFont font(f.family);
    font.setBold(f.bold);
    font.setItalic(f.italic);
    font.setPointSizeF(f.pointSize);
    const QFontMetricsF fm(font, &device);
    const double width = std::max(1.0, (widthMm - 1.6) * dotsPerMm);
    const QRectF r = fm.boundingRect(QRectF(0, 0, width, 1e9), Qt::TextWordWrap, text);
    return r.height() / dotsPerMm;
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
        p.report.title = QStringLiteral("Отчет");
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

    QString evaluate(const QString &expr, const QString &fmt) {
        const QString e = expr.trimmed();
        if (e == u"Page#") return QString(kPageMark);
        if (e == u"TotalPages#") return QString(kPagesMark);
        if (e == u"Date") return locale_.toString(printed_.date(), kp::shortDateFormat(locale_));
        if (e == u"Time") return locale_.toString(printed_.time(), kp::longTimeFormat(locale_));
        static const QRegularExpression agg(
            QStringLiteral("^(SUM|COUNT|MIN|MAX|AVG)\\s*\\((.*)\\)$"));
        const auto m = agg.match(e);
        if (m.hasMatch()) return format(aggregate(m.captured(1), m.captured(2)), fmt);
        QString set, field;
        if (splitRef(e, &set, &field)) {
            if (set.compare(QStringLiteral("Variables"), Qt::CaseInsensitive) == 0) {
                if (!data_.hasVariable(field))
                    throw Failure{QStringLiteral("нет переменной «%1»").arg(field)};
                return data_.variable(field);
            }
            const Dataset *d = datasetOrFail(set);
            const int column = fieldOrFail(d, set, field);
            const int row = currentRow(set);
            if (row < 0 || row >= d->rowCount()) return QString();
            return format(d->value(row, column), fmt);
        }
        throw Failure{QStringLiteral("выражение не понято")};
    }

    // Replaces each [expression] of the text by its value; [[ stands for a bracket.
    std::optional<QString> expand(const ReportObject &o) {
        QString out;
        const QString &t = o.text;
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
                error(o.name,
                      QStringLiteral("В тексте объекта нет закрывающей скобки ] после «%1».")
                          .arg(t.mid(i, 40)));
                return std::nullopt;
            }
            const QString expr = t.mid(i + 1, j - i - 1);
            try {
                out += evaluate(expr, o.format);
            } catch (const Failure &f) {
                error(o.name,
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
        const Band stretched = stretchedBand(source);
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
        for (const ReportObject &o : b.objects)
            if (o.kind != ObjectKind::DataTable) placeObject(o, top + o.top);
    }

    QPointF origin() const { return {page_->leftMargin, page_->topMargin}; }

    void placeObject(const ReportObject &o, double y) {
        Primitive p;
        p.object = o.name;
        p.rect = QRectF(origin() + QPointF(o.left, y), QSizeF(o.width, o.height));
        switch (o.kind) {
        case ObjectKind::Text: {
            const auto text = expand(o);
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
            d.title = s.title;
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
        struct Col {
            int field;
            double width;
        };
        QList<Col> cols;
        if (o.columns.isEmpty()) {
            const QStringList names = d->fieldNames();
            for (int i = 0; i < names.size(); ++i)
                if (!d->caption(i).isEmpty())
                    cols << Col{i,
                                cols.size() < o.repeatColumns ? o.firstColumnWidth : o.columnWidth};
        } else {
            for (const TableColumnDef &c : o.columns) {
                const int i = d->fieldIndex(c.field);
                if (i < 0) {
                    error(o.name,
                          QStringLiteral("В наборе «%1» нет поля «%2».").arg(o.dataset, c.field));
                    return top + o.height;
                }
                cols << Col{i, c.width};
            }
        }
        const int fixed = std::min<int>(o.repeatColumns, cols.size());
        double fixedWidth = 0;
        for (int i = 0; i < fixed; ++i)
            fixedWidth += cols[i].width;
        const double width = page_->printableWidth() - o.left;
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

        const double rh = o.rowHeight;
        const int rows = d->rowCount();
        int row = 0;
        double y = top;
        bool first = true;
        do {
            if (y + 2 * rh > limit() + 1e-6 && (y > contentTop_ + 1e-6 || !first)) {
                newPage();
                y = y_;
            }
            first = false;
            const int fit = std::max(1, int(std::floor((limit() - y - rh) / rh + 1e-6)));
            const int count = std::min(fit, rows - row);
            for (int g = 0; g < groups.size(); ++g) {
                if (g > 0) newPage(); // the same rows, further to the right
                QList<int> shown;
                for (int i = 0; i < fixed; ++i)
                    shown << i;
                shown << groups[g];
                double x = o.left;
                for (int c : shown) {
                    const Col &col = cols[c];
                    tableCell(o, QRectF(x, y, col.width, rh), d->caption(col.field), 0, c, true);
                    for (int r = 0; r < count; ++r) {
                        const QVariant v = d->value(row + r, col.field);
                        tableCell(o, QRectF(x, y + rh * (r + 1), col.width, rh),
                                  displayText(v, locale_), row + r + 1, c, isNumber(v));
                    }
                    x += col.width;
                }
            }
            row += count;
            y += rh * (count + 1);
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

    void tableCell(const ReportObject &o, const QRectF &mm, const QString &text, int row, int col,
                   bool right) {
        Primitive p;
        p.kind = Primitive::Kind::Text;
        p.object = o.name;
        p.rect = mm.translated(origin());
        p.text = text;
        p.font = o.font;
        p.font.bold = row == 0;
        p.align = row == 0 ? HAlign::Center : (right ? HAlign::Right : HAlign::Left);
        p.wrap = false;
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
