#pragma once

// Takes an export's job from the live states at the press of Export.

#include "app/export/export_job.h"

#include <QString>

#include <optional>

namespace kestrovan {

class LoadedTelemetry;
class ProjectState;
class StudioState;

// The open project's document, the studio's view values, the overlay settings with the live 360
// calibration, and the telemetry the export reads; without a studio or telemetry, their defaults.
// Parses the document's GPS tracks not parsed yet (through the project's own cache).
ExportJob takeExportJob(ProjectState& project, const StudioState* studio, const LoadedTelemetry* telemetry);

// The clip showing the loaded file: the one under the playhead when it shows it, else the first in
// timeline order.
std::optional<VideoClip> findLoadedVideoClip(const ProjectState& project, const QString& path);

}  // namespace kestrovan
