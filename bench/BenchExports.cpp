// Each export filter over a 50-page report: the shipped template prepared over three vehicles'
// hourly intervals, with the datasets and title texts the window registers for it, the chart on
// the first page and the grid's table on the others. Images are made at 150 dpi. Target: each
// filter at most 2 s. Beside them a fixed synthetic report of 1,500 pages (the table pages of
// that report repeated) to PDF: at most 5 s. The files of the last run stay in build/exports/
// (report.pdf, report.xlsx, ..., and report.eml, the message the mail would send with the PDF
// attached), so that anyone can open them in the recipients' tools. A report without its pages,
// or an export that did not write every file it should, fails the run. In quick mode the report
// has 5 pages and the synthetic one 100.
#include "mail/Mail.h"
#include "platform/chart/ReportChart.h"
#include "platform/report/export/Export.h"
#include "platform/report/prepare/Prepare.h"
#include "platform/report/template/TemplateFile.h"
#include "tests/report/ReportFixtures.h"

#include "BenchRun.h"
#include "Timing.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <string>
#include <sys/resource.h>

using namespace kp::report;
using namespace kp::mail;

namespace {

const QLocale kRu(QStringLiteral("ru_RU"));

// The report of a result table of `intervals` hourly intervals of three vehicles, prepared from
// the shipped template over the data the window registers (the run had no notes: the
// template's notes page stays out).
PreparedReport prepareOver(int intervals) {
    const QStringList devices{"101", "102", "103"};
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("result.dbf"));
    kp::test::writeResultTable(path, devices, intervals);
    const auto data = kp::test::resultData(path, devices, kp::results::DisplayMode::InOut);
    Report r;
    loadTemplate(QCoreApplication::applicationDirPath() + QStringLiteral("/trans.fr3"), r);
    PrepareOptions o;
    o.chartPainter = kp::chart::paintReportChart;
    o.locale = kRu;
    Preparation p = prepareReport(r, data->registry, o);
    if (!p.ok) std::fprintf(stderr, "bench-exports: %s\n", qPrintable(p.messages()));
    return std::move(p.report);
}

// Fifty pages (five in quick mode): the title page and the pages of the table, from the rows
// that fit on one.
const int kPages = kp::bench::sized(50, 5);
const int kSyntheticPages = kp::bench::sized(1500, 100);

// The table rows a page of the report holds.
int tableRowsOn(const PreparedPage &page) {
    QSet<int> rows;
    for (const Primitive &p : page.primitives)
        if (p.tableRow > 0) rows.insert(p.tableRow);
    return int(rows.size());
}

const PreparedReport &report50() {
    static const PreparedReport r = [] {
        const PreparedReport probe = prepareOver(300);
        const int perPage = std::max(1, tableRowsOn(probe.pages.value(2))); // a full page
        return prepareOver(tableRowsOn(probe.pages.value(1)) + (kPages - 3) * perPage +
                           perPage / 2);
    }();
    return r;
}

// The fixed synthetic report: the pages of the report above, its table pages repeated.
PreparedReport synthetic(const PreparedReport &from, int pages) {
    PreparedReport r;
    r.title = from.title;
    if (from.pages.size() < 3) return r;
    r.pages = from.pages.mid(0, 2);
    for (qsizetype k = 2; r.pages.size() < pages; ++k)
        r.pages.append(from.pages[2 + k % (from.pages.size() - 2)]);
    return r;
}

// What each export took, for the summary; and what the PDF of the synthetic report took.
std::map<QString, kp::bench::Timed> exportTimes;
kp::bench::Timed syntheticPdf;
qint64 syntheticPdfPages = -1;

// The pages a PDF says it has: its page objects.
qint64 pdfPageCount(const QByteArray &pdf) {
    qint64 n = 0;
    for (qsizetype at = pdf.indexOf("/Type /Page"); at >= 0;
         at = pdf.indexOf("/Type /Page", at + 1)) {
        const char next = at + 11 < pdf.size() ? pdf[at + 11] : ' ';
        if (next != 's') ++n; // not the page tree, "/Type /Pages"
    }
    return n;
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
    // Every file of the export (a file a page for the images); what this run writes is checked.
    const QStringList files = exportFileNames(*filter, path, int(report.pages.size()));
    for (const QString &f : files)
        QFile::remove(f);
    for (auto _ : state) {
        const kp::bench::Timed t =
            kp::bench::timed([&] { exportToFile(*filter, report, path, s); });
        auto it = exportTimes.find(filter->id);
        if (it == exportTimes.end() || t.wall < it->second.wall) exportTimes[filter->id] = t;
    }
    for (const QString &f : files)
        if (QFileInfo(f).size() <= 0) {
            state.SkipWithError(("no file " + f.toStdString() + " was written").c_str());
            return;
        }
    state.counters["files"] = double(files.size());
}

void BM_SyntheticPdf(benchmark::State &state) {
    const PreparedReport report = synthetic(report50(), kSyntheticPages);
    state.counters["pages"] = double(report.pages.size());
    if (report.pages.size() != kSyntheticPages) {
        state.SkipWithError("the synthetic report lacks its pages");
        return;
    }
    QByteArray bytes;
    for (auto _ : state) {
        bytes.clear();
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        const kp::bench::Timed t =
            kp::bench::timed([&] { exportPdf(report, b, ExportSettings()); });
        if (syntheticPdfPages < 0 || t.wall < syntheticPdf.wall) syntheticPdf = t;
        syntheticPdfPages = pdfPageCount(bytes);
    }
    state.counters["MB"] = bytes.size() / 1e6;
    if (syntheticPdfPages != kSyntheticPages)
        state.SkipWithError(("the PDF has " + std::to_string(syntheticPdfPages) +
                             " pages instead of " + std::to_string(kSyntheticPages))
                                .c_str());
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
    benchmark::RegisterBenchmark("BM_SyntheticPdf", BM_SyntheticPdf)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    const int failed = kp::bench::runRegistered(argc, argv, "bench-exports");
    if (!exportTimes.empty())
        std::printf("\nEach filter over the report of %d pages, images at 150 dpi (target: at most "
                    "2 s each):\n",
                    kPages);
    bool within = true;
    for (const auto &[id, t] : exportTimes) {
        std::printf("  %-5s %7.3f s wall, %7.3f s CPU%s\n", qPrintable(id), t.wall, t.cpu,
                    t.wall <= 2 ? "" : "   over the target");
        within = within && t.wall <= 2;
    }
    if (syntheticPdfPages >= 0) {
        std::printf("The synthetic report of %d pages to PDF: %.3f s wall, %.3f s CPU (target: at "
                    "most 5 s: %s)\n",
                    kSyntheticPages, syntheticPdf.wall, syntheticPdf.cpu,
                    syntheticPdf.wall <= 5 ? "met" : "NOT MET");
        within = within && syntheticPdf.wall <= 5;
    }
    if (!exportTimes.empty())
        std::printf("%s\n", within ? "all within their targets" : "some over their targets");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of the whole run %.0f MB\n", usage.ru_maxrss / 1024.0);
    return failed;
}
