// RTF: each page a section of the paper's size; the page's objects, band by band from the top,
// become table rows whose cells stand where the objects stood (text with its font, frame and
// fill; charts and pictures as PNG at 300 dpi). Page headers and footers are written as the text
// they are on the page, not as RTF header fields.
#include "Export.h"
#include "Layout.h"
#include "Spool.h"

#include <QHash>
#include <algorithm>

namespace kp::report {

namespace {

// Millimetres to twips, at 1440 per inch: 10 mm → 10 × 1440 / 25.4 = 566.93 → 567.
int tw(double mm) { return int(std::lround(mm * 1440.0 / 25.4)); }

QString rtfText(const QString &text) {
    QString out;
    out.reserve(text.size() + 8);
    for (QChar ch : text) {
        const ushort u = ch.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += u'\\';
            out += ch;
        } else if (u == '\n') {
            out += QStringLiteral("\\line ");
        } else if (u == '\t') {
            out += QStringLiteral("\\tab ");
        } else if (u < 0x20) {
            continue;
        } else if (u < 0x80) {
            out += ch;
        } else {
            out += QStringLiteral("\\u%1?").arg(qint16(u));
        }
    }
    return out;
}

// Collects the fonts and colours that the body refers to by index while pages are written, so that
// header() can be emitted once all of them are known.
class Tables {
public:
    // Returns the existing index of a family or appends it. exportRtf registers Arial first, so
    // Arial is font 0, which matches \deff0.
    int font(const QString &family) {
        const int i = int(fonts_.indexOf(family));
        if (i >= 0) return i;
        fonts_ << family;
        return int(fonts_.size()) - 1;
    }
    // Indices start at 1 because entry 0 of the colour table is the empty automatic entry. rgb()
    // drops alpha, so colours that differ only in alpha share one entry.
    int color(const QColor &c) { // 0 is the automatic colour
        const QRgb v = c.rgb();
        const int i = int(colors_.indexOf(v));
        if (i >= 0) return i + 1;
        colors_ << v;
        return int(colors_.size());
    }
    QString header() const {
        QString s = QStringLiteral("{\\fonttbl");
        for (int i = 0; i < fonts_.size(); ++i)
            s += QStringLiteral("{\\f%1\\fswiss\\fcharset204 %2;}").arg(i).arg(rtfText(fonts_[i]));
        // The ';' right after \colortbl is the empty entry 0 that color() skips.
        s += QStringLiteral("}\n{\\colortbl;");
        for (QRgb c : colors_)
            s += QStringLiteral("\\red%1\\green%2\\blue%3;")
                     .arg(qRed(c))
                     .arg(qGreen(c))
                     .arg(qBlue(c));
        return s + QStringLiteral("}\n");
    }

private:
    QStringList fonts_;
    QList<QRgb> colors_;
};

// The picture bytes are turned into hex digits with a newline after every 128 digits. The step is
// 129 because each insert shifts the rest, so 300 digits get newlines at positions 128 and 257.
QString hex(const QByteArray &bytes) {
    QString s = QString::fromLatin1(bytes.toHex());
    for (qsizetype i = 128; i < s.size(); i += 129)
        s.insert(i, u'\n');
    return s;
}

} // namespace

