// The main window's fleet tree and vehicle parameters panel: the tree fill, the panel's reaction
// to the current node, the saving of a selection's parameters, and the group list editor command.
#include "Mainform.h"

#include "app/CarsTreeView.h"
#include "app/FleetTree.h"
#include "appcore/ParamsSaving.h"
#include "config/ConfigFiles.h"
#include "config/Groupchange.h"
#include "platform/ui/BusyCursor.h"
#include "platform/ui/MessageBoxes.h"
#include "server/HResult.h"
#include "server/Kelvon_ocx.h"
#include "server/Link.h"

#include <QAction>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStandardItemModel>

#include <memory>

namespace {

// Chooses the item at a zero-based position; a position outside the items chooses none.
void choosePosition(QComboBox *box, int position) {
    box->setCurrentIndex(position >= 0 && position < box->count() ? position : -1);
}

// The stored value of a box: the chosen position + 1, 0 when nothing is chosen.
int storedValue(const QComboBox *box) { return box->currentIndex() + 1; }

// The role a role box chooses; Unknown (stored as 0) when nothing is chosen.
kp::config::InputRole roleOf(const QComboBox *box) {
    return kp::config::inputRoleAtBoxPosition(box->currentIndex());
}

} // namespace

void TForm1::setupFleetTree() {
    auto guarded = [this](void (TForm1::*handler)()) {
        return
            [this, handler] { kp::ui::runGuarded(this, [this, handler] { (this->*handler)(); }); };
    };
    connect(trvCars->selectionModel(), &QItemSelectionModel::currentChanged, this,
            guarded(&TForm1::trvCarsChange));
    connect(cmbGroup, &QComboBox::activated, this, guarded(&TForm1::cmbGroupChange));
    connect(btnChangeParams, &QPushButton::clicked, this, guarded(&TForm1::btnChangeParamsClick));
    connect(N2, &QAction::triggered, this, guarded(&TForm1::N2Click));
}

void TForm1::FillCarsTree(bool keptFleet) {
    auto *model = static_cast<QStandardItemModel *>(trvCars->model());
    if (!Automation) throw kp::EOleError(QStringLiteral("Нет связи с сервером мониторинга"));
    // The kept enumeration stands for the server while the connection that gave it stands.
    if (keptFleet && KeptFleet && Automation->serverStillThere() &&
        KeptFleetServer.lock() == Automation->GetDunk()) {
        kp::app::FleetTreeFill fill;
        cmbGroup->clear();
        cmbSubGroup->clear();
        cmbGroup->addItems(fill.buildGroups(*model));
        cmbGroup->setCurrentIndex(-1);
        fill.placeVehicles(*model, *KeptFleet);
        trvCars->collapseAll();
        return;
    }
    KeptFleet.reset();
    KeptFleetServer.reset();
    // A server that went away since the last fill is looked up afresh.
    Automation->reconnect();
    // A change of the server's lists makes the kept enumeration stale.
    // (The server client outlives a window.)
    Automation->OnChangeCarsLists = [window = QPointer<TForm1>(this)](QObject *) {
        if (!window) return;
        window->KeptFleet.reset();
        ++window->FleetListsChanges;
    };
    // The announcement can arrive while the fill waits for the server (see btnChangeParamsClick).
    const int changesBefore = FleetListsChanges;
    kp::app::FleetTreeFill fill;
    cmbGroup->clear();
    cmbSubGroup->clear();
    cmbGroup->addItems(fill.buildGroups(*model));
    cmbGroup->setCurrentIndex(-1);
    // Whatever happens while the vehicles are placed, the tree shows collapsed afterwards.
    struct Collapse {
        TCarsTreeView *tree;
        ~Collapse() { tree->collapseAll(); }
    } collapse{trvCars};
    fill.placeVehicles(*model, *Automation);
    if (FleetListsChanges != changesBefore) return;
    KeptFleet = fill.enumeration();
    KeptFleetServer = Automation->GetDunk();
}

kp::app::SelectionVehicles TForm1::selectedVehicles() const {
    return kp::app::vehiclesOfSelection(trvCars->selectedInOrder());
}

void TForm1::trvCarsChange() {
    const QModelIndex current = trvCars->currentIndex();
    if (!current.isValid()) return;
    if (const TCarsParams *car = kp::app::carRecord(current)) {
        EnableParamControls(1, true);
        EnableParamControls(2, true);
        LoadCarParams(car->Device);
    } else {
        EnableParamControls(1, false);
        EnableParamControls(2, true);
    }
}

