// The settings bodies of the airspeed indicator, the attitude indicator, the altimeter and the
// fighter head-up display.
#include "app/widgets/inspector/overlay_settings_cards.h"

#include "app/overlays/kinds/aviation_kinds.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/inspector/inspector_controls.h"

#include <QHBoxLayout>
#include <QPushButton>

#include <cmath>

namespace kestrovan {
namespace {

using AviationSettingsRead = std::function<const AviationOverlaySettings&()>;

// Knots to the unit the airspeed gauge shows.
double airspeedDisplayFactor(AviationAirspeedUnit unit) {
    // These factors multiply a speed in knots, so 100 knots reads as about 115.08 in MPH and 185.2
    // in KPH. Knots breaks out to the final return and its factor of 1.
    switch (unit) {
    case AviationAirspeedUnit::mph: return 1.150779448;
    case AviationAirspeedUnit::kph: return 1.852;
    case AviationAirspeedUnit::knots: break;
    }
    return 1.0;
}

// The getter captures `settings` by value because the parameter refers to a local of
// buildAviationSettings and the slider calls the getter after that function has returned. The
// studio is captured by reference, so it has to outlive the body.
void addGaugeBackgroundRow(OverlaySettingsBody* body, StudioState& studio, const AviationSettingsRead& settings) {
    body->addPercentSlider(QStringLiteral("Gauge background: "), [settings] { return settings().gaugeBackgroundOpacity; },
                           [&studio](double v) { studio.changeOverlaySetting(aviationGaugeSetting::gaugeBackgroundOpacity, v); });
}

// The number passed to `choose` is a position in `labels`, and callers cast it straight to an
// enum. The labels must therefore stand in the order of the enum's values, and a new unit needs
// its label in the matching place.
void addAviationUnitChips(OverlaySettingsBody* body, const QString& heading, const QStringList& labels,
                          std::function<int()> current, std::function<void(int)> choose) {
    body->addNote(heading, 12);
    body->addChips(labels, std::move(current), std::move(choose));
}

// Camera position, upside down, zeroing and the offsets, shared by the attitude indicator and the HUD.
void addAttitudeCalibrationBlock(OverlaySettingsBody* body, StudioState& studio, QPointer<TelemetryState> telemetry,
                                 const AviationSettingsRead& settings) {
    // This only supplies the storage for addCameraMountControls. The attitude indicator and the
    // HUD both read and write the same mount and calibration through it, so a change made on one
    // card applies to the other.
    addCameraMountControls(
        body, telemetry, [settings] { return settings().attitudeMount; },
        [&studio](const AttitudeMount::Changes& changes) { studio.setAttitudeMount(changes); },
        [&studio](const TelemetrySnapshot& snapshot) { studio.calibrateAttitudeFromSnapshot(snapshot); },
        [&studio] { studio.resetAttitudeCalibration(); });
    // The note takes a function instead of finished text, so the offsets can be read again after a
    // calibration or a reset.
    body->addNote([settings] { return calibrationOffsetsText(settings().attitudeCalibration); });
}

void buildAirspeedBody(OverlaySettingsBody* body, StudioState& studio, const AviationSettingsRead& settings) {
    addGaugeBackgroundRow(body, studio, settings);
    addAviationUnitChips(body, QStringLiteral("Speed units"), {QStringLiteral("Knots"), QStringLiteral("MPH"), QStringLiteral("KPH")},
                         [settings] { return int(settings().airspeedUnit); },
                         [&studio](int index) { studio.changeOverlaySetting(aviationGaugeSetting::airspeedUnit, static_cast<AviationAirspeedUnit>(index)); });
    body->addSwitchRow(QStringLiteral("Airspeed digital readout"), [settings] { return settings().showAirspeedDigitalReadout; },
                       [&studio](bool on) { studio.changeOverlaySetting(aviationGaugeSetting::showAirspeedDigitalReadout, on); });
    // One container holds all the limit fields, and WrapLayout breaks them onto further lines when
    // the panel is narrow. The fields are added to `wrap`, not to the body's column.
    auto* grid = new QWidget(body);
    auto* wrap = new WrapLayout(grid, 8);
    body->column()->addWidget(grid);
    // Each entry ties a caption to the key that setAirspeedBand takes and to the member the getter
    // reads. Key and member must name the same limit, or a field would show one value and write
    // another.
    const std::pair<const char*, std::pair<const char*, double AirspeedBands::*>> limits[] = {
        {"Scale Min", {"min", &AirspeedBands::min}},
        {"Scale Max", {"max", &AirspeedBands::max}},
        {"White Start", {"whiteStart", &AirspeedBands::whiteStart}},
        {"White End", {"whiteEnd", &AirspeedBands::whiteEnd}},
        {"Green Start", {"greenStart", &AirspeedBands::greenStart}},
        {"Green End", {"greenEnd", &AirspeedBands::greenEnd}},
        {"Yellow Start", {"yellowStart", &AirspeedBands::yellowStart}},
        {"Yellow End", {"yellowEnd", &AirspeedBands::yellowEnd}},
        {"Red Line", {"redStart", &AirspeedBands::redStart}},
    };
    // The key and the member pointer are copied into locals that the lambdas capture by value,
    // because the `limits` array is gone once this function returns.
    for (const auto& [label, limit] : limits) {
        const QString key = QString::fromLatin1(limit.first);
        double AirspeedBands::*member = limit.second;
        // The getter looks up the unit on each read, so choosing another unit changes the number
        // shown and not the stored limit: a limit of 100 knots shows as 185.2 under KPH.
        body->addNumericField(
            QString::fromLatin1(label),
            [settings, member] { return settings().airspeedBands.*member * airspeedDisplayFactor(settings().airspeedUnit); },
            [&studio, key](double value) { studio.setAirspeedBand(key, value); }, wrap);
    }
}

void buildAltimeterBody(OverlaySettingsBody* body, StudioState& studio, QPointer<TelemetryState> telemetry,
                        const AviationSettingsRead& settings) {
    addGaugeBackgroundRow(body, studio, settings);
    body->addNote(QStringLiteral("Elevation reference"), 12);
    QHBoxLayout* row = body->addRowLayout();
    // The button needs a dataset and a video because the zero is the elevation that the telemetry
    // gives at the video's playhead.
    body->addButton(QStringLiteral("Set current elevation to 0"), true,
                    [&studio, telemetry] { return telemetry && telemetry->activeDataset() && studio.videoPath().has_value(); },
                    [&studio, telemetry] {
                        // The handler tests again instead of relying on the enabled state. The
                        // QPointer reads null once the telemetry state is destroyed, and the
                        // snapshot below needs both the object and its dataset.
                        if (!telemetry || !telemetry->activeDataset()) return;
                        // The position is rounded to a whole millisecond before the lookup, so
                        // 12345.6 asks for the snapshot at 12346.
                        studio.setAltimeterZeroReference(telemetry->snapshotAt(std::round(studio.videoPositionMs())));
                    },
                    row);
    // The stretch takes the spare width, which keeps the button at the left of the row.
    row->addStretch(1);
    // A small threshold stands in for a comparison with exactly zero: a reference of 0.004 ft
    // counts as none, while -0.5 ft counts as set because the sign is dropped.
    QWidget* reference = body->addSection([settings] { return std::abs(settings().altimeterZeroReferenceFt) >= 0.01; });
    body->addNote([settings] { return QStringLiteral("Zero reference: %1 ft").arg(wholeNumberText(settings().altimeterZeroReferenceFt)); },
                  11, reference);
    // This link-like button is styled by hand, so it has to be added to the section's layout and
    // connected here, steps that addButton covers for the other buttons.
    auto* use = new QPushButton(QStringLiteral("Use measured elevation"), reference);
    use->setFlat(true);
    use->setCursor(Qt::PointingHandCursor);
    use->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; padding: 2px 0; }").arg(themeCss(kThemeAccentRgb)));
    reference->layout()->addWidget(use);
    // `body` is the context object, so the connection ends with the body and the handler cannot
    // run after it.
    QObject::connect(use, &QPushButton::clicked, body, [&studio] { studio.resetAltimeterZeroReference(); });
    body->addNote(QStringLiteral("Move the playhead to takeoff, then set that elevation to zero to show height above the takeoff point."));
}

void buildHudBody(OverlaySettingsBody* body, StudioState& studio, QPointer<TelemetryState> telemetry,
                  const AviationSettingsRead& settings) {
    body->addNote(QStringLiteral("HUD color"), 12);
    body->addSwatches({0xFF62FF8A, 0xFF50F3FF, 0xFFFFF36A}, [settings] { return settings().hudColor; },
                      [&studio](QColor color) { studio.changeOverlaySetting(fighterHudSetting::hudColor, color); });
    body->addSwitchRow(QStringLiteral("Glow"), [settings] { return settings().hudGlowEnabled; },
                       [&studio](bool on) { studio.changeOverlaySetting(fighterHudSetting::hudGlowEnabled, on); });
    body->addPercentSlider(QStringLiteral("Glow strength: "), [settings] { return settings().hudGlowStrength; },
                           [&studio](double v) { studio.changeOverlaySetting(fighterHudSetting::hudGlowStrength, v); });
    // The HUD keeps a speed unit of its own, apart from the airspeed gauge's `airspeedUnit`, so a
    // choice here leaves the gauge as it is.
    addAviationUnitChips(body, QStringLiteral("Speed units"), {QStringLiteral("Knots"), QStringLiteral("MPH"), QStringLiteral("KPH")},
                         [settings] { return int(settings().hudSpeedUnit); },
                         [&studio](int index) { studio.changeOverlaySetting(fighterHudSetting::hudSpeedUnit, static_cast<HudSpeedUnit>(index)); });
    addAviationUnitChips(body, QStringLiteral("Altitude units"), {QStringLiteral("Feet"), QStringLiteral("Meters")},
                         [settings] { return int(settings().hudAltitudeUnit); },
                         [&studio](int index) { studio.changeOverlaySetting(fighterHudSetting::hudAltitudeUnit, static_cast<HudAltitudeUnit>(index)); });
    body->addSwitchRow(QStringLiteral("Cardinal labels"), [settings] { return settings().hudShowCardinals; },
                       [&studio](bool on) { studio.changeOverlaySetting(fighterHudSetting::hudShowCardinals, on); });
    body->addSwitchRow(QStringLiteral("Digital heading"), [settings] { return settings().hudShowDigitalHeading; },
                       [&studio](bool on) { studio.changeOverlaySetting(fighterHudSetting::hudShowDigitalHeading, on); });
    body->addSwitchRow(QStringLiteral("Trend markers"), [settings] { return settings().hudShowTrendMarkers; },
                       [&studio](bool on) { studio.changeOverlaySetting(fighterHudSetting::hudShowTrendMarkers, on); });
    body->addDivider();
    body->addNote(QStringLiteral("Attitude calibration (shared with Attitude overlay)"), 12);
    addAttitudeCalibrationBlock(body, studio, telemetry, settings);
}

}  // namespace

