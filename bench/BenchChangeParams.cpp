// "Изменить" for a group node of 1,000 vehicles: the input roles of every vehicle written to
// Cars.ini, then the tree rebuilt, against a kelvon-monitor with that fleet imported. The writes
// and the rebuild are measured apart and together; the target is 1.5 s for the whole press.
// The benchmark runs its own session bus and an offscreen window.
//
// The press runs twice: with the rebuild asking the server for every vehicle again (kept:0, the
// reference) and from the server's enumeration kept from the last fill (kept:1, as the program
// runs); the summary gives wall and CPU time of both and their ratio, and the benchmark fails
// when the roles were not written or the tree lost the fleet.
#include "BenchRun.h"
#include "MonitorEnvironment.h"
#include "Timing.h"
#include "app/CarsTreeView.h"
#include "app/FleetTree.h"
#include "app/Mainform.h"
#include "config/ConfigFiles.h"
#include "platform/core/AppDir.h"
#include "server/Kelvon_ocx.h"

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QStandardItemModel>

#include <map>
#include <memory>
#include <string>

namespace {

std::map<std::string, kp::bench::Timed> fastest; // per configuration, the fastest press
std::map<std::string, bool> workDone;

constexpr int kCars = 1000;
constexpr int kFirstDevice = 200001;

std::unique_ptr<kp::bench::MonitorEnvironment> env;

bool setUp() {
    env = std::make_unique<kp::bench::MonitorEnvironment>();
    if (!env->startBus()) return false;

    // One group holds the whole fleet, spread over its two subgroups and the group itself.
    QByteArray csv = kp::bench::fleetHeader();
    QByteArray cars;
    for (int c = 1; c <= kCars; ++c) {
        const int device = kFirstDevice + c - 1;
        csv += kp::bench::fleetVehicle(c % 20 + 1, c, device, QStringLiteral("Петров П. П."));
        cars += "[" + QByteArray::number(device) +
                "]\r\nGroup1=1\r\nGroup2=" + QByteArray::number(c % 3) +
                "\r\nD1=1\r\nD2=1\r\nD3=1\r\nD4=1\r\n";
    }
    const QString appDir = env->path(QStringLiteral("app"));
    if (!kp::bench::writeFile(appDir + "/TS/GroupLVL1.ini",
                              "[Groups]\r\ncount=2\r\n1=Весь парк\r\n2=Резерв\r\n") ||
        !kp::bench::writeFile(appDir + "/TS/GroupLVL2.ini",
                              "[Group1]\r\ncount=2\r\n1=Утро\r\n2=Вечер\r\n") ||
        !kp::bench::writeFile(appDir + "/TS/Cars.ini", cars))
        return false;
    kp::setAppDirForTests(appDir);
    return env->import(QStringLiteral("fleet"), csv) && env->startServer();
}

QList<int> allDevices() {
    QList<int> devices;
    for (int c = 0; c < kCars; ++c)
        devices << kFirstDevice + c;
    return devices;
}

// Each pass writes other roles than the last, so every key really changes.
kp::config::InputRoles rolesOfPass(int pass) {
    using kp::config::InputRole;
    const InputRole r = pass % 2 == 0 ? InputRole::Entering : InputRole::Leaving;
    return {r, r, InputRole::Carried, InputRole::NotUsed};
}

// The writes alone: 4,000 keys in one replacement of the file.
void BM_WriteRolesOfGroup(benchmark::State &state) {
    const QList<int> devices = allDevices();
    int pass = 0;
    for (auto _ : state)
        kp::config::CarsFile().saveRoles(devices, rolesOfPass(++pass));
}

// The rebuild alone: the window's tree fill with 1,000 vehicles in the group.
void BM_RebuildTree(benchmark::State &state) {
    TForm1 w;
    w.Automation = new TKelvonAutomation(&w);
    w.FillCarsTree(); // connects
    for (auto _ : state)
        w.FillCarsTree();
}

// The whole press of "Изменить" with the group node selected.
void BM_ChangeParamsOfGroup(benchmark::State &state) {
    TForm1 w;
    w.Automation = new TKelvonAutomation(&w);
    w.FillCarsTree();
    auto *model = static_cast<QStandardItemModel *>(w.trvCars->model());
    const bool kept = state.range(0) != 0;
    const std::string name = kept ? "press-kept" : "press-asking";
    int pass = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!kept) w.KeptFleet.reset(); // the rebuild asks the server, as before
        const QList<QStandardItem *> found = model->findItems(QStringLiteral("Весь парк"));
        if (found.isEmpty()) {
            state.SkipWithError("no group node");
            break;
        }
        const QModelIndex group = found.first()->index();
        w.trvCars->selectionModel()->select(group, QItemSelectionModel::ClearAndSelect);
        const kp::config::InputRole role = rolesOfPass(++pass)[0];
        w.cmbD1->setCurrentIndex(kp::config::inputRoleBoxPosition(role));
        if (w.selectedVehicles().vehicles.size() != kCars) {
            state.SkipWithError("the group does not hold the fleet");
            break;
        }
        state.ResumeTiming();
        const kp::bench::Timed t = kp::bench::timed([&] { w.btnChangeParamsClick(); });
        auto it = fastest.find(name);
        if (it == fastest.end() || t.wall < it->second.wall) fastest[name] = t;
    }
    const bool written =
        kp::config::CarsFile().calcRole(kFirstDevice + 7, 1) == rolesOfPass(pass)[0];
    const QModelIndexList vehicles =
        model->match(model->index(0, 0), Qt::DisplayRole, QStringLiteral("*"), -1,
                     Qt::MatchWildcard | Qt::MatchRecursive);
    workDone[name] = written && vehicles.size() >= kCars;
    if (!written) state.SkipWithError("the roles were not written");
}

} // namespace

BENCHMARK(BM_WriteRolesOfGroup)->Unit(benchmark::kMillisecond)->Apply(kp::bench::quickOnce);
BENCHMARK(BM_RebuildTree)->Unit(benchmark::kMillisecond)->Apply(kp::bench::minTime<3>);
BENCHMARK(BM_ChangeParamsOfGroup)
    ->ArgName("kept")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Apply(kp::bench::minTime<3>);

int main(int argc, char **argv) {
    kp::bench::useOffscreenWhenUnset();
    QApplication app(argc, argv);
    const int rc =
        kp::bench::runBenchmarks(argc, argv, "bench-change-params", setUp, [] { env.reset(); });
    if (rc != 0) return rc;
    if (fastest.count("press-asking") && fastest.count("press-kept"))
        kp::bench::printComparison("\"Изменить\", 1,000 vehicles, with the tree rebuild (asking "
                                   "the server again, then from the kept enumeration)",
                                   fastest["press-asking"], fastest["press-kept"], 0.4);
    for (const auto &[name, done] : workDone)
        kp::bench::requireWork(
            done, (name + ": the roles were not written or the tree lost the fleet").c_str());
    return 0;
}
