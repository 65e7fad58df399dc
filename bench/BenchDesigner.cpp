// The report designer on a template of 500 objects on one page: opening the window, selecting
// all, one arrow-key move, undo and redo, each timed until the canvas has painted (target: at
// most 100 ms each); then opening the shipped template with its chart (target: at most 300 ms).
// Wall time and the process's CPU time are printed side by side; the median of the runs counts.
// A main of its own: the steps are single user actions, not loops to average.
#include "platform/chart/ReportChart.h"
#include "platform/report/designer/DesignerCanvas.h"
#include "platform/report/designer/DesignerWindow.h"
#include "platform/report/template/TemplateFile.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace kp::report;

namespace {

// The cost of one step in milliseconds. median sorts by wall alone, so the cpu printed is that of
// the run with the median wall time, not a median of its own.
struct Times {
    double wall = 0, cpu = 0; // milliseconds
};

// CPU time of the whole process, all threads, in milliseconds: 2 s and 500,000 ns give 2000.5.
double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs the action and paints the canvas; fails loudly when nothing was painted.
Times timed(DesignerCanvas *&canvas, const std::function<void()> &action) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = cpuNow();
    action();
    // Events the action posted are handled first, so the forced repaint below shows its result.
    QApplication::processEvents();
    // repaint paints at once, so an unchanged paintCount means nothing was painted; the process
    // then ends with code 1 instead of reporting a time for no work.
    const int before = canvas->paintCount();
    canvas->repaint();
    if (canvas->paintCount() == before) {
        std::fprintf(stderr, "bench-designer: the canvas did not paint\n");
        std::exit(1);
    }
    Times t;
    t.wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
    t.cpu = cpuNow() - c0;
    return t;
}

// A landscape page with one title band of 500 objects in 20 columns and 25 rows, 13.5 apart across
// and 7 down, so the last row's top (168) stays inside the band's 180. In each ten, the ninth is a
// rectangle, the tenth a line of zero height, and the rest texts.
Report fiveHundred() {
    Report r;
    r.datasets = {QStringLiteral("DatasetGrid")};
    Page p;
    p.name = QStringLiteral("Page1");
    p.paperWidth = 297;
    p.paperHeight = 210;
    p.landscape = true;
    Band b;
    b.kind = BandKind::ReportTitle;
    b.name = QStringLiteral("ReportTitle1");
    b.height = 180;
    for (int i = 0; i < 500; ++i) {
        ReportObject o;
        o.name = QStringLiteral("Object%1").arg(i + 1);
        o.left = (i % 20) * 13.5;
        o.top = (i / 20) * 7;
        o.width = 13;
        o.height = 6;
        if (i % 10 == 8) {
            o.kind = ObjectKind::Rectangle;
            o.fill = QColor(230, 240, 255);
        } else if (i % 10 == 9) {
            o.kind = ObjectKind::Line;
            o.height = 0;
        } else {
            o.kind = ObjectKind::Text;
            // Odd objects show a field of DatasetGrid and even ones a label; for example, index 2
            // reads "Текст 3".
            o.text = i % 2 ? QStringLiteral("[DatasetGrid.\"INKolvo\"]")
                           : QStringLiteral("Текст %1").arg(i + 1);
            o.font.pointSize = 7;
            o.frame = i % 3 == 0;
        }
        b.objects << o;
    }
    p.bands << b;
    r.pages << p;
    return r;
}

// Each call builds a fresh registry holding the dataset the template names, with two columns and
// their captions but no rows.
DesignerHooks hooks() {
    DesignerHooks h;
    auto data = std::make_shared<DataRegistry>();
    data->setDataset(QStringLiteral("DatasetGrid"),
                     std::make_shared<TableDataset>(
                         QStringList{QStringLiteral("DTSTR"), QStringLiteral("INKolvo")},
                         QStringList{QStringLiteral("Время"), QStringLiteral("Вход")},
                         QList<QVariantList>()));
    h.data = [data] { return std::shared_ptr<const DataRegistry>(data); };
    h.chartPainter = kp::chart::paintReportChart;
    return h;
}

struct Step {
    const char *name;
    double limit;
    std::vector<Times> runs;
};