// The caller decides where the mount lives: this function reaches it only through the four
// callbacks. `mount` and `setMount` are copied because two controls use them, while `calibrate`
// and `reset` are moved into their single button.
void addCameraMountControls(OverlaySettingsBody* body, QPointer<TelemetryState> telemetry,
                            std::function<AttitudeMount()> mount, std::function<void(const AttitudeMount::Changes&)> setMount,
                            std::function<void(const TelemetrySnapshot&)> calibrate, std::function<void()> reset) {
    // The lambdas copy this pointer, so they do not depend on a local that ends with the call.
    StudioState* studio = &body->studio();
    // The labels follow the order of AttitudeCameraFacing, since the chosen index is cast to it:
    // index 2, "Backward", becomes the enum value 2.
    body->addDropDown(QStringLiteral("Camera position"),
                      {QStringLiteral("Forward"), QStringLiteral("Right"), QStringLiteral("Backward"), QStringLiteral("Left")},
                      [mount] { return int(mount().facing); },
                      [setMount](int index) { setMount({.facing = static_cast<AttitudeCameraFacing>(index)}); });
    // Each control fills in only its own member of Changes and leaves the rest at their defaults,
    // so the switch passes on no camera position and the drop-down says nothing about upside down.
    body->addSwitchRow(QStringLiteral("Camera upside down"), [mount] { return mount().upsideDown; },
                       [setMount](bool on) { setMount({.upsideDown = on}); });
    QHBoxLayout* buttons = body->addRowLayout();
    body->addButton(QStringLiteral("Set Straight & Level"), true,
                    [studio, telemetry] { return telemetry && telemetry->activeDataset() && studio->videoPath().has_value(); },
                    [studio, telemetry, calibrate = std::move(calibrate)] {
                        // The dataset may have gone since the card was drawn.
                        if (!telemetry || !telemetry->activeDataset()) return;
                        calibrate(telemetry->snapshotAt(std::round(studio->videoPositionMs())));
                    },
                    buttons);
    // Reset is given no enabled test, because its callback takes no snapshot and so needs neither
    // telemetry nor a video.
    body->addButton(QStringLiteral("Reset"), false, {}, std::move(reset), buttons);
    buttons->addStretch(1);
}

