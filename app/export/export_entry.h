#pragma once

// The export button and the Relink action: one run at a time, the timeline road when the timeline
// has video clips (after its media is recovered), else the loaded video's own road.

#include "app/export/export_services.h"

#include <qcoro/qcorotask.h>


namespace kestrovan {

// Starts one run unless an export, a relink or a media recovery is under way.
QCoro::Task<void> startExport(ExportServices services);

// Relinks the source an earlier export could not read and, once relinked, exports again.
QCoro::Task<void> relinkAndExport(ExportServices services);

}  // namespace kestrovan
