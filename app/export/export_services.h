#pragma once

#include "app/export/composite_overlay_frame.h"
#include "app/export/export_job.h"
#include "app/export/export_media_recovery.h"

#include <functional>

namespace kestrovan {

class DesktopAnalytics;
class ExportEnvironment;
class ExportStatusSink;
class NativeBaseVideoExporter;
class OverlayExportController;
class ProjectState;

// The collaborators of an export run, handed over at the press of the button. The run reads the
// project only through the job it takes (`takeJob`), once its media are recovered.
struct ExportServices {
    OverlayExportController* controller = nullptr;
    ExportEnvironment* environment = nullptr;
    DesktopAnalytics* analytics = nullptr;
    ExportStatusSink* status = nullptr;
    // The open project, edited only by the media recovery before a timeline export.
    ProjectState* project = nullptr;
    // The job of the open project as it stands now.
    std::function<ExportJob()> takeJob;
    // The painters of exported frames: the editor's own unless a test injects its makers.
    OverlayPainterMakers makePainter = overlayPainterMakerFor;
    MapBasemapProvider* basemaps = nullptr;
    MissingMediaDialogOpener openMissingMediaDialog;
    NativeBaseVideoExporter* nativeExporter = nullptr;  // the host's 360 renderer; ffmpeg's v360 without one
};

}  // namespace kestrovan
