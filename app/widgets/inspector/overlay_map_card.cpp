// The map overlay's settings body. Every control hands a fresh record to the studio state, so even
// a tap on the chosen chip stores and reports it; the route span edits the selected clip instead.
#include "app/widgets/inspector/overlay_settings_cards.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/widgets/inspector/overlay_panels.h"

#include <QSlider>

#include <cmath>

namespace kestrovan {
namespace {

// Lists one label for each entry of the enum's name table, in table order. The controls hand back
// a position that is cast straight to the enum, so the enumerators must run 0, 1, 2 and so on in
// that same order; a gap or reordering would store a different choice from the one tapped.
template <typename E>
QStringList mapChoiceLabels(QString (*label)(E)) {
    QStringList labels;
    for (size_t index = 0; index < EnumNames<E>::names.size(); ++index) labels << label(static_cast<E>(index));
    return labels;
}

}  // namespace

// Builds the controls around small closures instead of a copy of the settings. Getters read the
// studio state whenever the body refreshes, and setters write to it.
OverlaySettingsBody* buildMapSettings(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                      const QString& variant, QWidget* parent) {
    auto* body = new OverlaySettingsBody(context, QStringLiteral("map-settings"), parent);
    StudioState& studio = body->studio();
    const QPointer<ProjectState> project = context.project;
    const auto map = [state = QPointer<StudioState>(&studio)]() -> const MapOverlaySettings& {
        return state->overlaySettings().mapSettings;
    };
    // Copies the current record and changes just the named fields, so a call with followZoom = 14
    // leaves mode, style and colours as they were.
    const auto store = [&studio, map](const MapOverlaySettings::Changes& changes) { studio.setMapSettings(map().copyWith(changes)); };
    // The route span belongs to a selected clip of this card's own kind.
    const auto selectedMapClip = [project, mapId = definition.id]() -> std::optional<OverlayClip> {
        if (!project) return std::nullopt;
        std::optional<OverlayClip> clip = selectedOverlayClip(*project);
        // A selected clip of another overlay counts as no selection, which hides the span and
        // keeps it from writing to that clip.
        if (!clip || clip->overlayId != mapId) return std::nullopt;
        return clip;
    };

    body->addHeading(QStringLiteral("View"));
    body->addSegmented(mapChoiceLabels(&mapViewModeLabel), [map] { return int(map().mode); },
                       [store](int index) { store({.mode = static_cast<MapViewMode>(index)}); });
    // The span needs both conditions: overview mode and a selected map clip. In overview mode with
    // nothing selected it stays hidden.
    QWidget* span = body->addSection([map, selectedMapClip] { return map().mode == MapViewMode::overview && selectedMapClip(); });
    auto* range = new DataRangeSelector(QStringLiteral("Route span"),
                                        [project, selectedMapClip](OverlayDataRange chosen) {
                                            // The clip is looked up again when a range is chosen,
                                            // because the selection can change after the body is
                                            // built.
                                            if (const std::optional<OverlayClip> clip = selectedMapClip()) {
                                                project->setOverlayClipDataRange(clip->clipId, chosen);
                                            }
                                        },
                                        span);
    span->layout()->addWidget(range);
    // Without a matching clip the selector keeps its last range, which goes unseen because its
    // section is hidden then.
    body->onRefresh([range, selectedMapClip] {
        if (const std::optional<OverlayClip> clip = selectedMapClip()) range->setRange(clip->dataRange);
    });
    QWidget* zoom = body->addSection([map] { return map().mode == MapViewMode::follow; });
    // The slider works in doubles but the zoom is stored whole, so 13.6 is rounded to 14; a plain
    // cast would give 13.
    body->addStepSlider(QStringLiteral("Zoom: "), 11, 18, 7, QString(), [map] { return double(map().followZoom); },
                        [store](double value) { store({.followZoom = int(std::lround(value))}); }, zoom);
    body->addHeading(QStringLiteral("Map"));
    body->addNote(QStringLiteral("Style"), 12);
    body->addDropDown(QString(), mapChoiceLabels(&mapStyleLabel), [map] { return int(map().style); },
                      [store](int index) { store({.style = static_cast<MapStyleId>(index)}); });
    body->addPercentSlider(QStringLiteral("Opacity: "), [map] { return map().layerOpacity; },
                           [store](double value) { store({.layerOpacity = value}); });
    // The card words two choices its own way: "Square" (the map's "Rectangle") and "Solid color"
    // (its "Solid").
    body->addHeading(QStringLiteral("Shape"));
    // These labels are written by hand, so their order must follow MapOverlayShape: the chip's
    // position is cast directly to the stored value.
    body->addChips({QStringLiteral("Square"), QStringLiteral("Rounded"), QStringLiteral("Circle")}, [map] { return int(map().shape); },
                   [store](int index) { store({.shape = static_cast<MapOverlayShape>(index)}); });
    body->addSwitchRow(QStringLiteral("Route trail"), [map] { return map().showTrail; }, [store](bool on) { store({.showTrail = on}); });
    QWidget* trail = body->addSection([map] { return map().showTrail; });
    body->addChips({QStringLiteral("By speed"), QStringLiteral("Solid color")}, [map] { return int(map().trailColorMode); },
                   [store](int index) { store({.trailColorMode = static_cast<MapTrailColorMode>(index)}); }, trail);
    // Nested inside the trail section, so the swatches need both the trail switched on and the
    // solid colour mode.
    QWidget* solid = body->addSection([map] { return map().trailColorMode == MapTrailColorMode::solid; }, trail);
    body->addSwatches({0xFF38BDF8, 0xFFF97316, 0xFF22C55E, 0xFFEF4444, 0xFFFACC15, 0xFFFFFFFF}, [map] { return map().trailColor; },
                      [store](QColor color) { store({.trailColor = color}); }, [map] { return map().layerOpacity; }, solid)
        ->setPassesStoredTaps(true);
    body->addHeading(QStringLiteral("Marker"));
    body->addSwitchRow(QStringLiteral("Rotate marker to heading"), [map] { return map().markerHeadingRotate; },
                       [store](bool on) { store({.markerHeadingRotate = on}); });
    body->addSwitchRow(QStringLiteral("Show north arrow"), [map] { return map().showNorthArrow; },
                       [store](bool on) { store({.showNorthArrow = on}); });
    body->addNote(QStringLiteral("Map data © MapTiler © OpenStreetMap. Maps require an internet connection and a signed-in account."), 10);
    // Runs last, once the getters, sections and the span's callback are in place, so the first
    // values and visibility cover them all.
    body->refresh();
    return body;
}

// The request's clip is not passed on, since the span finds the selected clip itself.
KESTROVAN_REGISTER_OVERLAY_SETTINGS_CARD(map, [](const OverlaySettingsCardRequest& r) -> QWidget* {
    return buildMapSettings(r.context, r.definition, r.variant, r.parent);
});

}  // namespace kestrovan
