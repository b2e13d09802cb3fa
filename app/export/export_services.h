#pragma once

#include "app/export/composite_overlay_frame.h"
#include "app/export/export_media_recovery.h"
#include "app/native_preview/native_spherical_preview_calibration.h"

namespace kestrovan {

class DesktopAnalytics;
class ExportEnvironment;
class NativeBaseVideoExporter;
class OverlayExportController;
class ProjectState;
class StudioState;
class TelemetryState;

// Everything an export run works with, handed over at the press of the button.
struct ExportServices {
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
    MissingMediaDialogOpener openMissingMediaDialog;
    NativeBaseVideoExporter* nativeExporter = nullptr;  // the host's 360 renderer, once one is plugged in
};

}  // namespace kestrovan
