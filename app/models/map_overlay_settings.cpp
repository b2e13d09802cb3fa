/*
 * Builds the panel labels for the map options and carries those options to and from JSON. Reading
 * gathers what the document holds into a set of optional changes and lays them over one shared
 * default value through copyWith, so a field left empty falls back without extra code. Range
 * limits are applied here only while reading; copyWith and toJson pass numbers on as they stand.
 * Writing emits all ten keys, including those still at their defaults.
 */
#include "app/models/map_overlay_settings.h"

#include "app/models/aviation_settings_json.h"
#include "app/util/json_enum.h"
#include "app/util/json_values.h"

#include <algorithm>

namespace kestrovan {

QString mapStyleLabel(MapStyleId style) {
    switch (style) {
    case MapStyleId::streets: return QStringLiteral("Streets");
    case MapStyleId::satellite: return QStringLiteral("Satellite");
    case MapStyleId::hybrid: return QStringLiteral("Satellite + Labels");
    case MapStyleId::outdoor: return QStringLiteral("Outdoor");
    case MapStyleId::topo: return QStringLiteral("Topo");
    case MapStyleId::winter: return QStringLiteral("Winter");
    case MapStyleId::basic: return QStringLiteral("Basic");
    case MapStyleId::dark: return QStringLiteral("Dark");
    case MapStyleId::ocean: return QStringLiteral("Ocean");
    }
    // Reached only by a value outside the enumeration, such as one made by a cast. The switch has
    // no default case, so a compiler can warn when a new style has no label.
    return {};
}

QString mapViewModeLabel(MapViewMode mode) {
    return mode == MapViewMode::follow ? QStringLiteral("Follow") : QStringLiteral("Overview");
}

QString mapOverlayShapeLabel(MapOverlayShape shape) {
    switch (shape) {
    case MapOverlayShape::rectangle: return QStringLiteral("Rectangle");
    case MapOverlayShape::rounded: return QStringLiteral("Rounded");
    case MapOverlayShape::circle: return QStringLiteral("Circle");
    }
    return {};
}

QString mapTrailColorModeLabel(MapTrailColorMode mode) {
    return mode == MapTrailColorMode::solid ? QStringLiteral("Solid") : QStringLiteral("By speed");
}

// An empty optional keeps the current field, so passing only followZoom = 12 changes the zoom and
// carries the other nine fields over.
MapOverlaySettings MapOverlaySettings::copyWith(const Changes& c) const {
    return {
        .style = c.style.value_or(style),
        .mode = c.mode.value_or(mode),
        .followZoom = c.followZoom.value_or(followZoom),
        .shape = c.shape.value_or(shape),
        .layerOpacity = c.layerOpacity.value_or(layerOpacity),
        .showTrail = c.showTrail.value_or(showTrail),
        .trailColorMode = c.trailColorMode.value_or(trailColorMode),
        .trailColor = c.trailColor.value_or(trailColor),
        .markerHeadingRotate = c.markerHeadingRotate.value_or(markerHeadingRotate),
        .showNorthArrow = c.showNorthArrow.value_or(showNorthArrow),
    };
}

MapOverlaySettings MapOverlaySettings::fromJson(const nlohmann::ordered_json& v) {
    const auto& d = defaults();
    if (!v.is_object()) return d;

    // Older projects saved a 3D terrain mode; it is shown as follow now.
    const auto& modeValue = jsonField(v, "mode");
    // The result is a plain yes or no, so a missing, mistyped or unknown mode becomes overview.
    // That matches the default mode; if the default changed, this line would not follow it.
    const bool follows = modeValue.is_string() && (modeValue == "follow" || modeValue == "terrain3d");

    std::optional<int> followZoom;
    // Clamped as a 64-bit number before narrowing, because a plain cast could wrap: 4294967311
    // gives 18 here, where the cast alone would typically give 15.
    if (const auto zoom = jsonInt(jsonField(v, "followZoom"))) followZoom = static_cast<int>(std::clamp<int64_t>(*zoom, 11, 18));
    std::optional<double> layerOpacity;
    // An opacity outside the range moves to the nearer end instead of the default, so 1.7 reads as
    // 1.0 and -0.2 as 0.0.
    if (const auto opacity = jsonDouble(jsonField(v, "layerOpacity"))) layerOpacity = std::clamp(*opacity, 0.0, 1.0);

    return d.copyWith({
        .style = enumByNameOr(jsonField(v, "style"), d.style),
        .mode = follows ? MapViewMode::follow : MapViewMode::overview,
        .followZoom = followZoom,
        .shape = enumByNameOr(jsonField(v, "shape"), d.shape),
        .layerOpacity = layerOpacity,
        .showTrail = jsonBool(jsonField(v, "showTrail")),
        .trailColorMode = enumByNameOr(jsonField(v, "trailColorMode"), d.trailColorMode),
        .trailColor = jsonColor(jsonField(v, "trailColor")),
        .markerHeadingRotate = jsonBool(jsonField(v, "markerHeadingRotate")),
        .showNorthArrow = jsonBool(jsonField(v, "showNorthArrow")),
    });
}

nlohmann::ordered_json MapOverlaySettings::toJson() const {
    return {
        {"style", enumToJson(style)},
        {"mode", enumToJson(mode)},
        {"followZoom", followZoom},
        {"shape", enumToJson(shape)},
        {"layerOpacity", layerOpacity},
        {"showTrail", showTrail},
        {"trailColorMode", enumToJson(trailColorMode)},
        {"trailColor", colorToJson(trailColor)},
        {"markerHeadingRotate", markerHeadingRotate},
        {"showNorthArrow", showNorthArrow},
    };
}

// A function-local static is built on first call, so code running during static initialisation can
// use it too, and the reference stays valid afterwards.
const MapOverlaySettings& MapOverlaySettings::defaults() {
    static const MapOverlaySettings value;
    return value;
}

}  // namespace kestrovan
