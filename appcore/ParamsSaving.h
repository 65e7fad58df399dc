// "Изменить" of the vehicle parameters panel, without a window: what the panel's boxes save
// for the vehicles of a selection.
#pragma once

#include "config/ConfigFiles.h"

#include <QList>

namespace kp::appcore {

// The rule of a whole group: when the selection is one node without a vehicle record (a group,
// a subgroup or the default node), its vehicles get the input roles only and keep their group
// and subgroup; a selection of vehicles gets group, subgroup and roles. Either way every
// vehicle's keys reach Cars.ini in one replacement of the file, or none of them (the write
// error is raised).
void saveSelectionParams(config::CarsFile &cars, const QList<int> &devices, bool wholeNode,
                         const config::CarParams &panel);

} // namespace kp::appcore
