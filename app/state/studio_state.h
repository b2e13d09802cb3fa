#pragma once

#include "app/models/aviation_overlay_settings.h"
#include "app/models/export_status_sink.h"
#include "app/models/overlay_catalog.h"
#include "app/native_preview/native_spherical_preview_calibration.h"
#include "app/overlays/kinds/aviation_kinds.h"
#include "app/overlays/kinds/dirtbike_kinds.h"
#include "app/overlays/kinds/four_by_four_kinds.h"
#include "app/overlays/kinds/snow_kinds.h"
#include "app/state/overlay_ui_state.h"
#include "app/util/enum_text.h"
#include "app/util/rotation_degrees.h"
#include "app/util/shared_list.h"
#include "app/telemetry/telemetry_series.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>
#include <vector>

namespace kestrovan {

class DesktopAnalytics;
class TelemetryState;
struct TelemetrySnapshot;

// The editor's UI state: open panels, the selected overlay kind, where each overlay kind sits, the
// loaded video and its rotations, and the export status fields. Most UI events reach analytics
// through it, with properties describing the editor at that moment.
class StudioState : public QObject, public ExportStatusSink {
    Q_OBJECT
public:
    explicit StudioState(DesktopAnalytics* analytics = nullptr, QObject* parent = nullptr);
    ~StudioState() override;

    // Reporting.
    void trackEvent(const QString& name, const QVariantMap& properties = {});
    void trackOverlayEvent(const QString& name, const QString& overlayId, const QVariantMap& extra = {});
    void trackOverlaySettingChanged(const QString& overlayId, const QString& setting, const QVariant& value = {});
    void trackSelectedOverlaySetting(const QString& setting, const QVariant& value);
    // A text title's setting, reported for the kind that carries text clips.
    void trackTextOverlaySetting(const QString& setting, const QVariant& value = {});
    // While held, setting changes are stored and announced but not reported: a slider reports its
    // setting once, where the drag ends, not at every value it passes.
    void holdSettingReports(bool held) { settingReportsHeld_ = held; }
    bool settingReportsHeld() const { return settingReportsHeld_; }
    // The reported text of a setting value: "true"/"false", whole numbers in digits, real numbers in
    // their shortest form with ".0" when whole, colours as their ARGB number, texts as they are.
    static QString settingValueText(const QVariant& value);

    std::vector<OverlayDefinition> enabledOverlays() const;
    std::vector<OverlayDefinition> videoOverlays() const;
    static const OverlayDefinition* overlayDefinition(const QString& overlayId);

    // Panels.
    std::optional<QString> leftPanel() const { return leftPanel_; }
    std::optional<QString> rightPanel() const { return rightPanel_; }
    std::optional<OverlayCategoryId> gaugesCategoryFilter() const { return gaugesCategoryFilter_; }
    // The gauges panel's chips: stores, reports "overlay_category_opened" and announces; the chosen
    // category again changes nothing.
    void selectOverlayCategory(std::optional<OverlayCategoryId> category);
    std::optional<QString> selectedOverlayId() const { return selectedOverlayId_; }
    void openAccountPanel();
    void toggleAiAudioPanel();
    void toggleRightPanel(const QString& panelId);
    void closeRightPanel();
    void toggleInsta360Panel() { toggleRightPanel(QStringLiteral("insta360")); }
    void openInsta360Panel();
    // The panels a selection opens (an overlay, a transition, an audio lane or clip). While an export
    // runs with its panel open they leave that panel in place, so its progress stays in view; the
    // header's buttons still switch panels.
    void openOverlayPanel();
    void openTransitionPanel();
    // Show the audio or record panel on the right (no analytics; pressing again keeps it open).
    void showAudioRightPanel();
    bool exportPanelHeld() const;
    void showRecordRightPanel();
    void closePanel();
    // The icon rail's left-panel toggles: close the panel when it is open, else open it in place of
    // any other left panel.
    void toggleGaugesPanel();
    void toggleTextPanel();
    void toggleTransitionsPanel();