QString calibrationOffsetsText(const AttitudeCalibration& calibration) {
    return QStringLiteral("Offsets: pitch %1°, roll %2°").arg(calibration.pitchOffset, 0, 'f', 2).arg(calibration.rollOffset, 0, 'f', 2);
}

OverlaySettingsBody* buildAviationSettings(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                           const QString& variant, QWidget* parent) {
    // The variant is checked before a body is created, so an unknown name returns null with
    // nothing to clean up. The list must agree with the branches below: the last one takes
    // whatever is left, so a name added here without a branch would get the HUD body.
    static const QStringList variants = {"airspeedBands", "attitudeCalibration", "altimeter", "hud"};
    const QString& id = definition.id;
    if (!variants.contains(variant)) return nullptr;
    auto* body = new OverlaySettingsBody(context, QStringLiteral("aviation-settings-") + id, parent);
    StudioState& studio = body->studio();
    // The written return type matters. Without it the lambda would return a copy, and the
    // std::function that promises a reference would hand out one to a dead temporary. As it
    // stands, each getter reads the live settings, and the studio must still exist when it does.
    const AviationSettingsRead settings = [state = QPointer<StudioState>(&studio)]() -> const AviationOverlaySettings& {
        return state->overlaySettings();
    };
    if (variant == QLatin1String("airspeedBands")) {
        buildAirspeedBody(body, studio, settings);
    } else if (variant == QLatin1String("attitudeCalibration")) {
        // The attitude indicator has no builder of its own, as its body is just the two blocks it
        // shares with other cards.
        addGaugeBackgroundRow(body, studio, settings);
        addAttitudeCalibrationBlock(body, studio, context.telemetry, settings);
    } else if (variant == QLatin1String("altimeter")) {
        buildAltimeterBody(body, studio, context.telemetry, settings);
    } else {
        buildHudBody(body, studio, context.telemetry, settings);
    }
    // The refresh comes last, after every control has been added, so that the first fill covers
    // them all.
    body->refresh();
    return body;
}

// The lambda unpacks the request for the builder and passes on its null result when the variant is
// not one of this card's.
KESTROVAN_REGISTER_OVERLAY_SETTINGS_CARD(aviation, [](const OverlaySettingsCardRequest& r) -> QWidget* {
    return buildAviationSettings(r.context, r.definition, r.variant, r.parent);
});

}  // namespace kestrovan