// Takes a copy and returns the element at size/2 by wall time: with seven runs, the fourth
// fastest. With an even count, the upper middle is taken, not a mean.
Times median(std::vector<Times> runs) {
    std::sort(runs.begin(), runs.end(), [](auto &a, auto &b) { return a.wall < b.wall; });
    return runs[runs.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Report big = fiveHundred();
    Report shipped;
    loadTemplate(QCoreApplication::applicationDirPath() + QStringLiteral("/trans.fr3"), shipped);
    if (shipped.pages.isEmpty()) {
        std::fprintf(stderr, "bench-designer: no trans.fr3 beside the benchmark\n");
        return 1;
    }
    Step open{"open the designer (500 objects)", 100, {}};
    Step selectAll{"select all", 100, {}};
    Step move{"one arrow-key move", 100, {}};
    Step undo{"undo", 100, {}};
    Step redo{"redo", 100, {}};
    Step openShipped{"open the shipped template", 300, {}};
    const int runs = 7;
    for (int run = 0; run < runs; ++run) {
        DesignerWindow *w = nullptr;
        DesignerCanvas *canvas = nullptr;
        // Opening: the window made, the template shown and painted.
        const auto w0 = std::chrono::steady_clock::now();
        const double c0 = cpuNow();
        w = new DesignerWindow(hooks());
        w->resize(1400, 900);
        w->open(big, QStringLiteral("big.fr3"));
        w->show();
        canvas = w->canvas();
        // With an empty action, timed only processes events and forces the first paint; its own
        // time is dropped because the outer timer from w0 covers the whole opening.
        const Times rest = timed(canvas, [] {});
        (void)rest;
        open.runs.push_back(
            {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0)
                 .count(),
             cpuNow() - c0});
        selectAll.runs.push_back(
            timed(canvas, [w] { w->action(QStringLiteral("actSelectAll"))->trigger(); }));
        // Each step is checked for its effect before the next one runs, so a step that did nothing
        // ends the benchmark with code 1 rather than being timed as cheap.
        if (w->document().selection().size() != 500) {
            std::fprintf(stderr, "bench-designer: select all picked %d objects, not 500\n",
                         int(w->document().selection().size()));
            return 1;
        }
        // The left edge of object {0, 0} marks move, undo and redo: undo must give this value back
        // and redo must leave it again.
        const double leftBefore = w->document().object({0, 0}).left;
        // Sent straight to the canvas, the key press is handled within the timed action.
        move.runs.push_back(timed(canvas, [canvas] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
            QApplication::sendEvent(canvas, &press);
        }));
        if (w->document().object({0, 0}).left == leftBefore) {
            std::fprintf(stderr, "bench-designer: the arrow key moved nothing\n");
            return 1;
        }
        undo.runs.push_back(
            timed(canvas, [w] { w->action(QStringLiteral("actUndo"))->trigger(); }));
        if (w->document().object({0, 0}).left != leftBefore) {
            std::fprintf(stderr, "bench-designer: undo did not put the objects back\n");
            return 1;
        }
        redo.runs.push_back(
            timed(canvas, [w] { w->action(QStringLiteral("actRedo"))->trigger(); }));
        if (w->document().object({0, 0}).left == leftBefore) {
            std::fprintf(stderr, "bench-designer: redo did not move the objects again\n");
            return 1;
        }
        // The redone move leaves the window changed; this answer keeps the deletion from stopping
        // at a save question.
        w->askSaveChanges = [] { return 0x00010000; }; // QMessageBox::No: nothing to keep
        delete w;

        const auto s0 = std::chrono::steady_clock::now();
        const double sc0 = cpuNow();
        w = new DesignerWindow(hooks());
        w->resize(1400, 900);
        w->open(shipped, QStringLiteral("trans.fr3"));
        w->show();
        canvas = w->canvas();
        timed(canvas, [] {});
        openShipped.runs.push_back(
            {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s0)
                 .count(),
             cpuNow() - sc0});
        delete w;
    }
    std::printf("Report designer, median of %d runs, until the canvas has painted:\n", runs);
    bool within = true;
    // A step passes when its median wall time is within its limit; CPU time is shown but not
    // judged. main returns 0 even when a step is over.
    for (const Step *s : {&open, &selectAll, &move, &undo, &redo, &openShipped}) {
        const Times m = median(s->runs);
        const bool ok = m.wall <= s->limit;
        within = within && ok;
        std::printf("  %-34s wall %7.1f ms   cpu %7.1f ms   (target: at most %.0f ms)%s\n", s->name,
                    m.wall, m.cpu, s->limit, ok ? "" : "  OVER");
    }
    std::printf("%s\n", within ? "all within their targets" : "some steps over their targets");
    return 0;
}
