// Each export filter over a 50-page report: the shipped template prepared over three vehicles'
// hourly intervals, the chart on the first page and the grid's table on the others. Images are
// made at 150 dpi. The files of the last run stay in build/exports/ (report.pdf, report.xlsx,
// ..., and report.eml, the message the mail would send with the PDF attached), so that anyone
// can open them in the recipients' tools. Each filter's time is reported; a report that does not
// have its 50 pages fails the run. In quick mode the report has 5 pages.
#include "mail/Mail.h"
#include "platform/chart/ReportChart.h"
#include "platform/core/DateTime.h"
#include "platform/core/Formats.h"
#include "platform/report/export/Export.h"
#include "platform/report/prepare/Prepare.h"
#include "platform/report/template/TemplateFile.h"
#include "results/ReportData.h"

#include "BenchRun.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdio>
#include <string>

using namespace kp::report;
using namespace kp::mail;

namespace {

const QLocale kRu(QStringLiteral("ru_RU"));

std::shared_ptr<Dataset> dataset(int rows, const QStringList &devices) {
    QStringList names{"DateTime", "DTSTR", "INKolvo", "OUTKolvo"};
    QStringList captions{QString(), "Время", "Кол-во вход.", "Кол-во выход."};
    for (const QString &d : devices) {
        names << "IN" + d << "OUT" + d;
        captions << d + "(вход.)" << d + "(выход.)";
    }
    QList<QVariantList> data;
    for (int k = 0; k < rows; ++k) {
        const double day = 39952.0 + k / 24.0;
        QVariantList row{day, kp::dateTimeToStr(day, kRu), 0, 0};
        qlonglong in = 0, out = 0;
        for (int v = 0; v < devices.size(); ++v) {
            const int i = (k * 7 + v * 3) % 23, o = (k * 5 + v) % 17;
            row << i << o;
            in += i;
            out += o;
        }
        row[2] = in;
        row[3] = out;
        data << row;
    }
    return std::make_shared<TableDataset>(names, captions, data);
}

PreparedReport prepareOver(int rows) {
    const QStringList devices{"101", "102", "103"};
    DataRegistry data;
    auto set = dataset(rows, devices);
    data.setDataset(QStringLiteral("DatasetChart"), set);
    data.setDataset(QStringLiteral("DatasetGrid"), set);
    // The run had no notes: the template's notes page stays out.
    data.setDataset(QStringLiteral("DatasetQuality"), kp::results::qualityDataset({}, kRu));
    data.setVariable(QStringLiteral("Period"), QStringLiteral("19.05.2009 – 28.07.2009"));
    data.setVariable(QStringLiteral("Interval"), QStringLiteral("1 час"));
    data.setVariable(QStringLiteral("Vehicles"), devices.join(QStringLiteral(", ")));
    data.setVariable(QStringLiteral("Totals"), QStringLiteral("Входящих: 1   Выходящих: 1"));
    Report r;
    loadTemplate(QCoreApplication::applicationDirPath() + QStringLiteral("/trans.fr3"), r);
    PrepareOptions o;
    o.chartPainter = kp::chart::paintReportChart;
    o.locale = kRu;
    Preparation p = prepareReport(r, data, o);
    if (!p.ok) std::fprintf(stderr, "bench-exports: %s\n", qPrintable(p.messages()));
    return std::move(p.report);
}

// Fifty pages (five in quick mode): the title page and the pages of the table, from the rows
// that fit on one.
const int kPages = kp::bench::sized(50, 5);

const PreparedReport &report50() {
    static const PreparedReport r = [] {
        const PreparedReport probe = prepareOver(300);
        QSet<int> rows;
        for (const Primitive &p : probe.pages.value(2).primitives) // a page the table fills
            if (p.tableRow > 0) rows.insert(p.tableRow);
        const int perPage = std::max<int>(1, int(rows.size()));
        QSet<int> first;
        for (const Primitive &p : probe.pages.value(1).primitives)
            if (p.tableRow > 0) first.insert(p.tableRow);
        return prepareOver(int(first.size()) + (kPages - 3) * perPage + perPage / 2);
    }();
    return r;
}

QString exportsDir() {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../exports");
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

// The report has its pages, or the benchmark fails: a report without them measures nothing.
bool hasItsPages(benchmark::State &state, const PreparedReport &report) {
    state.counters["pages"] = double(report.pages.size());
    if (report.pages.size() == kPages) return true;
    const std::string why = "the report has " + std::to_string(report.pages.size()) +
                            " pages instead of " + std::to_string(kPages);
    state.SkipWithError(why.c_str());
    return false;
}

void BM_Export(benchmark::State &state, const ExportFilter *filter) {
    const PreparedReport &report = report50();
    ExportSettings s;
    s.dpi = 150;
    s.locale = kRu;
    const QString path = exportsDir() + QStringLiteral("/report.") + filter->extension;
    if (!hasItsPages(state, report)) return;
    QFile::remove(path); // the first (or only) file; what this run writes is checked below
    for (auto _ : state)
        exportToFile(*filter, report, path, s);
    if (QFileInfo(path).size() <= 0) state.SkipWithError("no file was written");
}

void BM_Mail(benchmark::State &state) {
    const PreparedReport &report = report50();
    MailSettings settings;
    settings.server = QStringLiteral("smtp.example.org");
    settings.fromAddress = QStringLiteral("depot@example.org");
    settings.fromName = QStringLiteral("Диспетчер");
    if (!hasItsPages(state, report)) return;
    QByteArray message;
    for (auto _ : state) {
        QBuffer pdf;
        pdf.open(QIODevice::WriteOnly);
        exportPdf(report, pdf, ExportSettings());
        MailMessage m;
        m.to = QStringLiteral("plan@example.org");
        m.subject = QStringLiteral("Перевозка пассажиров");
        m.text = QStringLiteral("Отчет во вложении.");
        m.attachment = pdf.data();
        m.attachmentName = QStringLiteral("Отчет.pdf");
        m.attachmentType = mimeTypeOf(QStringLiteral("pdf"));
        message = buildMailMessage(settings, m);
        QFile f(exportsDir() + QStringLiteral("/report.eml"));
        if (f.open(QIODevice::WriteOnly)) f.write(message);
    }
    if (message.isEmpty()) state.SkipWithError("no message was built");
}

} // namespace

int main(int argc, char **argv) {
    kp::bench::useOffscreenWhenUnset();
    QApplication app(argc, argv); // the chart painter is the window's chart code
    for (const ExportFilter &f : exportFilters())
        benchmark::RegisterBenchmark(("BM_Export/" + f.id).toStdString().c_str(), BM_Export, &f)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    benchmark::RegisterBenchmark("BM_Export/mail", BM_Mail)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    return kp::bench::runRegistered(argc, argv, "bench-exports");
}
