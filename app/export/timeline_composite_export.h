#pragma once

// The timeline road of an export: the whole timeline with its transitions, overlays and sound into
// one MP4 in a folder the user picks, ending completed, canceled or failed.

#include "app/export/export_services.h"

#include <qcoro/qcorotask.h>

namespace kestrovan {

// Runs the timeline road to its end. Guards that stop it show their message and change nothing.
QCoro::Task<void> exportTimelineComposite(ExportServices services, ExportJob job);

}  // namespace kestrovan
