/*
 * Routes the panel's save to a roles-only write for a whole node, else a full write.
 */
#include "ParamsSaving.h"

namespace kp::appcore {

void saveSelectionParams(config::CarsFile &cars, const QList<int> &devices, bool wholeNode,
                         const config::CarParams &panel) {
    if (wholeNode)
        cars.saveRoles(devices, panel.roles);
    else
        cars.saveParams(devices, panel);
}

} // namespace kp::appcore