    // Video and rotation.
    std::optional<QString> videoPath() const { return videoPath_; }
    int videoWidth() const { return videoWidth_; }
    int videoHeight() const { return videoHeight_; }
    int containerRotation() const { return containerRotation_; }
    int previewRotation() const { return previewRotation_; }
    double videoPositionMs() const { return videoPositionMs_; }
    // The preview's position copy: replaced only when it moves by 1 ms or more; nobody is told.
    void notePlaybackPositionMs(double positionMs) {
        if (std::abs(positionMs - videoPositionMs_) >= 1.0) videoPositionMs_ = positionMs;
    }
    void setVideo(const QString& path);
    // The workspace's quiet write of the loaded path: rotations, reports and listeners stay untouched.
    void assignVideoPath(std::optional<QString> path) { videoPath_ = std::move(path); }
    static QString fileExtensionOf(const QString& path);
    void closeVideo();
    void setVideoSize(int width, int height);
    void assignPreviewRotation(int degrees) { previewRotation_ = normalizeRotation(degrees); }
    void assignContainerRotation(int degrees) { containerRotation_ = normalizeRotation(degrees); }
    void setPreviewRotation(int degrees);
    void rotatePreviewClockwise() { setPreviewRotation(previewRotation_ + 90); }
    void setDetectedRotation(int degrees);
    // (container rotation + preview rotation) in 0..359; a quarter turn swaps the displayed sides.
    int loadedVideoRotation() const { return normalizeRotation(containerRotation_ + previewRotation_); }
    bool isQuarterTurn() const;
    int displayVideoWidth() const;
    int displayVideoHeight() const;

    // Overlay placement.
    OverlayUiState overlayState(const QString& overlayId) const { return overlayStates_.value(overlayId); }
    bool isOverlayEnabled(const QString& overlayId) const;
    static bool isSquareGauge(const QString& overlayId);
    static QSizeF normalizeOverlaySize(const QString& overlayId, QSizeF size);
    static QPointF clampOverlayOffset(QPointF offset, QSizeF size);
    static QSizeF defaultOverlaySize(const QString& overlayId);
    void selectOverlay(const QString& overlayId);
    void moveOverlayToVideo(const QString& overlayId, QPointF point);
    void setOverlayGeometry(const QString& overlayId, QPointF offset, QSizeF size);
    void trackOverlayResized(const QString& overlayId);
    void trackOverlayMoved(const QString& overlayId);
    void setOverlaySurface(const QString& overlayId);
    void resetOverlay(const QString& overlayId);
    static QString sizeBucket(double fraction);

    // Telemetry-driven operations, overlay settings and calibration, up to the output height: in
    // studio_state_overlay_settings.cpp. The rest of the class is in studio_state.cpp.
    // The dial's top for `unit` from the active dataset's peak speed: a floor of 130 kph / 80 mph,
    // rounded up to a multiple of 5, within 20..500.
    static double autoSpeedometerMax(const TelemetryState* telemetry, SpeedometerUnit unit);
    static double autoSpeedometerMax(const SharedList<TelemetryTrackPoint>& trackPoints, SpeedometerUnit unit);
    void applyAutoSpeedometerMax(const TelemetryState* telemetry);
    void removeRtResetPointNear(double timeMs);
    void removeOdoResetPointNear(double timeMs);
    void removeTripResetPointNear(double timeMs);

    // The working copy of the open project's overlay settings. `installOverlaySettings` replaces it
    // whole (a project opened) and announces without reporting.
    const AviationOverlaySettings& overlaySettings() const { return overlaySettings_; }
    void installOverlaySettings(const AviationOverlaySettings& settings);
    // The snapshot as the gauges show it: attitude and 4x4 pairs turned by their mounts, less the offsets.
    TelemetrySnapshot calibrateSnapshot(const TelemetrySnapshot& snapshot) const;

    // Live dual-fisheye preview calibration.
    const NativeSphericalPreviewCalibration& insta360RealtimeCalibration() const { return insta360RealtimeCalibration_; }
    void setInsta360RealtimeCalibration(const NativeSphericalPreviewCalibration& calibration);
    void resetInsta360RealtimeCalibration();

    // Overlay-setting operations: each clamps its input, ignores a value that changes nothing,
    // stores one new settings record, reports "overlay_setting_changed" and announces once.
    // `changeOverlaySetting` does this for any option by the rule its kind declares for it in
    // app/overlays/kinds/ (clamp, smallest change, overlay and setting reported); the named operations
    // below are the same steps for one option each. Those after them have rules of their own.
    template <typename Record, typename T>
    void changeOverlaySetting(const OverlaySettingRule<Record, T>& rule, const std::type_identity_t<T>& value);