void TForm1::EnableParamControls(int kind, bool on) {
    if (kind == 1) {
        cmbGroup->setEnabled(on);
        cmbSubGroup->setEnabled(on);
        if (!on) {
            cmbGroup->setCurrentIndex(-1);
            cmbSubGroup->setCurrentIndex(-1);
        }
    } else if (kind == 2) {
        for (QComboBox *box : {cmbD1, cmbD2, cmbD3, cmbD4}) {
            box->setEnabled(on);
            box->setCurrentIndex(0); // "N/A"
        }
    }
}

void TForm1::LoadCarParams(std::int32_t device) {
    const kp::config::CarParams saved = kp::config::CarsFile().panelParams(device);
    choosePosition(cmbGroup, saved.group - 1);
    cmbGroupChange();
    choosePosition(cmbSubGroup, saved.subgroup - 1);
    QComboBox *roles[kp::config::kInputCount] = {cmbD1, cmbD2, cmbD3, cmbD4};
    for (int i = 0; i < kp::config::kInputCount; ++i)
        choosePosition(roles[i], kp::config::inputRoleBoxPosition(saved.roles[i]));
}

void TForm1::cmbGroupChange() {
    cmbSubGroup->clear();
    const int group = storedValue(cmbGroup);
    cmbSubGroup->addItems(kp::config::SubgroupsFile().names(group));
    cmbSubGroup->setCurrentIndex(-1);
}

void TForm1::btnChangeParamsClick() {
    // A large group takes a moment to write and to place again in the tree.
    const kp::ui::BusyCursor busy;
    const kp::app::SelectionVehicles selection = selectedVehicles();
    QList<int> devices;
    devices.reserve(qsizetype(selection.vehicles.size()));
    for (const TCarsParams *car : selection.vehicles)
        devices.append(car->Device);
    {
        // Every vehicle's keys reach Cars.ini in one replacement of the file, or none of them.
        kp::config::CarsFile cars;
        const kp::config::InputRoles roles{roleOf(cmbD1), roleOf(cmbD2), roleOf(cmbD3),
                                           roleOf(cmbD4)};
        kp::appcore::saveSelectionParams(cars, devices, selection.wholeNode,
                                         {storedValue(cmbGroup), storedValue(cmbSubGroup), roles});
    }
    // The records above belong to the nodes this discards. Only Cars.ini changed: the server's
    // enumeration of the last fill places the vehicles again.
    RebuildCarsTree(unansweredRebuildText());
}

void TForm1::RebuildCarsTree(const QString &unansweredText) {
    // When the kept enumeration cannot place the vehicles, the server is asked, and a server
    // that hangs must neither freeze the window for the call timeout nor report its silence
    // twice: the window repaints while the fill waits, and the operator reads one message
    // instead of the HRCHECK box and the fill's error.
    const kp::server::ResponsiveWaits responsive;
    struct Unanswered {
        TKelvonAutomation *client;
        explicit Unanswered(TKelvonAutomation *c) : client(c) {
            if (client) client->setUnansweredRaises(true);
        }
        ~Unanswered() {
            if (client) client->setUnansweredRaises(false);
        }
    } unanswered{Automation};
    try {
        FillCarsTree(true);
    } catch (const kp::EOleSysError &e) {
        if (e.errorCode() != kp::hr::RPC_E_TIMEOUT) throw;
        throw kp::EOleError(unansweredText);
    }
}

QString TForm1::unansweredRebuildText() {
    return QStringLiteral("Параметры ТС сохранены, но дерево ТС не обновлено: сервер мониторинга "
                          "не ответил за 10 секунд (завис или перегружен). Перезапустите сервер "
                          "мониторинга и нажмите «Изменить» еще раз.");
}

void TForm1::N2Click() {
    auto editor = std::make_unique<TForm2>();
    Form2 = editor.get();
    struct Forget {
        ~Forget() { Form2 = nullptr; }
    } forget;
    editor->exec();
    // Whether or not anything changed: the group lists are read again and the vehicles placed
    // by the enumeration of the last fill, or by the server when its lists changed since.
    const kp::ui::BusyCursor busy;
    RebuildCarsTree(unansweredGroupsRebuildText());
}

QString TForm1::unansweredGroupsRebuildText() {
    return QStringLiteral("Изменения списка групп сохранены, но дерево ТС не обновлено: сервер "
                          "мониторинга не ответил за 10 секунд (завис или перегружен). "
                          "Перезапустите сервер мониторинга и откройте «Список групп» еще раз.");
}
