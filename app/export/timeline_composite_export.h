#pragma once

// The timeline road of an export: the whole timeline with its transitions, overlays and sound into
// one MP4 in a folder the user picks, ending completed, canceled or failed.

#include "app/export/export_services.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace kestrovan {

// Runs the timeline road to its end. Guards that stop it show their message and change nothing.
QCoro::Task<void> exportTimelineComposite(ExportServices services, ExportJob job);

// Removes what earlier exports left in the private temporary folder once it is at least 5 minutes
// old: composite work folders, reframe command files and host-rendered base videos. Never fails.
void sweepStaleTempFiles(std::chrono::seconds minimumAge = std::chrono::seconds(300));

// The sources' file names for log lines: each once, at most three, then " +N more".
QString describeExportSources(const QStringList& paths);

}  // namespace kestrovan