void exportRtf(const PreparedReport &report, QIODevice &device, const ExportSettings &settings) {
    Tables tables;
    // Registered first so that it takes index 0 as the document's default font.
    tables.font(QStringLiteral("Arial"));
    // The body goes to a temporary file because the font and colour tables it fills are only
    // complete after the last page. Latin-1 loses nothing here because every piece appended is
    // ASCII.
    Spool body(QStringLiteral("RTF"),
               Spool::Encoding::Latin1); // the header, known at the end, comes first
    const int total = int(report.pages.size());
    // One left and top margin for the whole report: the least of every page's objects.
    double left = 1e9, top = 1e9;
    // Lines and rectangles are not written to RTF, so they do not pull the margin.
    for (const PreparedPage &page : report.pages)
        for (const Primitive &p : page.primitives)
            if (p.kind != Primitive::Kind::Line && p.kind != Primitive::Kind::Rectangle) {
                left = std::min(left, p.rect.left());
                top = std::min(top, p.rect.top());
            }
    // With no text, chart or picture on any page, both margins fall back to 10 mm.
    if (left > 1e8) left = top = 10;
    for (int pi = 0; pi < total; ++pi) {
        const PreparedPage &page = report.pages[pi];
        QList<const Primitive *> objs;
        for (const Primitive &p : page.primitives)
            if (p.kind == Primitive::Kind::Text || p.kind == Primitive::Kind::Chart ||
                p.kind == Primitive::Kind::Picture)
                objs << &p;
        // Objects are ordered by their top, and tops within 0.01 mm keep their original order.
        std::stable_sort(objs.begin(), objs.end(),
                         [](auto *a, auto *b) { return a->rect.top() < b->rect.top() - 0.01; });
        // A section a paper size; the pages of one section are parted by page breaks, which
        // every reader honours (some join sections of equal pages).
        const bool newSection = pi == 0 || page.width != report.pages[pi - 1].width ||
                                page.height != report.pages[pi - 1].height;
        // Before every page but the first, the previous page is closed. A change of paper size
        // closes it with \sect, and equal paper uses a page break. Either way it sits in a
        // paragraph of \fs2 with an exact 20-twip (1 pt) line, so it adds almost no height.
        if (pi > 0)
            body += newSection
                        ? QStringLiteral("\\pard\\plain\\fs2\\sl-20\\slmult0\\par\\sect")
                        : QStringLiteral("{\\pard\\plain\\fs2\\sl-20\\slmult0\\page\\par}\n");
        // Right and bottom margins are a fixed 5 mm and 3 mm. For example, an A4 landscape page of
        // 297 × 210 mm gives \pgwsxn16838\pghsxn11906 and \lndscpsxn.
        if (newSection)
            body += QStringLiteral("\\sectd\\sbkpage\\pgwsxn%1\\pghsxn%2\\marglsxn%3\\margrsxn%4"
                                   "\\margtsxn%5\\margbsxn%6%7\n")
                        .arg(tw(page.width))
                        .arg(tw(page.height))
                        .arg(tw(left))
                        .arg(tw(5))
                        .arg(tw(top))
                        .arg(tw(3))
                        .arg(page.width > page.height ? QStringLiteral("\\lndscpsxn") : QString());
        // The cursor is the bottom of the last written band in page millimetres. It starts at the
        // top margin because the section's margin already covers the space above it.
        double cursor = top;
        for (int i = 0; i < objs.size();) {
            // A band: the objects whose heights overlap one another.
            double bandTop = objs[i]->rect.top(), bandBottom = objs[i]->rect.bottom();
            // The band grows while the next object starts above its current bottom. For example,
            // objects spanning 10–20, 15–30 and 28–35 mm all fall into one band of 10–35 mm.
            int j = i + 1;
            while (j < objs.size() && objs[j]->rect.top() < bandBottom - 0.01)
                bandBottom = std::max(bandBottom, objs[j++]->rect.bottom());
            QList<const Primitive *> band = objs.mid(i, j - i);
            i = j;
            std::stable_sort(band.begin(), band.end(),
                             [](auto *a, auto *b) { return a->rect.left() < b->rect.left(); });
            // A gap of more than 0.3 mm above the band becomes an empty paragraph whose exact line
            // height (negative \sl) equals the gap. A 5 mm gap gives \sl-283.
            if (bandTop > cursor + 0.3)
                body += QStringLiteral("{\\pard\\plain\\sl-%1\\slmult0\\fs2\\par}\n")
                            .arg(tw(bandTop - cursor));
            cursor = bandBottom;
            // The row height is exact (negative \trrh) and equal to the band's height. With no gap
            // and no indent, each \cellx is the distance from the left margin, which is why x -
            // left is used.
            QString defs =
                QStringLiteral("\\trowd\\trgaph0\\trleft0\\trrh-%1").arg(tw(bandBottom - bandTop));
            QString cells;
            double x = left;
            for (int k = 0; k < band.size();) {
                const Primitive &p = *band[k];
                // Space of more than 0.3 mm before the object becomes an empty cell ending where
                // the object starts.
                if (p.rect.left() > x + 0.3) { // the empty space before it
                    x = p.rect.left();
                    defs += QStringLiteral("\\cellx%1").arg(tw(x - left));
                    cells += QStringLiteral("\\pard\\intbl\\cell\n");
                }
                // Objects that overlap it share its cell.
                double right = std::max(x + 0.3, p.rect.right());
                int m = k + 1;
                while (m < band.size() && band[m]->rect.left() < right - 0.3)
                    right = std::max(right, band[m++]->rect.right());
                // Only the cell's first object decides its fill, borders and vertical alignment.
                // Wrapped text sits at the top, and other text is centred.
                if (p.kind == Primitive::Kind::Text) {
                    if (p.fill.isValid())
                        defs += QStringLiteral("\\clcbpat%1").arg(tables.color(p.fill));
                    if (p.penWidth > 0)
                        for (const char *side : {"t", "l", "b", "r"})
                            defs += QStringLiteral("\\clbrdr%1\\brdrs\\brdrw10")
                                        .arg(QLatin1String(side));
                    defs += p.wrap ? QStringLiteral("\\clvertalt") : QStringLiteral("\\clvertalc");
                }
                defs += QStringLiteral("\\cellx%1").arg(tw(right - left));
                // Each object of the cell becomes a paragraph of its own, and the last one closes
                // the cell with \cell instead of \par.
                for (int q = k; q < m; ++q) {
                    const Primitive &o = *band[q];
                    cells += QStringLiteral("\\pard\\intbl");
                    if (o.kind == Primitive::Kind::Text) {
                        cells += o.align == HAlign::Right    ? QStringLiteral("\\qr")
                                 : o.align == HAlign::Center ? QStringLiteral("\\qc")
                                                             : QStringLiteral("\\ql");
                        // \fs counts half-points, so 10.5 pt becomes \fs21. The font and colour
                        // indices are registered in the tables as they are used.
                        cells += QStringLiteral("{\\plain\\f%1\\fs%2\\cf%3%4%5 %6}")
                                     .arg(tables.font(o.font.family))
                                     .arg(int(std::lround(o.font.pointSize * 2)))
                                     .arg(tables.color(o.color))
                                     .arg(o.font.bold ? QStringLiteral("\\b") : QString())
                                     .arg(o.font.italic ? QStringLiteral("\\i") : QString())
                                     .arg(rtfText(o.text));
                    } else {
                        // Charts and pictures alike become a 300 dpi PNG, shown at the object's
                        // size through \picwgoal and \pichgoal.
                        const QByteArray png = picturePng(o, 300);
                        cells += QStringLiteral("{\\pict\\pngblip\\picwgoal%1\\pichgoal%2\n%3}")
                                     .arg(tw(o.rect.width()))
                                     .arg(tw(o.rect.height()))
                                     .arg(hex(png));
                    }
                    cells += q + 1 < m ? QStringLiteral("\\par\n") : QStringLiteral("\\cell\n");
                }
                x = right;
                k = m;
            }
            body += defs + u'\n' + cells + QStringLiteral("\\row\n");
        }
        // Given the 1-based count of pages done so far and the total.
        pageDone(settings, pi + 1, total);
    }
    const QString title = settings.title.isEmpty() ? report.title : settings.title;
    const QString author = settings.author.isEmpty() ? programName() : settings.author;
    QString out = QStringLiteral("{\\rtf1\\ansi\\ansicpg1251\\deff0\\uc1\n") + tables.header();
    // %3 appears twice, so the program's name fills both \operator and \doccomm.
    out += QStringLiteral("{\\info{\\title %1}{\\author %2}{\\operator %3}{\\doccomm %3}}\n")
               .arg(rtfText(title), rtfText(author), rtfText(programName()));
    // Header first, then the spooled body, then the brace that closes the \rtf1 group.
    writeAll(device, out.toLatin1(), QStringLiteral("RTF"));
    body.copyTo(device);
    writeAll(device, QByteArrayLiteral("}\n"), QStringLiteral("RTF"));
}

} // namespace kp::report
