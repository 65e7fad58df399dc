// PDF through Qt's PDF writer: text stays text with its fonts embedded, the chart stays vectors.
// Qt's writer has no author or subject of its own, so both go into the XMP metadata.
#include "Export.h"
#include "platform/report/model/ReportError.h"
#include "platform/report/render/Render.h"

#include <QPageLayout>
#include <QPdfWriter>

namespace kp::report {

namespace {

// Qt's HTML escaping turns &, <, > and double quotes into entities, which is enough for the
// element text that these values fill in the packet.
QString xmlEscaped(const QString &s) { return s.toHtmlEscaped(); }

QByteArray xmp(const QString &title, const QString &author, const QString &subject) {
    // All five placeholders are filled in one arg call, so a title that itself contains "%2" is
    // not substituted again. %5 becomes a U+FEFF byte-order mark in the xpacket begin attribute.
    const QString text =
        QStringLiteral(
            "<?xpacket begin='%5' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
            "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
            "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
            "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
            "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">%1</rdf:li></rdf:Alt></dc:title>\n"
            "<dc:creator><rdf:Seq><rdf:li>%2</rdf:li></rdf:Seq></dc:creator>\n"
            "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">%3</rdf:li></rdf:Alt>"
            "</dc:description>\n"
            "<xmp:CreatorTool>%4</xmp:CreatorTool>\n"
            "</rdf:Description>\n"
            "</rdf:RDF>\n"
            "</x:xmpmeta>\n"
            "<?xpacket end='w'?>")
            .arg(xmlEscaped(title), xmlEscaped(author), xmlEscaped(subject),
                 xmlEscaped(programName()), QString(QChar(0xFEFF)));
    return text.toUtf8();
}

} // namespace

void exportPdf(const PreparedReport &report, QIODevice &device, const ExportSettings &settings) {
    QPdfWriter writer(&device);
    // renderPage draws in millimetres scaled by dotsPerMm. At 1200 dpi one millimetre is 1200 /
    // 25.4 ≈ 47.24 device units, so positions round by at most about 0.02 mm.
    const int dpi = 1200;
    writer.setResolution(dpi);
    writer.setCreator(programName());
    // A title given in the settings wins, and an empty one falls back to the report's own. The
    // same title goes to the writer and to the XMP packet.
    const QString title = settings.title.isEmpty() ? report.title : settings.title;
    writer.setTitle(title);
    writer.setDocumentXmpMetadata(
        xmp(title, settings.author.isEmpty() ? programName() : settings.author,
            settings.subject.isEmpty() ? QStringLiteral("Отчет о перевозке пассажиров")
                                       : settings.subject));
    const int total = int(report.pages.size());
    // The first page's layout is set before the painter begins, so the first page takes its paper
    // size and orientation. Each later page sets its own layout just before newPage. An empty
    // report sets no layout and still gets a begun and ended document.
    if (total > 0) writer.setPageLayout(pageLayoutOf(report.pages[0]));
    QPainter painter;
    if (!painter.begin(&writer)) {
        ErrorDetails d;
        d.message = QStringLiteral("Документ PDF не создан: устройство вывода недоступно.");
        throw ReportError(d);
    }
    const double dotsPerMm = dpi / 25.4;
    for (int i = 0; i < total; ++i) {
        if (i > 0) {
            writer.setPageLayout(pageLayoutOf(report.pages[i]));
            writer.newPage();
        }
        renderPage(painter, report.pages[i], dotsPerMm);
        // Progress is reported after each page is drawn, with the 1-based page count, for example
        // (3, 10) after the third of ten pages. A false answer ends the painter before
        // ExportCancelled leaves the function.
        if (settings.progress && !settings.progress(i + 1, total)) {
            painter.end();
            throw ExportCancelled();
        }
    }
    painter.end();
}

} // namespace kp::report
