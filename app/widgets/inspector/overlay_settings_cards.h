#pragma once

// The settings bodies of the overlay kinds, shown inside the selected overlay clip's card (the
// dispatch that picks one is overlaySettingsEditorFor, by the card key each kind names). Each builder
// returns a body for the variants of its family and none for any other; a body refreshes itself
// through OverlaySettingsBody::refresh.

#include "app/models/attitude_calibration.h"
#include "app/models/attitude_mount.h"
#include "app/models/overlay_catalog.h"
#include "app/timeline/overlay_clip.h"
#include "app/widgets/inspector/overlay_setting_rows.h"

#include <optional>

namespace kestrovan {

class TelemetryDataset;
struct TelemetrySnapshot;

// What a settings card's maker is handed: the shared states, the selected clip and its kind's catalog
// row, and the variant of the card family the kind asks for (its card key, said by the kind).
struct OverlaySettingsCardRequest {
    const OverlaySettingsContext& context;
    const OverlayDefinition& definition;
    const QString& variant;
    const OverlayClip& clip;
    QWidget* parent;
};

// Makes the body of one card family for a request, or none where the variant is not one of its own.
using OverlaySettingsCardMaker = QWidget* (*)(const OverlaySettingsCardRequest&);

// Makes a card family known to the inspector; each card file registers its family with one line:
//     KESTROVAN_REGISTER_OVERLAY_SETTINGS_CARD(aviation, makeAviationCard);
// registers `makeAviationCard` for the card family "aviation" that kinds name in their card key.
class OverlaySettingsCardRegistration {
public:
    OverlaySettingsCardRegistration(const char* family, OverlaySettingsCardMaker make);
};

#define KESTROVAN_REGISTER_OVERLAY_SETTINGS_CARD(family, make) \
    static const ::kestrovan::OverlaySettingsCardRegistration kestrovanOverlaySettingsCard_##family(#family, make)

// The maker registered for a card family, or none.
OverlaySettingsCardMaker overlaySettingsCardMaker(const QString& family);

OverlaySettingsBody* buildSnowSettings(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                       const QString& variant, QWidget* parent);
OverlaySettingsBody* buildFourByFourSettings(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                             const QString& variant, QWidget* parent);
OverlaySettingsBody* buildDirtbikeSettings(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                           const QString& variant, QWidget* parent);
OverlaySettingsBody* buildAviationSettings(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                           const QString& variant, QWidget* parent);
OverlaySettingsBody* buildMapSettings(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                      const QString& variant, QWidget* parent);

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