    void setAirspeedDigitalReadout(bool on) { changeOverlaySetting(aviationGaugeSetting::showAirspeedDigitalReadout, on); }
    void setAirspeedUnit(AviationAirspeedUnit unit) { changeOverlaySetting(aviationGaugeSetting::airspeedUnit, unit); }
    void setGaugeBackgroundOpacity(double value) { changeOverlaySetting(aviationGaugeSetting::gaugeBackgroundOpacity, value); }

    void setHudColor(const QColor& color) { changeOverlaySetting(fighterHudSetting::hudColor, color); }
    void setHudGlowEnabled(bool on) { changeOverlaySetting(fighterHudSetting::hudGlowEnabled, on); }
    void setHudGlowStrength(double value) { changeOverlaySetting(fighterHudSetting::hudGlowStrength, value); }
    void setHudSpeedUnit(HudSpeedUnit unit) { changeOverlaySetting(fighterHudSetting::hudSpeedUnit, unit); }
    void setHudAltitudeUnit(HudAltitudeUnit unit) { changeOverlaySetting(fighterHudSetting::hudAltitudeUnit, unit); }
    void setHudShowCardinals(bool on) { changeOverlaySetting(fighterHudSetting::hudShowCardinals, on); }
    void setHudShowDigitalHeading(bool on) { changeOverlaySetting(fighterHudSetting::hudShowDigitalHeading, on); }
    void setHudShowTrendMarkers(bool on) { changeOverlaySetting(fighterHudSetting::hudShowTrendMarkers, on); }

    void setDirtbikeCompassDigitalReadout(bool on) { changeOverlaySetting(dirtbikeSetting::showDirtbikeCompassDigitalReadout, on); }
    void setDirtbikeCompassBackgroundOpacity(double value) {
        changeOverlaySetting(dirtbikeSetting::dirtbikeCompassBackgroundOpacity, value);
    }
    void setDirtbikeAltitudeFillColor(const QColor& color) { changeOverlaySetting(dirtbikeSetting::dirtbikeAltitudeFillColor, color); }
    void setDirtbikeAltitudeFillOpacity(double value) { changeOverlaySetting(dirtbikeSetting::dirtbikeAltitudeFillOpacity, value); }
    void setDirtbikeAltitudeFillMode(DirtbikeAltitudeFillMode mode) {
        changeOverlaySetting(dirtbikeSetting::dirtbikeAltitudeFillMode, mode);
    }
    void setDirtbikeAltitudeUnit(DirtbikeAltitudeUnit unit) { changeOverlaySetting(dirtbikeSetting::dirtbikeAltitudeUnit, unit); }
    void setDirtbikeAltitudeSpeedUnit(SpeedometerUnit unit) { changeOverlaySetting(dirtbikeSetting::dirtbikeAltitudeSpeedUnit, unit); }
    void setDirtbikeAltitudeShowAltitudeReadout(bool on) {
        changeOverlaySetting(dirtbikeSetting::dirtbikeAltitudeShowAltitudeReadout, on);
    }
    void setDirtbikeAltitudeShowSpeedReadout(bool on) { changeOverlaySetting(dirtbikeSetting::dirtbikeAltitudeShowSpeedReadout, on); }
    void setSpeedometerShowClassicDigitalReadout(bool on) { changeOverlaySetting(speedometerSetting::showClassicDigitalReadout, on); }
    void setSpeedometerStyle(DirtbikeSpeedStyle style) { changeOverlaySetting(speedometerSetting::style, style); }
    void setSpeedometerOpacity(double value) { changeOverlaySetting(speedometerSetting::gaugeOpacity, value); }
    void setTripGaugeUnit(SpeedometerUnit unit) { changeOverlaySetting(tripGaugeSetting::unit, unit); }
    void setTripGaugeStyle(DirtbikeTripStyle style) { changeOverlaySetting(tripGaugeSetting::style, style); }
    void setTripGaugeRollerStyle(DirtbikeTripRollerStyle style) { changeOverlaySetting(tripGaugeSetting::rollerStyle, style); }
    void setTripGaugeOpacity(double value) { changeOverlaySetting(tripGaugeSetting::gaugeOpacity, value); }
    void setEnduranceShowAvg(bool on) { changeOverlaySetting(enduranceSetting::showAvg, on); }
    void setEnduranceShowMax(bool on) { changeOverlaySetting(enduranceSetting::showMax, on); }
    void setEnduranceShowRt(bool on) { changeOverlaySetting(enduranceSetting::showRt, on); }
    void setEnduranceShowClock(bool on) { changeOverlaySetting(enduranceSetting::showClock, on); }
    void setEnduranceShowOuterShell(bool on) { changeOverlaySetting(enduranceSetting::showOuterShell, on); }
    void setEnduranceSurfaceOpacity(double value) { changeOverlaySetting(enduranceSetting::surfaceOpacity, value); }
    void setEnduranceColorTheme(DirtbikeEnduranceColorTheme theme) { changeOverlaySetting(enduranceSetting::colorTheme, theme); }

