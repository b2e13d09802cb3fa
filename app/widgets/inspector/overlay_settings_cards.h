#pragma once

// The settings bodies of the overlay kinds, shown inside the selected overlay clip's card (the
// dispatch that picks one is overlaySettingsEditorFor). Each builder returns a body for the ids it
// serves and none for any other; a body refreshes itself through OverlaySettingsBody::refresh.

#include "app/models/attitude_calibration.h"
#include "app/models/attitude_mount.h"
#include "app/models/overlay_catalog.h"
#include "app/timeline/overlay_clip.h"
#include "app/widgets/inspector/overlay_setting_rows.h"

#include <optional>

namespace kestrovan {

class TelemetryDataset;
struct TelemetrySnapshot;

OverlaySettingsBody* buildSnowSettings(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                       QWidget* parent);
OverlaySettingsBody* buildFourByFourSettings(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                             QWidget* parent);
OverlaySettingsBody* buildDirtbikeSettings(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                           QWidget* parent);
OverlaySettingsBody* buildAviationSettings(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                           QWidget* parent);
OverlaySettingsBody* buildMapSettings(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                      QWidget* parent);

// Camera position, upside down, "Set Straight & Level" (from the snapshot at the playback position,
// with telemetry and a loaded video) and "Reset", for the gauges that turn by a camera mount.
void addCameraMountControls(OverlaySettingsBody* body, QPointer<TelemetryState> telemetry,
                            std::function<AttitudeMount()> mount, std::function<void(const AttitudeMount::Changes&)> setMount,
                            std::function<void(const TelemetrySnapshot&)> calibrate, std::function<void()> reset);
// "Offsets: pitch 0.00°, roll 0.00°".
QString calibrationOffsetsText(const AttitudeCalibration& calibration);

// "4:35:00 PM": the seconds of the day (taken modulo a day), hour unpadded.
QString formatClockTime12h(int seconds);
// "4:35 pm", "12:00:00 AM", "4:35" (morning): seconds of the day, or none for anything else.
std::optional<int> parseClockTime12h(const QString& text);
// The time of day (UTC) of the dataset's first dated GPS sample.
std::optional<int> gpsTimeOfDaySeconds(const TelemetryDataset& dataset);
// The endurance clock's start: the override (0 included), else the active dataset's GPS time of day.
std::optional<int> enduranceClockStartSeconds(const StudioState& studio, const TelemetryState* telemetry);

}  // namespace kestrovan
