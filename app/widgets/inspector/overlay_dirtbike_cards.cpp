// The settings bodies of the dirt-bike overlays, and the endurance clock's 12-hour times.
#include "app/widgets/inspector/overlay_settings_cards.h"

#include "app/overlays/kinds/dirtbike_kinds.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/telemetry/telemetry_dataset.h"
#include "app/util/enum_text.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/common/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>

#include <cmath>

namespace kestrovan {
namespace {

// Makes the callback for a row of enum chips. E is deduced from the rule, so the index is cast to
// the enum that the setting holds, and the chip labels must follow that enum's order. The rule is
// copied into the callback, and a press after the studio has gone does nothing.
template <typename Record, typename E>
std::function<void(int)> dirtbikeChoice(StudioState& studio, const OverlaySettingRule<Record, E>& rule) {
    return [state = QPointer<StudioState>(&studio), rule](int index) {
        if (state) state->changeOverlaySetting(rule, static_cast<E>(index));
    };
}

// A bold label taking the free width, then whatever the caller adds to the row.
QHBoxLayout* dirtbikeLabelledRow(OverlaySettingsBody* body, const QString& label, QLabel** made = nullptr) {
    // The label's stretch of 1 pushes the widgets added later to the right-hand end of the row.
    // `made` hands the label back to a caller that has to change its text afterwards.
    QHBoxLayout* row = body->addRowLayout();
    QLabel* text = themeLabel(label, kThemeFontBody, QFont::Bold, kThemeText, row->parentWidget());
    // Wrapping is turned off so that the caption stays on one line beside the row's controls.
    text->setWordWrap(false);
    row->addWidget(text, 1);
    if (made) *made = text;
    return row;
}

void buildSpeedometerBody(OverlaySettingsBody* body, StudioState& studio, QPointer<TelemetryState> telemetry) {
    // The accessor returns a reference to the live settings, and the getters below each copy the
    // accessor itself. The studio must therefore exist whenever one of them runs.
    const auto speedometer = [state = QPointer<StudioState>(&studio)]() -> const DirtbikeSpeedometerSettings& {
        return state->overlaySettings().speedometer;
    };
    body->addHeading(QStringLiteral("Style"));
    body->addChips({QStringLiteral("Classic Dial"), QStringLiteral("Digital HUD"), QStringLiteral("Rally Minimal")},
                   [speedometer] { return int(speedometer().style); }, dirtbikeChoice(studio, speedometerSetting::style));
    body->addHeading(QStringLiteral("Speed unit"));
    // The unit does not go through dirtbikeChoice, because its setter takes the telemetry as well.
    // `telemetry.data()` is null once the telemetry state has gone.
    body->addChips({QStringLiteral("MPH"), QStringLiteral("KMH")}, [speedometer] { return int(speedometer().unit); },
                   [&studio, telemetry](int index) { studio.setSpeedometerUnit(static_cast<SpeedometerUnit>(index), telemetry.data()); });
    // The caption starts empty because its text contains the unit. The refresh hook below writes
    // it, which is why the label's pointer is kept.
    QLabel* caption = nullptr;
    QHBoxLayout* row = dirtbikeLabelledRow(body, QString(), &caption);
    auto* field = new KeyedLineEdit(88, QString(), row->parentWidget());
    row->addWidget(field);
    field->onSubmit = [&studio](const QString& text) {
        bool ok = false;
        const double value = QLocale::c().toDouble(text.trimmed(), &ok);
        if (ok && std::isfinite(value)) studio.setSpeedometerMaxSpeed(value);
    };
    // The button has no text yet: the refresh hook sets it, since the label depends on whether the
    // maximum is automatic.
    QPushButton* automatic = body->addButton(QString(), true, {}, [&studio, telemetry] { studio.setSpeedometerMaxSpeedAuto(telemetry.data()); }, row);
    // One hook fills the caption, the field and the button from the same settings record, so the
    // three agree after each refresh. The widgets are captured as plain pointers and must live as
    // long as the hook.
    body->onRefresh([speedometer, caption, field, automatic] {
        const DirtbikeSpeedometerSettings& s = speedometer();
        const QString unit = s.unit == SpeedometerUnit::kph ? QStringLiteral("KMH") : QStringLiteral("MPH");
        caption->setText(QStringLiteral("Max speed (") + unit + QLatin1Char(')'));
        // The key combines the value, to one decimal, with the unit. A maximum of 80 in MPH and
        // one of 80 in KMH thus have different keys although the field's text is the same.
        field->display(QStringLiteral("speedometer-max-%1-%2").arg(s.maxSpeed, 0, 'f', 1).arg(enumText(s.unit)),
                       wholeNumberText(s.maxSpeed));
        field->field()->setAlignment(Qt::AlignCenter);
        // The label shows the state, and the press does the same in either case: "Auto" while the
        // maximum is automatic, "Reset Auto" while a manual one is set.
        automatic->setText(s.maxSpeedIsAuto ? QStringLiteral("Auto") : QStringLiteral("Reset Auto"));
    });
    body->addNote([speedometer] {
        return speedometer().maxSpeedIsAuto ? QStringLiteral("Auto mode: base 80/130 with video-peak override.")
                                            : QStringLiteral("Manual max speed set.");
    });
    body->addPercentSlider(QStringLiteral("Gauge opacity: "), [speedometer] { return speedometer().gaugeOpacity; },
                           [&studio](double v) { studio.changeOverlaySetting(speedometerSetting::gaugeOpacity, v); });
    // The readout switch only matters to the classic dial, so it is placed in a section tied to
    // that style. Passing `classic` as the last argument is what puts it there.
    QWidget* classic = body->addSection([speedometer] { return speedometer().style == DirtbikeSpeedStyle::classicDial; });
    body->addToggleRow(QStringLiteral("Classic digital readout"), [speedometer] { return speedometer().showClassicDigitalReadout; },
                       [&studio](bool on) { studio.changeOverlaySetting(speedometerSetting::showClassicDigitalReadout, on); }, classic);
}

// A bold caption and a tonal reset button, enabled with telemetry and a loaded video.
void addResetPointRow(OverlaySettingsBody* body, const QString& label, const QString& button, std::function<bool()> enabled,
                      std::function<void()> press) {
    QHBoxLayout* row = dirtbikeLabelledRow(body, label);
    body->addButton(button, true, std::move(enabled), std::move(press), row);
}

// `resettable` already holds the telemetry and video test, so this builder needs no telemetry of
// its own.
void buildTripBody(OverlaySettingsBody* body, StudioState& studio, std::function<bool()> resettable) {
    const auto trip = [state = QPointer<StudioState>(&studio)]() -> const DirtbikeTripGaugeSettings& {
        return state->overlaySettings().tripGauge;
    };
    body->addHeading(QStringLiteral("Style"));
    body->addChips({QStringLiteral("Classic Roller"), QStringLiteral("Digital Panel"), QStringLiteral("Rally Strip")},
                   [trip] { return int(trip().style); }, dirtbikeChoice(studio, tripGaugeSetting::style));
    // The heading and the chips both go into this section, so they follow the style together.
    QWidget* roller = body->addSection([trip] { return trip().style == DirtbikeTripStyle::classicRoller; });
    body->addHeading(QStringLiteral("Classic roller style"), 12, roller);
    body->addChips({QStringLiteral("Photoreal Moto"), QStringLiteral("Retro Amber"), QStringLiteral("Neo Grid")},
                   [trip] { return int(trip().rollerStyle); }, dirtbikeChoice(studio, tripGaugeSetting::rollerStyle), roller);
    body->addHeading(QStringLiteral("Distance unit"));
    body->addChips({QStringLiteral("Miles"), QStringLiteral("KM")}, [trip] { return int(trip().unit); },
                   dirtbikeChoice(studio, tripGaugeSetting::unit));
    body->addPercentSlider(QStringLiteral("Gauge opacity: "), [trip] { return trip().gaugeOpacity; },
                           [&studio](double v) { studio.changeOverlaySetting(tripGaugeSetting::gaugeOpacity, v); });
    // The playhead is read when the button is pressed, not when the card is built, so the reset
    // point lands where the video stands at that moment.
    addResetPointRow(body, QStringLiteral("Trip reset points"), QStringLiteral("Reset trip"), resettable,
                     [&studio] { studio.addTripResetPoint(studio.videoPositionMs()); });
    body->addNote([trip] { return QStringLiteral("Configured resets: %1").arg(trip().tripResetPointsMs.size()); });
    body->addNote(QStringLiteral("If never reset, this works like a full-run odometer."));
}

void buildEnduranceBody(OverlaySettingsBody* body, StudioState& studio, QPointer<TelemetryState> telemetry,
                        std::function<bool()> resettable) {
    const auto endurance = [state = QPointer<StudioState>(&studio)]() -> const DirtbikeEnduranceSettings& {
        return state->overlaySettings().endurance;
    };
    // Searches the active dataset on each call, so a newly loaded one is picked up. The return
    // type is written out because the two returns have different types and the compiler could not
    // deduce a common one.
    const auto gpsTime = [telemetry]() -> std::optional<int> {
        if (!telemetry || !telemetry->activeDataset()) return std::nullopt;
        return gpsTimeOfDaySeconds(*telemetry->activeDataset());
    };
    body->addHeading(QStringLiteral("Display fields"));
    // Each entry pairs a caption with a setting rule. The rule's `field` is the member to read and
    // the rule itself is what gets written, so a switch cannot show one setting and change
    // another.
    const std::pair<const char*, enduranceSetting::Rule<bool>> fields[] = {
        {"AVG", enduranceSetting::showAvg},
        {"MAX", enduranceSetting::showMax},
        {"RT", enduranceSetting::showRt},
        {"Clock", enduranceSetting::showClock},
        {"Outer shell", enduranceSetting::showOuterShell},
    };
    for (const auto& [label, rule] : fields) {
        // The member pointer is copied for the getter to keep, as the table ends with this
        // function.
        const auto member = rule.field;
        body->addToggleRow(QString::fromLatin1(label), [endurance, member] { return endurance().*member; },
                           [&studio, rule](bool on) { studio.changeOverlaySetting(rule, on); });
    }
    body->addHeading(QStringLiteral("Display theme"));
    body->addChips({QStringLiteral("Classic LCD"), QStringLiteral("Night Red"), QStringLiteral("Amber Glow"), QStringLiteral("Ice Blue")},
                   [endurance] { return int(endurance().colorTheme); }, dirtbikeChoice(studio, enduranceSetting::colorTheme));
    body->addPercentSlider(QStringLiteral("Surface opacity: "), [endurance] { return endurance().surfaceOpacity; },
                           [&studio](double v) { studio.changeOverlaySetting(enduranceSetting::surfaceOpacity, v); });
    body->addNote(QStringLiteral("Applies to shell and display background only; readout values stay fully opaque."));
    body->addNote(QStringLiteral("Speed (left) and DST1 (bottom-right) are always shown."));
    body->addHeading(QStringLiteral("Clock start (12-hour)"));
    QHBoxLayout* row = body->addRowLayout();
    auto* field = new KeyedLineEdit(150, QStringLiteral("e.g. 4:35:00 PM"), row->parentWidget());
    row->addWidget(field);
    // Text that does not parse is ignored and the stored start stays. The test is on the optional
    // and not on the number, because 12:00:00 AM parses to 0 and is a valid start.
    field->onSubmit = [&studio](const QString& text) {
        if (const std::optional<int> seconds = parseClockTime12h(text)) studio.setEnduranceClockStartOverride(*seconds);
    };
    // A press removes the manual start instead of storing the recorded time, so the clock goes
    // back to following the dataset. The button is enabled only when the dataset has such a time.
    QPushButton* gopro = body->addButton(QString(), true, [gpsTime] { return gpsTime().has_value(); },
                                         [&studio] { studio.clearEnduranceClockStartTimeOverride(); }, row);
    row->addStretch(1);
    // The field shows the manual start if there is one, otherwise the recorded time. With neither,
    // value_or(0) gives "12:00:00 AM", which is what the note below tells the user.
    body->onRefresh([&studio, telemetry, endurance, field, gopro] {
        const std::optional<int> override = endurance().clockStartTimeOfDaySecondsOverride;
        const QString text = formatClockTime12h(enduranceClockStartSeconds(studio, telemetry.data()).value_or(0));
        // The key tells a manual start from an automatic one even when both show the same text:
        // 4:35:00 PM ends in "-59700" if it was typed and in "-auto" if it was not.
        field->display(QStringLiteral("endurance-clock-start-") + text + QLatin1Char('-') +
                           (override ? QString::number(*override) : QStringLiteral("auto")),
                       text);
        gopro->setText(override ? QStringLiteral("Use GoPro") : QStringLiteral("GoPro"));
    });
    // The tests follow the precedence in enduranceClockStartSeconds, manual before recorded.
    // Change the two together, or the note would name the wrong source.
    body->addNote([endurance, gpsTime] {
        if (endurance().clockStartTimeOfDaySecondsOverride) return QStringLiteral("Manual start time override enabled.");
        if (gpsTime()) return QStringLiteral("Clock follows GoPro telemetry time-of-day.");
        return QStringLiteral("No GoPro time found; defaulting to 12:00:00 AM until set.");
    });
    // `resettable` is copied into this row and the RT row below, so both buttons follow the same
    // test, while each adds to a list of reset points of its own.
    addResetPointRow(body, QStringLiteral("DST1 reset points"), QStringLiteral("Reset DST1"), resettable,
                     [&studio] { studio.addEnduranceOdoResetPoint(studio.videoPositionMs()); });
    body->addNote([endurance] { return QStringLiteral("Configured DST1 resets: %1").arg(endurance().odoResetPointsMs.size()); });
    addResetPointRow(body, QStringLiteral("RT reset points"), QStringLiteral("Reset RT"), resettable,
                     [&studio] { studio.addEnduranceRtResetPoint(studio.videoPositionMs()); });
    body->addNote([endurance] { return QStringLiteral("Configured RT resets: %1").arg(endurance().rtResetPointsMs.size()); });
}

void buildAltitudeGraphBody(OverlaySettingsBody* body, StudioState& studio) {
    // The altitude graph's settings sit directly in the shared overlay settings record, not in a
    // nested one as the speedometer's and the trip gauge's do.
    const auto settings = [state = QPointer<StudioState>(&studio)]() -> const AviationOverlaySettings& {
        return state->overlaySettings();
    };
    body->addHeading(QStringLiteral("Fill style"));
    body->addChips({QStringLiteral("Speed Gradient"), QStringLiteral("Solid")}, [settings] { return int(settings().dirtbikeAltitudeFillMode); },
                   dirtbikeChoice(studio, dirtbikeSetting::dirtbikeAltitudeFillMode));
    body->addNote(QStringLiteral("Fill color"), 12);
    // The swatches apply to the solid fill only, and the section after them to the gradient. The
    // "Fill color" note above is in neither section, so it stays for both.
    QWidget* solid = body->addSection([settings] { return settings().dirtbikeAltitudeFillMode == DirtbikeAltitudeFillMode::solid; });
    body->addSwatches({0xFF22D3EE, 0xFF34D399, 0xFFF97316, 0xFFA78BFA, 0xFFF43F5E},
                      [settings] { return settings().dirtbikeAltitudeFillColor; },
                      [&studio](QColor color) { studio.changeOverlaySetting(dirtbikeSetting::dirtbikeAltitudeFillColor, color); }, {}, solid);
    QWidget* gradient =
        body->addSection([settings] { return settings().dirtbikeAltitudeFillMode == DirtbikeAltitudeFillMode::speedGradient; });
    body->addNote(QStringLiteral("Auto colors from ride speed (green → yellow → orange → red)."), 11, gradient);
    // The slider shows transparency while the setting stores opacity, so both directions subtract
    // from 1: an opacity of 0.25 shows as 0.75, and choosing 0.9 stores about 0.1. The clamps keep
    // both numbers between 0 and 1.
    body->addPercentSlider(QStringLiteral("Fill transparency: "),
                           [settings] { return std::clamp(1.0 - settings().dirtbikeAltitudeFillOpacity, 0.0, 1.0); },
                           [&studio](double t) { studio.changeOverlaySetting(dirtbikeSetting::dirtbikeAltitudeFillOpacity, std::clamp(1.0 - t, 0.0, 1.0)); });
    body->addHeading(QStringLiteral("Altitude units"));
    body->addChips({QStringLiteral("Feet"), QStringLiteral("Meters")}, [settings] { return int(settings().dirtbikeAltitudeUnit); },
                   dirtbikeChoice(studio, dirtbikeSetting::dirtbikeAltitudeUnit));
    body->addHeading(QStringLiteral("Speed units"));
    // This unit belongs to the graph alone. The speedometer has its own, and changing one does not
    // change the other here.
    body->addChips({QStringLiteral("MPH"), QStringLiteral("KPH")}, [settings] { return int(settings().dirtbikeAltitudeSpeedUnit); },
                   dirtbikeChoice(studio, dirtbikeSetting::dirtbikeAltitudeSpeedUnit));
    body->addToggleRow(QStringLiteral("Show altitude readout"), [settings] { return settings().dirtbikeAltitudeShowAltitudeReadout; },
                       [&studio](bool on) { studio.changeOverlaySetting(dirtbikeSetting::dirtbikeAltitudeShowAltitudeReadout, on); });
    body->addToggleRow(QStringLiteral("Show speed readout"), [settings] { return settings().dirtbikeAltitudeShowSpeedReadout; },
                       [&studio](bool on) { studio.changeOverlaySetting(dirtbikeSetting::dirtbikeAltitudeShowSpeedReadout, on); });
}

void buildCompassBody(OverlaySettingsBody* body, StudioState& studio) {
    const auto settings = [state = QPointer<StudioState>(&studio)]() -> const AviationOverlaySettings& {
        return state->overlaySettings();
    };
    body->addPercentSlider(QStringLiteral("Background opacity: "), [settings] { return settings().dirtbikeCompassBackgroundOpacity; },
                           [&studio](double v) { studio.changeOverlaySetting(dirtbikeSetting::dirtbikeCompassBackgroundOpacity, v); });
    // This row is put together by hand and not with addToggleRow, so the connection and the
    // refresh hook that follow are both needed.
    QHBoxLayout* row = dirtbikeLabelledRow(body, QStringLiteral("Digital readout"));
    auto* toggle = new SettingSwitch(QStringLiteral("Digital readout"), row->parentWidget());
    row->addWidget(toggle);
    QObject::connect(toggle, &QCheckBox::toggled, body, [&studio](bool on) { studio.changeOverlaySetting(dirtbikeSetting::showDirtbikeCompassDigitalReadout, on); });
    // No getter was given to the body for this switch, so the hook is what brings a change made
    // elsewhere into it.
    body->onRefresh([toggle, settings] { toggle->display(settings().showDirtbikeCompassDigitalReadout); });
}

}  // namespace

QString formatClockTime12h(int seconds) {
    // C++ keeps the sign of a remainder, so a day is added and the remainder taken again to land
    // in 0 to 86399. For example, -60 becomes 86340 and prints as "11:59:00 PM", and 90000 becomes
    // 3600, "1:00:00 AM".
    const int inDay = ((seconds % 86400) + 86400) % 86400;
    const int hours = inDay / 3600;
    // Hours 0 and 12 both have remainder 0 and must print as 12: midnight is 12 AM and noon 12 PM,
    // while 13 prints as 1.
    const int hour12 = hours % 12 == 0 ? 12 : hours % 12;
    // Minutes and seconds are padded to two digits and the hour is not, so 59705 gives "4:35:05
    // PM". The parser below accepts this form, so a displayed time can be submitted unchanged.
    return QStringLiteral("%1:%2:%3 %4")
        .arg(hour12)
        .arg((inDay / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(inDay % 60, 2, 10, QLatin1Char('0'))
        .arg(hours < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

std::optional<int> parseClockTime12h(const QString& text) {
    // Seconds and the AM/PM mark are optional, and spaces around the parts are allowed, so " 4 :
    // 35pm" matches. Minutes need two digits, so "4:5 PM" does not. The anchors reject any other
    // text around the time. Being static, the pattern is built once.
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*(\d{1,2})\s*:\s*(\d{2})(?:\s*:\s*(\d{2}))?\s*([AaPp][Mm])?\s*$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const int hours = match.captured(1).toInt();
    const int minutes = match.captured(2).toInt();
    // A group that took no part in the match is captured as an empty string, so missing seconds
    // count as 0.
    const int seconds = match.captured(3).isEmpty() ? 0 : match.captured(3).toInt();
    // The pattern checks only the number of digits, so the ranges are tested here. Times such as
    // 0:30 and 16:35 are refused because the hour must be from 1 to 12.
    if (hours < 1 || hours > 12 || minutes > 59 || seconds > 59) return std::nullopt;
    // A time without a mark is taken as AM: "4:35" gives 16500 seconds, and "4:35 PM" gives 59700.
    const bool pm = match.captured(4).compare(QLatin1String("PM"), Qt::CaseInsensitive) == 0;
    // The remainder turns hour 12 into 0 before the PM half-day is added, so 12:00 AM gives 0 and
    // 12:30 PM gives 45000. The result lies between 0 and 86399.
    return (hours % 12 + (pm ? 12 : 0)) * 3600 + minutes * 60 + seconds;
}

// The first sample with a usable date decides the result and later ones are not looked at. A
// dataset without one gives no value.
std::optional<int> gpsTimeOfDaySeconds(const TelemetryDataset& dataset) {
    for (const TelemetryRawSample& sample : dataset.gps) {
        // Values that are not finite are skipped because converting them to an integer below would
        // be undefined.
        if (!sample.date || !std::isfinite(*sample.date)) continue;
        // The date is in milliseconds, and only its place within a day is kept: 86461500 gives
        // 86461 seconds and then 61. Flooring before the cast makes negative dates round down too,
        // so -500 gives -1 and then 86399. No time zone is applied.
        const long long seconds = static_cast<long long>(std::floor(*sample.date / 1000.0));
        return int(((seconds % 86400) + 86400) % 86400);
    }
    return std::nullopt;
}

std::optional<int> enduranceClockStartSeconds(const StudioState& studio, const TelemetryState* telemetry) {
    // A manual start wins and is returned even without telemetry. Null telemetry is allowed, and
    // together with a missing dataset or date it leads to an empty result, for which the caller
    // picks its own default.
    if (const std::optional<int> override = studio.overlaySettings().endurance.clockStartTimeOfDaySecondsOverride) return override;
    if (!telemetry || !telemetry->activeDataset()) return std::nullopt;
    return gpsTimeOfDaySeconds(*telemetry->activeDataset());
}

OverlaySettingsBody* buildDirtbikeSettings(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                           const QString& variant, QWidget* parent) {
    // An unknown variant returns null before a body is made. The names must match the branches
    // below, where the final else builds the compass for whatever remains.
    static const QStringList variants = {"speedometer", "trip", "endurance", "altitudeGraph", "compass"};
    const QString& id = definition.id;
    if (!variants.contains(variant)) return nullptr;
    auto* body = new OverlaySettingsBody(context, QStringLiteral("dirtbike-settings-") + id, parent);
    StudioState& studio = body->studio();
    const QPointer<TelemetryState> telemetry = context.telemetry;
    // This is the shared test for the trip, DST1 and RT reset buttons. A reset point is placed at
    // the video's position, so a loaded video is required along with the dataset. The QPointer
    // copy makes the test false once the telemetry state has gone.
    const auto resettable = [&studio, telemetry] {
        return telemetry && telemetry->activeDataset() && studio.videoPath().has_value();
    };
    if (variant == QLatin1String("speedometer")) buildSpeedometerBody(body, studio, telemetry);
    else if (variant == QLatin1String("trip")) buildTripBody(body, studio, resettable);
    else if (variant == QLatin1String("endurance")) buildEnduranceBody(body, studio, telemetry, resettable);
    else if (variant == QLatin1String("altitudeGraph")) buildAltitudeGraphBody(body, studio);
    else buildCompassBody(body, studio);
    // Some texts are still empty at this point, among them the maximum speed caption and its
    // automatic button. This refresh runs after the hooks are registered and gives them their
    // first values.
    body->refresh();
    return body;
}

// The lambda hands the parts of the request to the builder. A null result, for a variant this card
// does not know, goes back to the caller as it is.
KESTROVAN_REGISTER_OVERLAY_SETTINGS_CARD(dirtbike, [](const OverlaySettingsCardRequest& r) -> QWidget* {
    return buildDirtbikeSettings(r.context, r.definition, r.variant, r.parent);
});

}  // namespace kestrovan
