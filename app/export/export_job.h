#pragma once

// An export's whole input, taken once when Export is pressed: the project document and what the
// studio and the telemetry showed at that moment. Edits made while the export runs never reach it.

#include "app/export/composite_overlay_frame.h"
#include "app/native_preview/native_spherical_preview_calibration.h"
#include "app/telemetry/telemetry_dataset.h"
#include "app/timeline/project_document.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

// The studio's view of the loaded video and of the overlay kinds.
struct ExportStudioView {
    std::optional<QString> videoPath;
    int displayWidth = 0;
    int displayHeight = 0;
    int loadedVideoRotation = 0;
    std::optional<int> exportResolution;  // none: the source size
    int enabledOverlayCount = 0;
    std::vector<OverlayPlacement> videoOverlays;  // the kinds drawn on the video, catalogue order
};

// The telemetry an export reads: the series choice, the active dataset and the loaded dataset of
// every video asset of the document. Datasets share their series, so holding them copies no list.
struct ExportTelemetry {
    TelemetryDataMode mode = TelemetryDataMode::original;
    std::optional<TelemetryDataset> active;
    SharedList<TelemetryAltitudePoint> activeAltitudeProfile;
    std::map<QString, TelemetryDataset> byAssetId;
    std::map<QString, std::shared_ptr<const TelemetryDataset>> gpsByAssetId;  // parsed GPS tracks

    std::optional<TelemetryDataset> datasetForAsset(const QString& assetId) const;
};

struct ExportJob {
    ProjectDocument document;
    ProjectCanvas canvas;                      // the canvas in force
    std::optional<VideoClip> loadedVideoClip;  // the clip showing the loaded video at the press
    ExportStudioView studio;
    AviationOverlaySettings settings;
    NativeSphericalPreviewCalibration calibration;
    ExportTelemetry telemetry;
};

}  // namespace kestrovan
