// The settings bodies of the snow overlays and of the two 4x4 inclinometers.
#include "app/widgets/inspector/overlay_settings_cards.h"

#include "app/overlays/kinds/four_by_four_kinds.h"
#include "app/overlays/kinds/snow_kinds.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/common/theme.h"

#include <QHBoxLayout>
#include <QLabel>

#include <cmath>

namespace kestrovan {
namespace {

// Builds the inspector's settings columns for the snow overlays and the 4x4 tilt gauges and
// registers a maker for each family. A builder creates one OverlaySettingsBody and adds controls
// to it, giving each value control a reader and a setter. Edits go straight to StudioState, and
// refresh() runs the readers to bring the column back in line with the stored settings. Choices
// travel as plain indexes, so the label lists and the enums behind them must keep the same order.
// Each builder calls refresh() last, once its controls are registered.
QString fourByFourTiltSourceLabel(FourByFourTiltSource source) {
    switch (source) {
    case FourByFourTiltSource::grav: return QStringLiteral("GRAV (best)");
    case FourByFourTiltSource::acclFallback: return QStringLiteral("ACCL fallback");
    // `none` leaves the switch for the shared return below, which also catches a value outside the
    // enumerators. With no default case, a compiler can warn when a new enumerator is left
    // unhandled.
    case FourByFourTiltSource::none: break;
    }
    return QStringLiteral("No accelerometer data");
}

// The list is built on the first call and then shared by reference. Position is meaning here: Left
// is index 0 and Right is 1, and both are cast to and from the side enums, so reordering the
// labels would swap what is stored.
const QStringList& markingsSideLabels() {
    static const QStringList labels = {QStringLiteral("Left"), QStringLiteral("Right")};
    return labels;
}

// Shared by the slope angle and descent rail cards, so both unit settings must number MPH as 0 and
// KPH as 1.
const QStringList& speedUnitChipLabels() {
    static const QStringList labels = {QStringLiteral("MPH"), QStringLiteral("KPH")};
    return labels;
}

// Turns a tapped index into an enum value and stores it through the given rule. The rule is copied
// into the callback, so it does not depend on the caller's argument, and the QPointer makes a tap
// do nothing once the studio state is gone. The cast checks no range: there must be one label per
// enumerator, in numeric order from 0.
template <typename Record, typename E>
std::function<void(int)> snowChoice(StudioState& studio, const OverlaySettingRule<Record, E>& rule) {
    return [state = QPointer<StudioState>(&studio), rule](int index) {
        if (state) state->changeOverlaySetting(rule, static_cast<E>(index));
    };
}

}  // namespace

OverlaySettingsBody* buildSnowSettings(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                       const QString& variant, QWidget* parent) {
    const QString& id = definition.id;
    // The variant is tested before anything is allocated, so a refused request leaves no empty
    // body behind under `parent`.
    if (variant != QLatin1String("descentRate") && variant != QLatin1String("slopeAngle") &&
        variant != QLatin1String("descentRail")) {
        return nullptr;
    }
    auto* body = new OverlaySettingsBody(context, QStringLiteral("snow-settings-") + id, parent);
    StudioState& studio = body->studio();
    // Reads the live settings on each call rather than keeping a snapshot, which is what lets a
    // refresh see later edits. The explicit reference return type matters: without it the lambda
    // would copy the whole settings record every time a control reads one field.
    const auto settings = [state = QPointer<StudioState>(&studio)]() -> const AviationOverlaySettings& {
        return state->overlaySettings();
    };
    if (variant == QLatin1String("descentRate")) {
        body->addHeading(QStringLiteral("Descent rate units"));
        // The reader and the setter are inverse casts: tapping M/S sends index 1, which is stored
        // as the enumerator numbered 1, and the next refresh casts that back to 1 and selects the
        // same chip.
        body->addChips({QStringLiteral("FT/S"), QStringLiteral("M/S")}, [settings] { return int(settings().snowDescentRateUnit); },
                       snowChoice(studio, snowSetting::snowDescentRateUnit));
        body->addHeading(QStringLiteral("Readout side"));
        body->addSegmented(markingsSideLabels(), [settings] { return int(settings().snowDescentRateReadoutsSide); },
                           snowChoice(studio, snowSetting::snowDescentRateReadoutsSide));
    } else if (variant == QLatin1String("slopeAngle")) {
        body->addHeading(QStringLiteral("Sport"));
        body->addChips({QStringLiteral("Snowboard"), QStringLiteral("Ski")}, [settings] { return int(settings().snowSlopeAngle.sport); },
                       snowChoice(studio, slopeAngleSetting::sport));
        // The value handed over is a fraction, not a percentage: 0 to 1 in 20 steps is 0.05 a
        // step, so the 13th step stores 0.65.
        body->addPercentSlider(QStringLiteral("Snow spray: "), [settings] { return settings().snowSlopeAngle.sprayIntensity; },
                               [&studio](double v) { studio.changeOverlaySetting(slopeAngleSetting::sprayIntensity, v); });
        // Capturing the reference `studio` by reference binds to the state object itself, not to
        // this function's local name, so the callback still works after the builder returns for as
        // long as that object exists.
        body->addToggleRow(QStringLiteral("Show speed readout"), [settings] { return settings().snowSlopeAngle.showSpeedReadout; },
                           [&studio](bool on) { studio.changeOverlaySetting(slopeAngleSetting::showSpeedReadout, on); });
        // The heading and chips below are added into this section, so they show and hide together
        // with the readout toggle above. Hiding them leaves the chosen unit stored, and it is
        // selected again when the readout returns.
        QWidget* units = body->addSection([settings] { return settings().snowSlopeAngle.showSpeedReadout; });
        body->addHeading(QStringLiteral("Speed units"), 12, units);
        body->addChips(speedUnitChipLabels(), [settings] { return int(settings().snowSlopeAngle.speedUnit); },
                       snowChoice(studio, slopeAngleSetting::speedUnit), units);
    } else {
        // Only descentRail gets here, because the guard at the top has refused other names. A
        // variant added to that guard needs its own branch, or it would receive this card. Unlike
        // on the slope angle card, the speed units stay visible while the speed readout is off.
        body->addHeading(QStringLiteral("Speed units"));
        body->addChips(speedUnitChipLabels(), [settings] { return int(settings().snowDescentRailSpeedUnit); },
                       snowChoice(studio, snowSetting::snowDescentRailSpeedUnit));
        body->addHeading(QStringLiteral("Elevation units"));
        body->addChips({QStringLiteral("Feet"), QStringLiteral("Meters")}, [settings] { return int(settings().snowDescentRailAltitudeUnit); },
                       snowChoice(studio, snowSetting::snowDescentRailAltitudeUnit));
        body->addHeading(QStringLiteral("Readouts side"));
        body->addSegmented(markingsSideLabels(), [settings] { return int(settings().snowDescentRailReadoutsSide); },
                           snowChoice(studio, snowSetting::snowDescentRailReadoutsSide));
        body->addToggleRow(QStringLiteral("Show speed readout"), [settings] { return settings().snowDescentRailShowSpeedReadout; },
                           [&studio](bool on) { studio.changeOverlaySetting(snowSetting::snowDescentRailShowSpeedReadout, on); });
        body->addToggleRow(QStringLiteral("Show elevation readout"), [settings] { return settings().snowDescentRailShowAltitudeReadout; },
                           [&studio](bool on) { studio.changeOverlaySetting(snowSetting::snowDescentRailShowAltitudeReadout, on); });
        body->addPercentSlider(QStringLiteral("Visual intensity: "), [settings] { return settings().snowDescentRailVisualIntensity; },
                               [&studio](double v) { studio.changeOverlaySetting(snowSetting::snowDescentRailVisualIntensity, v); });
        body->addDivider();
        body->addHeading(QStringLiteral("Effects"));
        body->addToggleRow(QStringLiteral("Top-speed burst"), [settings] { return settings().snowDescentRailShowTopSpeedBurst; },
                           [&studio](bool on) { studio.changeOverlaySetting(snowSetting::snowDescentRailShowTopSpeedBurst, on); });
        body->addToggleRow(QStringLiteral("Vert dropped counter"), [settings] { return settings().snowDescentRailShowVertDropCounter; },
                           [&studio](bool on) { studio.changeOverlaySetting(snowSetting::snowDescentRailShowVertDropCounter, on); });
        body->addToggleRow(QStringLiteral("Snow spray tail"), [settings] { return settings().snowDescentRailShowSnowSprayTail; },
                           [&studio](bool on) { studio.changeOverlaySetting(snowSetting::snowDescentRailShowSnowSprayTail, on); });
    }
    // Must follow the last added control, since a refresh reaches only the readers registered so
    // far.
    body->refresh();
    return body;
}

// Edits the single fourByFourTilt record, so a change made here applies to the Pitch and the Roll
// gauge alike. The body's key is fixed for the same shared settings, where the snow card's key
// carries the overlay id.
OverlaySettingsBody* buildFourByFourSettings(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                             const QString& variant, QWidget* parent) {
    auto* body = new OverlaySettingsBody(context, QStringLiteral("four-by-four-settings"), parent);
    StudioState& studio = body->studio();
    // A QPointer copy rather than a plain pointer, so the callbacks that capture it can tell when
    // the telemetry state has been destroyed.
    const QPointer<TelemetryState> telemetry = context.telemetry;
    const auto tilt = [state = QPointer<StudioState>(&studio)]() -> const FourByFourTiltSettings& {
        return state->overlaySettings().fourByFourTilt;
    };

    body->addHeading(QStringLiteral("Style"));
    body->addChips({QStringLiteral("Classic"), QStringLiteral("Retro"), QStringLiteral("Neon")}, [tilt] { return int(tilt().style); },
                   snowChoice(studio, fourByFourSetting::style));
    // Mount changes, calibration and reset have their own StudioState methods instead of going
    // through changeOverlaySetting. The snapshot to calibrate from is supplied by the helper at
    // the moment of the press.
    addCameraMountControls(
        body, telemetry, [tilt] { return tilt().mount; },
        [&studio](const AttitudeMount::Changes& changes) { studio.setFourByFourMount(changes); },
        [&studio](const TelemetrySnapshot& snapshot) { studio.calibrateFourByFourFromSnapshot(snapshot); },
        [&studio] { studio.resetFourByFourCalibration(); });
    // The text is worked out again at each refresh, so the source named is the one at the playback
    // position of that moment. Without telemetry or an active dataset, the label comes from a
    // default-constructed snapshot.
    body->addNote([&studio, telemetry] {
        TelemetrySnapshot snapshot;
        if (telemetry && telemetry->activeDataset()) {
            // The position is rounded to a whole millisecond before the lookup, so 1234.5 asks for
            // 1235. The studio's calibration is applied before the source is read.
            snapshot = studio.calibrateSnapshot(telemetry->snapshotAt(std::round(studio.videoPositionMs())));
        }
        return QStringLiteral("Source: ") + fourByFourTiltSourceLabel(snapshot.fourByFourTiltSource);
    });
    body->addNote(QStringLiteral("Applies to both Pitch and Roll gauges"));
    // Passed as a function, unlike the fixed note above, so the offsets shown follow a calibration
    // or a reset at the next refresh.
    body->addNote([tilt] { return calibrationOffsetsText(tilt().calibration); });
    // 10 to 90 in 16 steps is 5 degrees a step, so the seventh step stores 45. Changing either end
    // without the step count would give uneven stops.
    body->addStepSlider(QStringLiteral("Pitch range: "), 10, 90, 16, QStringLiteral("°"), [tilt] { return tilt().pitchDialRangeDeg; },
                        [&studio](double v) { studio.changeOverlaySetting(fourByFourSetting::pitchDialRangeDeg, v); });
    body->addStepSlider(QStringLiteral("Roll range: "), 10, 90, 16, QStringLiteral("°"), [tilt] { return tilt().rollDialRangeDeg; },
                        [&studio](double v) { studio.changeOverlaySetting(fourByFourSetting::rollDialRangeDeg, v); });
    body->addSwitchRow(QStringLiteral("Show horizon"), [tilt] { return tilt().showHorizon; },
                       [&studio](bool on) { studio.changeOverlaySetting(fourByFourSetting::showHorizon, on); });
    body->addSwitchRow(QStringLiteral("Show digital readout"), [tilt] { return tilt().showNumericReadout; },
                       [&studio](bool on) { studio.changeOverlaySetting(fourByFourSetting::showNumericReadout, on); });
    // Puts a label and a two-way choice on one line, the label's stretch of 1 pushing the choice
    // to the end. Both widgets are parented to the widget that holds the row, so the row has to be
    // placed in the body before they are made.
    const auto markingsRow = [&](const QString& label, std::function<int()> current, std::function<void(int)> choose) {
        QHBoxLayout* row = body->addRowLayout();
        row->addWidget(themeLabel(label, kThemeFontBody, QFont::Normal, kThemeText, row->parentWidget()), 1);
        auto* choice = new SegmentedChoice(markingsSideLabels(), row->parentWidget());
        choice->onChoose = std::move(choose);
        // The choice does not read the state itself, so without this registration it would stay
        // unselected and miss later changes. The reader is moved into the callback because it must
        // outlive this call.
        body->onRefresh([choice, current = std::move(current)] { choice->display(current()); });
        row->addWidget(choice);
    };
    markingsRow(QStringLiteral("Pitch markings side"), [tilt] { return int(tilt().pitchMarkingsSide); },
                snowChoice(studio, fourByFourSetting::pitchMarkingsSide));
    markingsRow(QStringLiteral("Roll markings side"), [tilt] { return int(tilt().rollMarkingsSide); },
                snowChoice(studio, fourByFourSetting::rollMarkingsSide));
    // The markings choices start at index -1, no selection, and this pass gives them their stored
    // sides.
    body->refresh();
    return body;
}

// The macro defines a static object whose constructor registers the maker during static
// initialisation. The lambda must capture nothing, or it could not convert to the function pointer
// type. Commas in its body must stay inside parentheses, since braces do not stop the preprocessor
// from splitting macro arguments.
KESTROVAN_REGISTER_OVERLAY_SETTINGS_CARD(snow, [](const OverlaySettingsCardRequest& r) -> QWidget* {
    return buildSnowSettings(r.context, r.definition, r.variant, r.parent);
});
// The bare word becomes both the family string "fourByFour" and part of the static object's name,
// so renaming it also changes the name the maker is looked up by.
KESTROVAN_REGISTER_OVERLAY_SETTINGS_CARD(fourByFour, [](const OverlaySettingsCardRequest& r) -> QWidget* {
    return buildFourByFourSettings(r.context, r.definition, r.variant, r.parent);
});

}  // namespace kestrovan
