/*
 * Reads and writes report templates as XML. A Reader walks the document with a QXmlStreamReader,
 * one element at a time, and builds a Report of datasets, preview settings, script and pages, with
 * bands and objects inside each page. At the first problem it throws a ReportError carrying the
 * file, line, column and the name of the object being read. writeTemplate emits the element and
 * attribute names the reader accepts, using the same name tables. loadTemplate loads the whole
 * file into a buffer before parsing and treats a missing file as an empty report. saveTemplate
 * serialises into memory first and passes the bytes to AtomicFile::write.
 */
#include "TemplateFile.h"

#include "platform/core/AtomicFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>

namespace kp::report {

namespace {

// Pairs an enum value with its name in the file. The tables below serve both directions: reading
// maps name to value, writing maps value to name. Renaming an entry changes both, so files
// carrying the old name no longer read.
template <typename E> struct Names {
    E value;
    const char *name;
};

// The order of entries only affects the listing of accepted names in error messages.
constexpr Names<BandKind> kBandKinds[] = {
    {BandKind::ReportTitle, "reportTitle"},   {BandKind::PageHeader, "pageHeader"},
    {BandKind::ColumnHeader, "columnHeader"}, {BandKind::MasterData, "masterData"},
    {BandKind::PageFooter, "pageFooter"},     {BandKind::ReportSummary, "reportSummary"},
};
constexpr Names<HAlign> kAligns[] = {
    {HAlign::Left, "left"}, {HAlign::Center, "center"}, {HAlign::Right, "right"}};
constexpr Names<ChartArrangement> kArrangements[] = {{ChartArrangement::SideBySide, "sideBySide"},
                                                     {ChartArrangement::Stacked, "stacked"}};
// The values are bit flags. Attrs::commands ORs together the bits of the words it finds, and
// commandList writes the name of each set bit, in table order.
constexpr Names<PreviewCommand> kCommands[] = {
    {CmdPrint, "print"},     {CmdOpen, "open"},           {CmdSave, "save"},
    {CmdExport, "export"},   {CmdZoom, "zoom"},           {CmdFind, "find"},
    {CmdOutline, "outline"}, {CmdPageSetup, "pageSetup"}, {CmdTools, "tools"},
    {CmdEdit, "edit"},       {CmdNavigator, "navigator"}, {CmdQuickExport, "quickExport"},
};

// Linear search over the table. A value missing from the table yields an empty string, which
// choice() would reject on reading because it matches no name.
template <typename E, size_t N> QString nameOf(const Names<E> (&table)[N], E v) {
    for (const auto &n : table)
        if (n.value == v) return QString::fromLatin1(n.name);
    return {};
}

// Joins every name for error messages about accepted values; kAligns gives "left, center, right".
template <typename E, size_t N> QString alternatives(const Names<E> (&table)[N]) {
    QStringList all;
    for (const auto &n : table)
        all << QString::fromLatin1(n.name);
    return all.join(QStringLiteral(", "));
}

// Text content as written: a carriage return would read back as a plain line feed (XML folds
// line ends), so it goes out as a character reference.
void writeText(QXmlStreamWriter &w, const QString &text) {
    // "a\rb" splits into "a" and "b" and is written as a, &#13;, b. A lone "\r" gives two empty
    // parts, so only the reference is written. Empty text writes nothing.
    const QStringList parts = text.split(u'\r');
    for (int i = 0; i < parts.size(); ++i) {
        if (i > 0) w.writeEntityReference(QStringLiteral("#13"));
        if (!parts[i].isEmpty()) w.writeCharacters(parts[i]);
    }
}

// Uses the shortest digits that read back as the same double, so 0.1 is written as "0.1" rather
// than as a long expansion.
QString number(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }
QString boolean(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
// An invalid colour is written as "none", which Attrs::color reads back as an invalid QColor.
// Valid colours are written as #rrggbb, without alpha.
QString colour(const QColor &c) {
    return c.isValid() ? c.name(QColor::HexRgb) : QStringLiteral("none");
}

// Parses one template from a device. It keeps the file name and the current object's name so that
// every failure can say where it happened.
class Reader {
public:
    Reader(QIODevice &device, const QString &file) : x_(&device), file_(file) {}

    // The root must be "report" with a format equal to kTemplateFormat. Its children may come in
    // any order and may repeat: datasets and pages are appended, while a later preview or script
    // overwrites an earlier one.
    Report read() {
        // readNextStartElement returns false on an empty or broken document. failXml reports the
        // stream's error if it has one, otherwise the given message.
        if (!x_.readNextStartElement()) failXml(QStringLiteral("ожидался элемент «report»"));
        if (x_.name() != u"report") fail(QStringLiteral("ожидался элемент «report»"));
        Report r;
        // Empties the lists, so a template without datasets or pages reads as empty lists,
        // whatever a default Report holds.
        r.datasets.clear();
        r.pages.clear();
        {
            Attrs a(*this);
            const QString format = a.required(QStringLiteral("format"));
            bool ok = false;
            // The format must parse as an integer and match exactly; any other number fails before
            // the rest of the file is looked at.
            const int f = format.toInt(&ok);
            if (!ok || f != kTemplateFormat)
                fail(QStringLiteral("формат шаблона «%1» не поддерживается, ожидался %2")
                         .arg(format)
                         .arg(kTemplateFormat));
            // Absent attributes keep the values of a default Report.
            r.version = a.text(QStringLiteral("version"), r.version);
            r.scriptLanguage = a.text(QStringLiteral("scriptLanguage"), r.scriptLanguage);
            r.printer = a.text(QStringLiteral("printer"), r.printer);
            a.finish();
        }
        // Each call moves into the next child. It returns false at </report> or on a stream error,
        // which the hasError check after the loop tells apart.
        while (x_.readNextStartElement()) {
            const auto n = x_.name();
            if (n == u"datasets") {
                expectNoAttributes();
                while (x_.readNextStartElement()) {
                    // Each dataset element must be empty and must carry a name. Duplicate names
                    // are kept as listed.
                    if (x_.name() != u"dataset") unexpected(QStringLiteral("«dataset»"));
                    Attrs a(*this);
                    r.datasets << a.required(QStringLiteral("name"));
                    a.finish();
                    endEmpty();
                }
            } else if (n == u"preview") {
                Attrs a(*this);
                // The range first: converting a number past int's range is undefined.
                const double zoom = a.num(QStringLiteral("zoom"), 100);
                if (!(zoom >= 10 && zoom <= 1000))
                    fail(QStringLiteral("масштаб должен быть от 10 до 1000 процентов"));
                // The range check above runs first; for example 150.7 passes and is truncated to
                // 150.
                r.preview.zoomPercent = int(zoom);
                r.preview.modal = a.flag(QStringLiteral("modal"), true);
                r.preview.maximized = a.flag(QStringLiteral("maximized"), true);
                // With no attribute, every command is on. An empty attribute splits into no words
                // and gives an empty set.
                r.preview.commands = a.commands(QStringLiteral("commands"));
                a.finish();
                endEmpty();
            } else if (n == u"script") {
                expectNoAttributes();
                // readText fails on a child element. The text keeps each &#13; as a carriage
                // return.
                r.script = readText();
            } else if (n == u"page") {
                r.pages << readPage();
            } else {
                unexpected(QStringLiteral("«datasets», «preview», «script» или «page»"));
            }
        }
        // The loop has ended either at </report> or on an error. Only the error case must be
        // reported.
        if (x_.hasError()) failXml({});
        // Nothing but comments may follow the root element.
        while (!x_.atEnd()) {
            x_.readNext();
            if (x_.isStartElement())
                fail(QStringLiteral("после элемента «report» ничего не ожидалось"));
        }
        if (x_.hasError()) failXml({});
        return r;
    }

    // Throws ReportError with the reader's current line and column and the object being read. The
    // object name is empty outside readObject.
    [[noreturn]] void fail(const QString &what) {
        ErrorDetails d;
        d.message = QStringLiteral("Шаблон отчета не прочитан: %1.").arg(what);
        d.file = file_;
        d.line = int(x_.lineNumber());
        d.column = int(x_.columnNumber());
        d.object = object_;
        throw ReportError(d);
    }

private:
    // Attributes of the current element, each read at most once; any left over is an error.
    class Attrs {
    public:
        // Copies the attributes at construction, so an Attrs must be made while the reader stands
        // on the element's start, before any child or text is read.
        explicit Attrs(Reader &r) : r_(r), attrs_(r.x_.attributes()) {}
        bool has(const QString &n) const { return attrs_.hasAttribute(n); }
        // Marks the name used even when it is absent, so finish() only ever complains about
        // attributes actually present.
        QString text(const QString &n, const QString &def = QString()) {
            used_.insert(n);
            return attrs_.hasAttribute(n) ? attrs_.value(n).toString() : def;
        }
        QString required(const QString &n) {
            if (!has(n)) r_.fail(QStringLiteral("нет атрибута «%1»").arg(n));
            return text(n);
        }
        double num(const QString &n, double def) {
            // An absent attribute returns the default unchecked. A present one must be a finite
            // number in C-locale form: "1.5" passes, while "1,5", "inf" and "nan" fail.
            if (!has(n)) return (void)used_.insert(n), def;
            const QString s = text(n);
            bool ok = false;
            const double v = QLocale::c().toDouble(s, &ok);
            if (!ok || !std::isfinite(v))
                r_.fail(QStringLiteral("в атрибуте «%1» ожидалось число, а стоит «%2»").arg(n, s));
            return v;
        }
        // The default also passes through the range check. For example 210 passes, while -1 and
        // 10001 fail whether they come from the file or from the default.
        double length(const QString &n, double def) {
            const double v = num(n, def);
            if (v < 0 || v > 10000)
                r_.fail(QStringLiteral("в атрибуте «%1» ожидалась длина от 0 до 10000 мм").arg(n));
            return v;
        }
        bool flag(const QString &n, bool def) {
            if (!has(n)) return (void)used_.insert(n), def;
            const QString s = text(n);
            // Only lowercase "true" or "false" is accepted; "1" and "True" fail.
            if (s == u"true") return true;
            if (s == u"false") return false;
            r_.fail(
                QStringLiteral("в атрибуте «%1» ожидалось true или false, а стоит «%2»").arg(n, s));
        }
        QColor color(const QString &n, const QColor &def) {
            if (!has(n)) return (void)used_.insert(n), def;
            const QString s = text(n);
            if (s == u"none") return QColor();
            const QColor c = QColor::fromString(s);
            // QColor::fromString also accepts names and other forms, so the extra tests keep only
            // '#' plus six hex digits. "red", "#fff" and "#80ff0000" are rejected; "none" means no
            // colour.
            if (!c.isValid() || !s.startsWith(u'#') || s.size() != 7)
                r_.fail(
                    QStringLiteral("в атрибуте «%1» ожидался цвет #rrggbb или none, а стоит «%2»")
                        .arg(n, s));
            return c;
        }
        template <typename E, size_t N>
        E choice(const QString &n, const Names<E> (&table)[N], E def) {
            if (!has(n)) return (void)used_.insert(n), def;
            const QString s = text(n);
            for (const auto &e : table)
                if (s == QLatin1String(e.name)) return e.value;
            r_.fail(QStringLiteral("в атрибуте «%1» ожидалось одно из: %2; а стоит «%3»")
                        .arg(n, alternatives(table), s));
        }
        // Reads space-separated words. A repeated word just sets its bit again, and an unknown
        // word fails with the list of known ones.
        unsigned commands(const QString &n) {
            if (!has(n)) return (void)used_.insert(n), unsigned(CmdAll);
            unsigned set = 0;
            for (const QString &word : text(n).split(u' ', Qt::SkipEmptyParts)) {
                bool found = false;
                for (const auto &c : kCommands)
                    if (word == QLatin1String(c.name)) set |= c.value, found = true;
                if (!found)
                    r_.fail(QStringLiteral("неизвестная команда просмотра «%1»; известны: %2")
                                .arg(word, alternatives(kCommands)));
            }
            return set;
        }
        // Any attribute present but never asked for through this Attrs is an error. Each element's
        // reader must therefore query every attribute it accepts before calling finish. The
        // message takes the element name from the reader's current token, so finish must run while
        // the reader is still on the start element.
        void finish() {
            for (const QXmlStreamAttribute &a : attrs_)
                if (!used_.contains(a.name().toString()))
                    r_.fail(QStringLiteral("неизвестный атрибут «%1» у элемента «%2»")
                                .arg(a.name().toString(), r_.x_.name().toString()));
        }

    private:
        Reader &r_;
        QXmlStreamAttributes attrs_;
        QSet<QString> used_;
    };

    // A stream that ends too early gets a truncated-file message; other XML errors quote the
    // stream's own text. With no stream error, the fallback message is used.
    [[noreturn]] void failXml(const QString &fallback) {
        if (x_.hasError() && x_.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            fail(QStringLiteral("файл не является правильным XML (%1)").arg(x_.errorString()));
        if (x_.hasError()) fail(QStringLiteral("файл оборван, не хватает закрывающих элементов"));
        fail(fallback);
    }

    // When the stream has already failed, the XML error is reported instead of the element name.
    [[noreturn]] void unexpected(const QString &expected) {
        if (x_.hasError()) failXml({});
        fail(QStringLiteral("элемент «%1» здесь не ожидался; ожидался %2")
                 .arg(x_.name().toString(), expected));
    }

    // Queries nothing, so finish() fails on the first attribute present.
    void expectNoAttributes() { Attrs(*this).finish(); }

    // The current element must end without children.
    void endEmpty() {
        // Returns at the element's end, and fails on any child element.
        if (x_.readNextStartElement()) unexpected(QStringLiteral("конец элемента"));
        if (x_.hasError()) failXml({});
    }

    QString readText() {
        // A child element inside the text sets a stream error, which failXml turns into the
        // message.
        const QString s = x_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (x_.hasError()) failXml({});
        return s;
    }

    // Paper size defaults come from Page. Each margin defaults to 10 mm.
    Page readPage() {
        Page p;
        {
            Attrs a(*this);
            p.name = a.text(QStringLiteral("name"));
            p.paperWidth = a.length(QStringLiteral("paperWidth"), p.paperWidth);
            p.paperHeight = a.length(QStringLiteral("paperHeight"), p.paperHeight);
            // Only an exact "landscape" sets landscape. The check below rejects every value that
            // is neither word, and an absent attribute means portrait.
            p.landscape =
                a.text(QStringLiteral("orientation"), QStringLiteral("portrait")) == u"landscape";
            p.leftMargin = a.length(QStringLiteral("leftMargin"), 10);
            p.topMargin = a.length(QStringLiteral("topMargin"), 10);
            p.rightMargin = a.length(QStringLiteral("rightMargin"), 10);
            p.bottomMargin = a.length(QStringLiteral("bottomMargin"), 10);
            p.onlyWithRowsOf = a.text(QStringLiteral("onlyWithRowsOf"));
            if (a.has(QStringLiteral("orientation")) && !p.landscape &&
                a.text(QStringLiteral("orientation")) != u"portrait")
                fail(QStringLiteral("в атрибуте «orientation» ожидалось portrait или landscape"));
            a.finish();
            // Runs after finish(), so unknown attributes are reported before margins that leave no
            // printable area.
            if (p.printableWidth() <= 0 || p.printableHeight() <= 0)
                fail(QStringLiteral("поля страницы «%1» больше самой страницы").arg(p.name));
        }
        // A page holds only bands; any other child fails.
        while (x_.readNextStartElement()) {
            if (x_.name() != u"band") unexpected(QStringLiteral("«band»"));
            p.bands << readBand();
        }
        if (x_.hasError()) failXml({});
        return p;
    }

    Band readBand() {
        Band b;
        {
            Attrs a(*this);
            // choice still validates the value and marks it used, but the next line makes "kind"
            // required, so the MasterData default is never taken.
            b.kind = a.choice(QStringLiteral("kind"), kBandKinds, BandKind::MasterData);
            if (!a.has(QStringLiteral("kind"))) fail(QStringLiteral("нет атрибута «kind»"));
            b.name = a.text(QStringLiteral("name"));
            b.height = a.length(QStringLiteral("height"), b.height);
            b.dataset = a.text(QStringLiteral("dataset"));
            a.finish();
            // A data band needs a dataset name. The check runs after finish() so that unknown
            // attributes are reported first.
            if (b.kind == BandKind::MasterData && b.dataset.isEmpty())
                fail(QStringLiteral("у полосы данных «%1» не указан набор данных").arg(b.name));
        }
        // readObject rejects unknown tags itself.
        while (x_.readNextStartElement())
            b.objects << readObject();
        if (x_.hasError()) failXml({});
        return b;
    }

    // Sets object_ first, so that every later failure inside this object names it.
    void readGeometry(Attrs &a, ReportObject &o) {
        o.name = a.text(QStringLiteral("name"));
        object_ = o.name;
        o.left = a.length(QStringLiteral("left"), 0);
        o.top = a.length(QStringLiteral("top"), 0);
        o.width = a.length(QStringLiteral("width"), 0);
        o.height = a.length(QStringLiteral("height"), 0);
    }

    // Shared by text and table objects. The family defaults to Font's own, the size must lie
    // between 1 and 500 points, and bold and italic default to false.
    void readFont(Attrs &a, Font &f) {
        f.family = a.text(QStringLiteral("font"), f.family);
        f.pointSize = a.num(QStringLiteral("size"), f.pointSize);
        if (f.pointSize < 1 || f.pointSize > 500)
            fail(QStringLiteral("размер шрифта должен быть от 1 до 500 пунктов"));
        f.bold = a.flag(QStringLiteral("bold"), false);
        f.italic = a.flag(QStringLiteral("italic"), false);
    }

    // Geometry is read for every kind before the tag is dispatched on. An unknown tag still fails
    // in the last branch.
    ReportObject readObject() {
        ReportObject o;
        const QString tag = x_.name().toString();
        Attrs a(*this);
        readGeometry(a, o);
        if (tag == u"text") {
            o.kind = ObjectKind::Text;
            readFont(a, o.font);
            o.align = a.choice(QStringLiteral("align"), kAligns, HAlign::Left);
            o.color = a.color(QStringLiteral("color"), Qt::black);
            o.frame = a.flag(QStringLiteral("frame"), false);
            o.format = a.text(QStringLiteral("format"));
            o.stretch = a.flag(QStringLiteral("stretch"), false);
            a.finish();
            // Text is read after finish(), because readText moves the reader past the start
            // element whose name finish() reports.
            o.text = readText();
        } else if (tag == u"line" || tag == u"rectangle") {
            o.kind = tag == u"line" ? ObjectKind::Line : ObjectKind::Rectangle;
            o.penWidth = a.length(QStringLiteral("penWidth"), o.penWidth);
            o.color = a.color(QStringLiteral("color"), Qt::black);
            o.fill = a.color(QStringLiteral("fill"), QColor());
            a.finish();
            endEmpty();
        } else if (tag == u"picture") {
            o.kind = ObjectKind::Picture;
            a.finish();
            const QString data = readText();
            // Empty or whitespace-only content leaves the picture null. Otherwise the content is
            // decoded from base64 and must load as a PNG.
            if (!data.trimmed().isEmpty()) {
                const QByteArray png = QByteArray::fromBase64(data.toLatin1());
                if (!o.picture.loadFromData(png, "PNG"))
                    fail(QStringLiteral("рисунок «%1» не читается как PNG").arg(o.name));
            }
        } else if (tag == u"chart") {
            o.kind = ObjectKind::Chart;
            // Elevation may be any finite number; no range is enforced.
            o.elevation = a.num(QStringLiteral("elevation"), 0);
            o.fill = a.color(QStringLiteral("background"), Qt::white);
            o.frame = a.flag(QStringLiteral("frame"), false);
            o.arrangement = a.choice(QStringLiteral("arrangement"), kArrangements,
                                     ChartArrangement::SideBySide);
            a.finish();
            // Each series must be an empty element that names its dataset, xField and yField.
            // Colour defaults to none, and value marks and gradient default to on.
            while (x_.readNextStartElement()) {
                if (x_.name() != u"series") unexpected(QStringLiteral("«series»"));
                Attrs s(*this);
                ChartSeriesDef d;
                d.title = s.text(QStringLiteral("title"));
                d.dataset = s.required(QStringLiteral("dataset"));
                d.xField = s.required(QStringLiteral("xField"));
                d.yField = s.required(QStringLiteral("yField"));
                d.color = s.color(QStringLiteral("color"), QColor());
                d.valueMarks = s.flag(QStringLiteral("valueMarks"), true);
                d.gradient = s.flag(QStringLiteral("gradient"), true);
                s.finish();
                endEmpty();
                o.series << d;
            }
            if (x_.hasError()) failXml({});
        } else if (tag == u"table") {
            o.kind = ObjectKind::DataTable;
            o.dataset = a.required(QStringLiteral("dataset"));
            readFont(a, o.font);
            o.frame = a.flag(QStringLiteral("frame"), true);
            o.columnWidth = a.length(QStringLiteral("columnWidth"), o.columnWidth);
            o.firstColumnWidth = a.length(QStringLiteral("firstColumnWidth"), o.firstColumnWidth);
            o.rowHeight = a.length(QStringLiteral("rowHeight"), o.rowHeight);
            // Read as a double so that fractions can be rejected: 3 passes, while 2.5 and 101
            // fail. 0 is allowed.
            const double repeat = a.num(QStringLiteral("repeatColumns"), 1);
            if (repeat < 0 || repeat > 100 || repeat != std::floor(repeat))
                fail(QStringLiteral("в атрибуте «repeatColumns» ожидалось целое от 0 до 100"));
            o.repeatColumns = int(repeat);
            a.finish();
            // A column width of 0 takes the column's width from its content.
            if (o.rowHeight <= 0) fail(QStringLiteral("высота строк таблицы должна быть больше 0"));
            while (x_.readNextStartElement()) {
                if (x_.name() != u"column") unexpected(QStringLiteral("«column»"));
                Attrs c(*this);
                TableColumnDef d;
                d.field = c.required(QStringLiteral("field"));
                // A column without a width inherits the table's columnWidth, which may itself be
                // 0.
                d.width = c.length(QStringLiteral("width"), o.columnWidth);
                d.wrap = c.flag(QStringLiteral("wrap"), false);
                c.finish();
                endEmpty();
                o.columns << d;
            }
            if (x_.hasError()) failXml({});
        } else {
            unexpected(
                QStringLiteral("«text», «line», «rectangle», «picture», «chart» или «table»"));
        }
        // Clears the object name, so errors after this object do not blame it.
        object_.clear();
        return o;
    }

    QXmlStreamReader x_;
    QString file_;
    // Name of the object being read, put into every failure; empty between objects.
    QString object_;
};

// All five geometry attributes are always written, even when they are 0.
void writeGeometry(QXmlStreamWriter &w, const ReportObject &o) {
    w.writeAttribute(QStringLiteral("name"), o.name);
    w.writeAttribute(QStringLiteral("left"), number(o.left));
    w.writeAttribute(QStringLiteral("top"), number(o.top));
    w.writeAttribute(QStringLiteral("width"), number(o.width));
    w.writeAttribute(QStringLiteral("height"), number(o.height));
}

void writeFont(QXmlStreamWriter &w, const Font &f) {
    w.writeAttribute(QStringLiteral("font"), f.family);
    w.writeAttribute(QStringLiteral("size"), number(f.pointSize));
    w.writeAttribute(QStringLiteral("bold"), boolean(f.bold));
    w.writeAttribute(QStringLiteral("italic"), boolean(f.italic));
}

// Writes each kind under the tag readObject dispatches on, with the attributes that readObject
// reads for that kind.
void writeObject(QXmlStreamWriter &w, const ReportObject &o) {
    switch (o.kind) {
    case ObjectKind::Text:
        w.writeStartElement(QStringLiteral("text"));
        writeGeometry(w, o);
        writeFont(w, o.font);
        w.writeAttribute(QStringLiteral("align"), nameOf(kAligns, o.align));
        w.writeAttribute(QStringLiteral("color"), colour(o.color));
        w.writeAttribute(QStringLiteral("frame"), boolean(o.frame));
        w.writeAttribute(QStringLiteral("format"), o.format);
        w.writeAttribute(QStringLiteral("stretch"), boolean(o.stretch));
        writeText(w, o.text);
        w.writeEndElement();
        break;
    case ObjectKind::Line:
    case ObjectKind::Rectangle:
        w.writeEmptyElement(o.kind == ObjectKind::Line ? QStringLiteral("line")
                                                       : QStringLiteral("rectangle"));
        writeGeometry(w, o);
        w.writeAttribute(QStringLiteral("penWidth"), number(o.penWidth));
        w.writeAttribute(QStringLiteral("color"), colour(o.color));
        w.writeAttribute(QStringLiteral("fill"), colour(o.fill));
        break;
    case ObjectKind::Picture: {
        w.writeStartElement(QStringLiteral("picture"));
        writeGeometry(w, o);
        // A null picture writes empty content, which the reader leaves null.
        QByteArray png;
        if (!o.picture.isNull()) {
            QBuffer b(&png);
            b.open(QIODevice::WriteOnly);
            o.picture.save(&b, "PNG");
        }
        w.writeCharacters(QString::fromLatin1(png.toBase64()));
        w.writeEndElement();
        break;
    }
    case ObjectKind::Chart:
        w.writeStartElement(QStringLiteral("chart"));
        writeGeometry(w, o);
        w.writeAttribute(QStringLiteral("elevation"), number(o.elevation));
        w.writeAttribute(QStringLiteral("background"), colour(o.fill));
        w.writeAttribute(QStringLiteral("frame"), boolean(o.frame));
        w.writeAttribute(QStringLiteral("arrangement"), nameOf(kArrangements, o.arrangement));
        for (const ChartSeriesDef &s : o.series) {
            w.writeEmptyElement(QStringLiteral("series"));
            w.writeAttribute(QStringLiteral("title"), s.title);
            w.writeAttribute(QStringLiteral("dataset"), s.dataset);
            w.writeAttribute(QStringLiteral("xField"), s.xField);
            w.writeAttribute(QStringLiteral("yField"), s.yField);
            w.writeAttribute(QStringLiteral("color"), colour(s.color));
            w.writeAttribute(QStringLiteral("valueMarks"), boolean(s.valueMarks));
            w.writeAttribute(QStringLiteral("gradient"), boolean(s.gradient));
        }
        w.writeEndElement();
        break;
    case ObjectKind::DataTable:
        w.writeStartElement(QStringLiteral("table"));
        writeGeometry(w, o);
        w.writeAttribute(QStringLiteral("dataset"), o.dataset);
        writeFont(w, o.font);
        w.writeAttribute(QStringLiteral("frame"), boolean(o.frame));
        w.writeAttribute(QStringLiteral("columnWidth"), number(o.columnWidth));
        w.writeAttribute(QStringLiteral("firstColumnWidth"), number(o.firstColumnWidth));
        w.writeAttribute(QStringLiteral("rowHeight"), number(o.rowHeight));
        w.writeAttribute(QStringLiteral("repeatColumns"), QString::number(o.repeatColumns));
        for (const TableColumnDef &c : o.columns) {
            w.writeEmptyElement(QStringLiteral("column"));
            w.writeAttribute(QStringLiteral("field"), c.field);
            w.writeAttribute(QStringLiteral("width"), number(c.width));
            // Written only when set; the reader defaults it to false.
            if (c.wrap) w.writeAttribute(QStringLiteral("wrap"), boolean(c.wrap));
        }
        w.writeEndElement();
        break;
    }
}

// Bits that match no table entry are dropped. An empty set writes an empty string, which reads
// back as no commands.
QString commandList(unsigned set) {
    QStringList words;
    for (const auto &c : kCommands)
        if (set & c.value) words << QString::fromLatin1(c.name);
    return words.join(u' ');
}

} // namespace

// Throws ReportError on any malformed, truncated or unexpected content.
Report readTemplate(QIODevice &device, const QString &file) {
    Reader r(device, file);
    return r.read();
}

void writeTemplate(const Report &report, QIODevice &device) {
    QXmlStreamWriter w(&device);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("report"));
    w.writeAttribute(QStringLiteral("format"), QString::number(kTemplateFormat));
    w.writeAttribute(QStringLiteral("version"), report.version);
    w.writeAttribute(QStringLiteral("scriptLanguage"), report.scriptLanguage);
    w.writeAttribute(QStringLiteral("printer"), report.printer);
    // The datasets element is written even when it is empty, and preview and script are always
    // written too.
    w.writeStartElement(QStringLiteral("datasets"));
    for (const QString &d : report.datasets) {
        w.writeEmptyElement(QStringLiteral("dataset"));
        w.writeAttribute(QStringLiteral("name"), d);
    }
    w.writeEndElement();
    w.writeEmptyElement(QStringLiteral("preview"));
    w.writeAttribute(QStringLiteral("zoom"), QString::number(report.preview.zoomPercent));
    w.writeAttribute(QStringLiteral("modal"), boolean(report.preview.modal));
    w.writeAttribute(QStringLiteral("maximized"), boolean(report.preview.maximized));
    w.writeAttribute(QStringLiteral("commands"), commandList(report.preview.commands));
    w.writeStartElement(QStringLiteral("script"));
    writeText(w, report.script);
    w.writeEndElement();
    for (const Page &p : report.pages) {
        w.writeStartElement(QStringLiteral("page"));
        w.writeAttribute(QStringLiteral("name"), p.name);
        w.writeAttribute(QStringLiteral("paperWidth"), number(p.paperWidth));
        w.writeAttribute(QStringLiteral("paperHeight"), number(p.paperHeight));
        w.writeAttribute(QStringLiteral("orientation"),
                         p.landscape ? QStringLiteral("landscape") : QStringLiteral("portrait"));
        w.writeAttribute(QStringLiteral("leftMargin"), number(p.leftMargin));
        w.writeAttribute(QStringLiteral("topMargin"), number(p.topMargin));
        w.writeAttribute(QStringLiteral("rightMargin"), number(p.rightMargin));
        w.writeAttribute(QStringLiteral("bottomMargin"), number(p.bottomMargin));
        // Only where it is used, so that pages printed always read and write as they did.
        if (!p.onlyWithRowsOf.isEmpty())
            w.writeAttribute(QStringLiteral("onlyWithRowsOf"), p.onlyWithRowsOf);
        for (const Band &b : p.bands) {
            w.writeStartElement(QStringLiteral("band"));
            w.writeAttribute(QStringLiteral("kind"), nameOf(kBandKinds, b.kind));
            w.writeAttribute(QStringLiteral("name"), b.name);
            w.writeAttribute(QStringLiteral("height"), number(b.height));
            if (b.kind == BandKind::MasterData)
                w.writeAttribute(QStringLiteral("dataset"), b.dataset);
            for (const ReportObject &o : b.objects)
                writeObject(w, o);
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
}

// Resets the report first. A missing file therefore yields an empty report, and a parse failure
// leaves the report empty, because the assignment from readTemplate only happens when it returns.
void loadTemplate(const QString &path, Report &report, FileIo &io) {
    report = Report();
    report.datasets.clear();
    report.pages.clear();
    WholeFile file = readWholeFile(io, path);
    // A missing file is not an error; the report stays empty and has no file name.
    if (file.status == WholeFile::Missing) return;
    if (file.status == WholeFile::Unreadable) {
        ErrorDetails d;
        d.operation = QStringLiteral("read");
        d.message = QStringLiteral("Шаблон отчета не читается. Проверьте, что это файл и что у "
                                   "вас есть права на его чтение.");
        d.file = path;
        throw ReportError(d);
    }
    QByteArray &bytes = file.bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    report = readTemplate(buffer, path);
    // The file name is recorded only after a successful parse.
    report.fileName = path;
}

// The whole XML is produced in memory, and the buffer is closed at the end of the block, before
// anything reaches the file. The file write is then a single call.
void saveTemplate(const Report &report, const QString &path, FileIo &io) {
    QByteArray bytes;
    {
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        writeTemplate(report, b);
    }
    try {
        AtomicFile::write(path, bytes, io);
    } catch (const EFileError &e) {
        ErrorDetails d;
        d.message = QStringLiteral("Шаблон отчета не сохранен. %1").arg(e.message());
        d.operation = e.operation();
        d.file = path;
        throw ReportError(d);
    }
}

} // namespace kp::report
