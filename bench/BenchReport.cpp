// The report over a large result: the shipped template prepared over 2,000 hourly intervals of
// 10 vehicles (the display's queries over a result table written with the run's statements),
// then written to PDF. Target: preparation and writing together at most 2 s, peak memory at
// most 300 MB. The PDF of the last run stays in exports/report.pdf beside the build's bin/.
#include "platform/chart/ReportChart.h"
#include "platform/report/export/Export.h"
#include "platform/report/prepare/Prepare.h"
#include "platform/report/template/TemplateFile.h"
#include "tests/report/ReportFixtures.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include "BenchRun.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

using namespace kp::report;

namespace {

// Filled in main before the benchmarks run and reset explicitly at its end, so the result data is
// freed while the application and temporary folder still exist.
std::unique_ptr<kp::test::ResultData> data;
Report design;
// Written by BM_Prepare and read by BM_WritePdf and the final export; BM_Prepare is registered
// first, so writing depends on it having run, and an empty report makes writing report an error.
PreparedReport prepared;
// Negative means not yet measured; keepFastest treats any negative value as unset.
double prepareSeconds = -1, writeSeconds = -1;
qint64 pdfBytes = 0;

PrepareOptions options() {
    PrepareOptions o;
    o.chartPainter = kp::chart::paintReportChart;
    o.locale = QLocale(QStringLiteral("ru_RU"));
    return o;
}

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// With best at -1, times 0.8, 0.7 and 0.9 leave best at 0.8, then 0.7, then 0.7.
void keepFastest(double &best, double s) {
    if (best < 0 || s < best) best = s;
}

void BM_Prepare(benchmark::State &state) {
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        Preparation p = prepareReport(design, data->registry, options());
        // Only preparation is timed; checking and moving the result come after.
        keepFastest(prepareSeconds, since(t));
        // A report of fewer than two pages counts as failed, as does a failed preparation.
        if (!p.ok)
            state.SkipWithError(p.messages().toStdString().c_str());
        else if (p.report.pages.size() < 2)
            state.SkipWithError("the report has no table pages");
        state.counters["pages"] = double(p.report.pages.size());
        // Each iteration replaces the kept report, so the last one is written later.
        prepared = std::move(p.report);
    }
}

void BM_WritePdf(benchmark::State &state) {
    for (auto _ : state) {
        QByteArray bytes;
        // The PDF goes to memory, so the timing excludes the disk.
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        const auto t = std::chrono::steady_clock::now();
        exportPdf(prepared, b, ExportSettings());
        keepFastest(writeSeconds, since(t));
        pdfBytes = bytes.size();
        if (prepared.pages.isEmpty() || pdfBytes == 0) state.SkipWithError("no PDF was written");
    }
}

// quickOnce comes after Iterations(3) so quick mode cuts the run to one iteration.
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond)->Iterations(3)->Apply(kp::bench::quickOnce);
BENCHMARK(BM_WritePdf)->Unit(benchmark::kMillisecond)->Iterations(3)->Apply(kp::bench::quickOnce);

} // namespace

int main(int argc, char **argv) {
    kp::bench::useOffscreenWhenUnset();
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    QStringList devices;
    for (int i = 0; i < 10; ++i)
        devices << QString::number(1001 + i);
    const QString path = tmp.filePath(QStringLiteral("result.dbf"));
    kp::test::writeResultTable(path, devices, kp::bench::sized(2000, 100));
    data = kp::test::resultData(path, devices, kp::results::DisplayMode::InOut);
    loadTemplate(QCoreApplication::applicationDirPath() + QStringLiteral("/trans.fr3"), design);

    // Nonzero when no benchmark ran or any reported an error; the export below still happens.
    const int failed = kp::bench::runRegistered(argc, argv, "bench-report");

    const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/../exports");
    QDir().mkpath(out);
    exportToFile(*findExportFilter(QStringLiteral("pdf")), prepared,
                 out + QStringLiteral("/report.pdf"));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\nShipped template, 2,000 intervals, 10 vehicles: %lld pages\n",
                static_cast<long long>(prepared.pages.size()));
    std::printf("preparation %.3f s, writing the PDF %.3f s (%.1f MB), together %.3f s "
                "(target: at most 2 s)\n",
                prepareSeconds, writeSeconds, pdfBytes / 1e6, prepareSeconds + writeSeconds);
    // On Linux ru_maxrss is in kilobytes, so 204,800 prints as 200 MB.
    std::printf("peak memory %.0f MB (target: at most 300 MB)\n", usage.ru_maxrss / 1024.0);
    data.reset();
    return failed;
}
