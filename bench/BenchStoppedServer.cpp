// A run against a server that stopped answering (SIGSTOP): how long "Отмена" takes until the
// window is idle again, and how long "Выход" takes until the window is gone. Targets: 1 s and
// 2 s. The run is stopped inside a call that gets no answer.
#include "BenchRun.h"
#include "MonitorEnvironment.h"
#include "app/CarsTreeView.h"
#include "app/Mainform.h"
#include "platform/core/AppDir.h"
#include "server/Kelvon_ocx.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimeEdit>
#include <QTimer>

#include <csignal>
#include <memory>

namespace {

std::unique_ptr<kp::bench::MonitorEnvironment> env;

bool setUp() {
    env = std::make_unique<kp::bench::MonitorEnvironment>();
    if (!env->startBus()) return false;
    const QByteArray fleet =
        kp::bench::fleetHeader() + "depot.kgr,Автоколонна,,,4711,ЛиАЗ-5256,АВ 471 63,,,,,\n";
    const QString appDir = env->path(QStringLiteral("app"));
    if (!kp::bench::writeFile(appDir + "/TS/Cars.ini", "[4711]\r\nD1=2\r\n")) return false;
    kp::setAppDirForTests(appDir);
    return env->import(QStringLiteral("fleet"), fleet) && env->startServer();
}

void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A window with the vehicle selected, its run started against the stopped server and waiting in
// a call. The caller continues the server when done.
std::unique_ptr<TForm1> startStuckRun(benchmark::State &state) {
    auto w = std::make_unique<TForm1>();
    w->Automation = new TKelvonAutomation(w.get());
    w->ResultPath = kp::appDir() + QStringLiteral("/result.dbf");
    w->show();
    w->FillCarsTree();
    auto *model = static_cast<QStandardItemModel *>(w->trvCars->model());
    const QModelIndexList found =
        model->match(model->index(0, 0), Qt::DisplayRole, QStringLiteral("ЛиАЗ*"), 1,
                     Qt::MatchWildcard | Qt::MatchRecursive);
    if (found.isEmpty()) {
        state.SkipWithError("the vehicle is not in the tree");
        return nullptr;
    }
    w->trvCars->selectionModel()->select(found.first(), QItemSelectionModel::ClearAndSelect);
    w->DateBegin->setDate(QDate(2024, 6, 3));
    w->TimeBegin->setTime(QTime(8, 0));
    w->DateEnd->setDate(QDate(2024, 6, 3));
    w->TimeEnd->setTime(QTime(20, 0));
    ::kill(pid_t(env->serverPid()), SIGSTOP);
    w->Button1Click();
    waitMs(500); // the run is inside its first call now, and no answer comes
    return w;
}

bool idle(const TForm1 &w) { return w.CalcThread.isNull() && w.GroupBox2->isEnabled(); }

void BM_CancelAgainstStoppedServer(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TForm1> w = startStuckRun(state);
        if (!w) return;
        state.ResumeTiming();
        w->Button1Click(); // "Отмена"
        {
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (idle(*w)) loop.quit();
            });
            poll.start(1);
            loop.exec();
        }
        state.PauseTiming();
        ::kill(pid_t(env->serverPid()), SIGCONT);
        w.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_CloseAgainstStoppedServer(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TForm1> w = startStuckRun(state);
        if (!w) return;
        state.ResumeTiming();
        w->N3->trigger(); // "Выход": returns once the window is closed
        state.PauseTiming();
        if (w->isVisible() || !w->CalcThread.isNull()) state.SkipWithError("the window stayed");
        ::kill(pid_t(env->serverPid()), SIGCONT);
        w.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_CancelAgainstStoppedServer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Apply(kp::bench::quickOnce);
BENCHMARK(BM_CloseAgainstStoppedServer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Apply(kp::bench::quickOnce);

int main(int argc, char **argv) {
    kp::bench::useOffscreenWhenUnset();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false); // the benchmark closes windows and goes on
    return kp::bench::runBenchmarks(argc, argv, "bench-stopped-server", setUp, [] { env.reset(); });
}
