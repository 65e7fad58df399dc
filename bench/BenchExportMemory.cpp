// The memory an export needs over a long report: 1,500 pages (30 in quick mode) of a table of
// 40 rows, as a week by the minute gives, exported to a file in each format at 150 dpi. Each
// export must write page by page, so that the peak stays under 300 MB whatever the page count.
// The counter peak_MB is the growth of the process's peak resident size during the export (the
// peak is reset before each one), beside the report's own memory, which every format shares.
// BMP is left out of the full run: its 1,500 uncompressed pages would fill 10 GB of disk, and it
// goes the way of JPEG and GIF, one page a file.
#include "platform/report/export/Export.h"

#include "BenchRun.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <malloc.h>
#include <string>

using namespace kp::report;

namespace {

const int kPages = kp::bench::sized(1500, 30);
const int kRows = 40;
const int kColumns = 7;

PreparedReport longReport() {
    PreparedReport r;
    r.title = QStringLiteral("Перевозка пассажиров");
    for (int p = 0; p < kPages; ++p) {
        PreparedPage page;
        page.width = 297;
        page.height = 210;
        page.landscape = true;
        Primitive title;
        title.rect = QRectF(10, 8, 277, 8);
        title.text = QStringLiteral("Перевозка пассажиров, страница %1").arg(p + 1);
        title.font.bold = true;
        page.primitives << title;
        for (int row = 0; row <= kRows; ++row)
            for (int c = 0; c < kColumns; ++c) {
                Primitive cell;
                cell.rect = QRectF(10 + c * 38, 20 + row * 4.5, 38, 4.5);
                cell.penWidth = 0.1;
                cell.tableRow = row == 0 ? 0 : p * kRows + row;
                cell.tableColumn = c;
                if (row == 0) {
                    cell.text = c == 0 ? QStringLiteral("Время")
                                       : QStringLiteral("%1(вход.)").arg(1000 + c);
                } else if (c == 0) {
                    const QDateTime t = QDateTime(QDate(2026, 12, 7), QTime(0, 0))
                                            .addSecs(qint64(p * kRows + row) * 60);
                    cell.text = t.toString(QStringLiteral("dd.MM.yyyy H:mm:ss"));
                    cell.value = t;
                } else {
                    const qlonglong v = (p * 7 + row * 3 + c) % 23;
                    cell.text = QString::number(v);
                    cell.value = v;
                    cell.align = HAlign::Right;
                }
                page.primitives << cell;
            }
        r.pages << page;
    }
    return r;
}

// A line of /proc/self/status in kB.
long statusKb(const char *key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ')[0].toLong();
    return -1;
}

// Gives freed memory back first, so that an export that reuses what the one before freed is
// not measured short; then lets the peak resident size start again from the present one.
void resetPeak() {
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

void BM_ExportMemory(benchmark::State &state, const ExportFilter *filter) {
    static const PreparedReport report = longReport();
    QTemporaryDir dir;
    ExportSettings s;
    s.dpi = 150;
    s.locale = QLocale(QStringLiteral("ru_RU"));
    const QString path = dir.filePath(QStringLiteral("report.") + filter->extension);
    int pagesDone = 0;
    s.progress = [&](int done, int) {
        pagesDone = done;
        return true;
    };
    long before = 0, peak = 0;
    for (auto _ : state) {
        resetPeak();
        before = statusKb("VmRSS:");
        exportToFile(*filter, report, path, s);
        peak = statusKb("VmHWM:");
    }
    const QStringList written = QDir(dir.path()).entryList(QDir::Files);
    if (written.isEmpty() || pagesDone != kPages) {
        const std::string why = "the export wrote " + std::to_string(written.size()) +
                                " files and reported " + std::to_string(pagesDone) + " of " +
                                std::to_string(kPages) + " pages";
        state.SkipWithError(why.c_str());
        return;
    }
    state.counters["pages"] = kPages;
    state.counters["peak_MB"] = double(peak - before) / 1024.0;
}

} // namespace

int main(int argc, char **argv) {
    kp::bench::useOffscreenWhenUnset();
    QApplication app(argc, argv);
    for (const ExportFilter &f : exportFilters()) {
        if (f.id == u"bmp" && !kp::bench::quickMode()) continue;
        benchmark::RegisterBenchmark(("BM_ExportMemory/" + f.id).toStdString().c_str(),
                                     BM_ExportMemory, &f)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    return kp::bench::runRegistered(argc, argv, "bench-export-memory");
}
