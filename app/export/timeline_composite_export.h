#pragma once

// The timeline road of an export: the whole timeline with its transitions, overlays and sound into
// one MP4 in a folder the user picks, ending completed, canceled or failed.

#include "app/export/composite_overlay_frame.h"
#include "app/native_preview/native_spherical_preview_calibration.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace kestrovan {

class DesktopAnalytics;
class ExportEnvironment;
class OverlayExportController;
class ProjectState;
class StudioState;
class TelemetryState;

struct TimelineExportServices {
    OverlayExportController* controller = nullptr;
    ExportEnvironment* environment = nullptr;
    DesktopAnalytics* analytics = nullptr;
    ProjectState* project = nullptr;
    StudioState* studio = nullptr;
    const TelemetryState* telemetry = nullptr;
    AviationOverlaySettings settings;
    NativeSphericalPreviewCalibration calibration;
    const OverlayPainterFactory* painters = nullptr;
    MapBasemapProvider* basemaps = nullptr;
};

// Runs the timeline road to its end. Guards that stop it show their message and change nothing.
QCoro::Task<void> exportTimelineComposite(TimelineExportServices services);

// Removes what earlier exports left in the private temporary folder once it is at least 5 minutes
// old: composite work folders, reframe command files and host-rendered base videos. Never fails.
void sweepStaleTempFiles(std::chrono::seconds minimumAge = std::chrono::seconds(300));

// The sources' file names for log lines: each once, at most three, then " +N more".
QString describeExportSources(const QStringList& paths);

}  // namespace kestrovan