    void setSnowDescentRailSpeedUnit(SpeedometerUnit unit) { changeOverlaySetting(snowSetting::snowDescentRailSpeedUnit, unit); }
    void setSnowDescentRailAltitudeUnit(DirtbikeAltitudeUnit unit) {
        changeOverlaySetting(snowSetting::snowDescentRailAltitudeUnit, unit);
    }
    void setSnowDescentRailShowSpeedReadout(bool on) { changeOverlaySetting(snowSetting::snowDescentRailShowSpeedReadout, on); }
    void setSnowDescentRailShowAltitudeReadout(bool on) { changeOverlaySetting(snowSetting::snowDescentRailShowAltitudeReadout, on); }
    void setSnowDescentRailVisualIntensity(double value) { changeOverlaySetting(snowSetting::snowDescentRailVisualIntensity, value); }
    void setSnowDescentRailReadoutsSide(GaugeMarkingsSide side) { changeOverlaySetting(snowSetting::snowDescentRailReadoutsSide, side); }
    void setSnowDescentRailShowTopSpeedBurst(bool on) { changeOverlaySetting(snowSetting::snowDescentRailShowTopSpeedBurst, on); }
    void setSnowDescentRailShowVertDropCounter(bool on) { changeOverlaySetting(snowSetting::snowDescentRailShowVertDropCounter, on); }
    void setSnowDescentRailShowSnowSprayTail(bool on) { changeOverlaySetting(snowSetting::snowDescentRailShowSnowSprayTail, on); }
    void setSnowDescentRateUnit(SnowVerticalSpeedUnit unit) { changeOverlaySetting(snowSetting::snowDescentRateUnit, unit); }
    void setSnowDescentRateReadoutsSide(GaugeMarkingsSide side) { changeOverlaySetting(snowSetting::snowDescentRateReadoutsSide, side); }
    void setSlopeLineShowSpeedReadout(bool on) { changeOverlaySetting(slopeAngleSetting::showSpeedReadout, on); }
    void setSlopeLineSpeedUnit(SpeedometerUnit unit) { changeOverlaySetting(slopeAngleSetting::speedUnit, unit); }
    void setSlopeLineSport(SlopeLineSport sport) { changeOverlaySetting(slopeAngleSetting::sport, sport); }
    void setSlopeLineSprayIntensity(double value) { changeOverlaySetting(slopeAngleSetting::sprayIntensity, value); }

    void setFourByFourPitchDialRange(double value) { changeOverlaySetting(fourByFourSetting::pitchDialRangeDeg, value); }
    void setFourByFourRollDialRange(double value) { changeOverlaySetting(fourByFourSetting::rollDialRangeDeg, value); }
    void setFourByFourShowNumericReadout(bool on) { changeOverlaySetting(fourByFourSetting::showNumericReadout, on); }
    void setFourByFourShowHorizon(bool on) { changeOverlaySetting(fourByFourSetting::showHorizon, on); }
    void setFourByFourPitchMarkingsSide(GaugeMarkingsSide side) { changeOverlaySetting(fourByFourSetting::pitchMarkingsSide, side); }
    void setFourByFourRollMarkingsSide(GaugeMarkingsSide side) { changeOverlaySetting(fourByFourSetting::rollMarkingsSide, side); }
    void setFourByFourStyle(FourByFourGaugeStyle style) { changeOverlaySetting(fourByFourSetting::style, style); }

    void setSpeedometerUnit(SpeedometerUnit unit, const TelemetryState* telemetry);
    void setSpeedometerMaxSpeed(double value);
    void setSpeedometerMaxSpeedAuto(const TelemetryState* telemetry);
    void addEnduranceRtResetPoint(double timeMs);
    void addEnduranceOdoResetPoint(double timeMs);
    void addTripResetPoint(double timeMs);
    void setEnduranceClockStartOverride(int secondsOfDay);
    void clearEnduranceClockStartTimeOverride();
    void calibrateAttitudeFromSnapshot(const TelemetrySnapshot& snapshot);
    void resetAttitudeCalibration();
    void setAttitudeMount(const AttitudeMount::Changes& mount);
    void calibrateFourByFourFromSnapshot(const TelemetrySnapshot& snapshot);
    void resetFourByFourCalibration();
    void setFourByFourMount(const AttitudeMount::Changes& mount);
    void setAltimeterZeroReference(const TelemetrySnapshot& snapshot);
    void resetAltimeterZeroReference();
    // `key` names a band edge ("min", "max", "whiteStart" …); `value` is in the unit shown to the user.
    void setAirspeedBand(const QString& key, double value);
    // Only the very record already stored counts as unchanged.
    void setMapSettings(const MapOverlaySettings& settings);

    // The chosen output height, or none for the source size.
    std::optional<int> exportResolution() const { return exportResolution_; }
    // The export panel's chips: stores, reports "export_resolution_selected" and announces, every tap.
    void selectExportResolution(std::optional<int> height);

    // Export status, written only by the export pipeline through the setters below.
    bool exportRunning() const { return exportRunning_; }
    double exportProgress() const { return exportProgress_; }
    const QString& exportStatus() const { return exportStatus_; }
    const std::optional<QString>& exportError() const { return exportError_; }
    const std::optional<QString>& exportOutputDirectory() const { return exportOutputDirectory_; }
    const QStringList& exportedFiles() const { return exportedFiles_; }

    void setExportRunning(const QString& status) override;
    void setExportStage(const QString& status, double fraction) override;
    void setExportComplete(const QStringList& paths, const QString& folder) override;
    void setExportCanceled() override;
    void setExportFailed(const QString& error) override;

signals:
    void changed();

private:
    QVariantMap overlayProperties(const QString& overlayId) const;
    // Stores `next`, reports the setting for `overlayId` (the selected overlay when empty) and announces.
    void commitSetting(AviationOverlaySettings next, const QString& overlayId, const QString& setting, const QVariant& value);
    // The same for a rule's overlay id (null for the selected overlay) and setting name.
    void commitSetting(AviationOverlaySettings next, const char* overlayId, const char* setting, const QVariant& value);
    QString fourByFourOverlayId() const;
    void toggleOverlayLeftPanel(const QString& panelId, const QString& openedCategory);
    void setRightPanel(const QString& panelId, const QString& openedEvent, const QVariantMap& properties = {});

    QPointer<DesktopAnalytics> analytics_;
    QHash<QString, OverlayUiState> overlayStates_;
    std::optional<OverlayCategoryId> gaugesCategoryFilter_;
    std::optional<QString> leftPanel_;
    std::optional<QString> selectedOverlayId_;
    std::optional<QString> rightPanel_;
    std::optional<QString> videoPath_;
    int videoWidth_ = 1920;
    int videoHeight_ = 1080;
    int containerRotation_ = 0;
    int previewRotation_ = 0;
    double videoPositionMs_ = 0;
    std::optional<int> exportResolution_;
    bool exportRunning_ = false;
    bool settingReportsHeld_ = false;
    double exportProgress_ = 0;
    QString exportStatus_ = QStringLiteral("Ready to export");
    std::optional<QString> exportError_;
    std::optional<QString> exportOutputDirectory_;
    QStringList exportedFiles_;
    AviationOverlaySettings overlaySettings_;
    NativeSphericalPreviewCalibration insta360RealtimeCalibration_;
};

template <typename Record, typename T>
void StudioState::changeOverlaySetting(const OverlaySettingRule<Record, T>& rule, const std::type_identity_t<T>& value) {
    const Record& stored = overlaySettings_.record<Record>();
    T next = value;
    if constexpr (std::is_same_v<T, double>) {
        if (std::isnan(value)) return;
        next = std::clamp(value, rule.low, rule.high);
        if (std::abs(next - stored.*rule.field) < rule.threshold) return;
    } else {
        if (stored.*rule.field == next) return;
    }
    // The record's own copy keeps every other field and applies its rules again.
    Record changed = stored;
    changed.*rule.field = next;
    QVariant reported;
    if constexpr (std::is_enum_v<T>) reported = enumText(next);
    else reported = QVariant::fromValue(next);
    commitSetting(overlaySettings_.withRecord(changed.copyWith({})), rule.overlayId, rule.setting, reported);
}

}  // namespace kestrovan
