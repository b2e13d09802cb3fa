#pragma once

#include "app/util/enum_names.h"

#include <QColor>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kestrovan {

enum class MapStyleId { streets, satellite, hybrid, outdoor, topo, winter, basic, dark, ocean };
enum class MapViewMode { overview, follow };
enum class MapOverlayShape { rectangle, rounded, circle };
enum class MapTrailColorMode { speed, solid };

// Ids are what the files and the tile requests use.
template <>
struct EnumNames<MapStyleId> {
    static constexpr std::array<std::string_view, 9> names{"streets", "satellite", "hybrid", "outdoor", "topo",
                                                           "winter",  "basic",     "dark",   "ocean"};
};
template <>
struct EnumNames<MapViewMode> {
    static constexpr std::array<std::string_view, 2> names{"overview", "follow"};
};
template <>
struct EnumNames<MapOverlayShape> {
    static constexpr std::array<std::string_view, 3> names{"rectangle", "rounded", "circle"};
};
template <>
struct EnumNames<MapTrailColorMode> {
    static constexpr std::array<std::string_view, 2> names{"speed", "solid"};
};

// Labels the overlay panel shows.
QString mapStyleLabel(MapStyleId style);
QString mapViewModeLabel(MapViewMode mode);
QString mapOverlayShapeLabel(MapOverlayShape shape);
QString mapTrailColorModeLabel(MapTrailColorMode mode);

// How the project's map overlays look and move.
struct MapOverlaySettings {
    MapStyleId style = MapStyleId::streets;
    MapViewMode mode = MapViewMode::overview;
    int followZoom = 15;  // web-mercator zoom in follow mode, 11..18
    MapOverlayShape shape = MapOverlayShape::rounded;
    double layerOpacity = 1.0;  // basemap and trail, 0..1
    bool showTrail = true;
    MapTrailColorMode trailColorMode = MapTrailColorMode::speed;
    QColor trailColor = QColor::fromRgba(0xFF38BDF8);  // used in solid mode
    bool markerHeadingRotate = true;
    bool showNorthArrow = false;

    struct Changes {
        std::optional<MapStyleId> style;
        std::optional<MapViewMode> mode;
        std::optional<int> followZoom;
        std::optional<MapOverlayShape> shape;
        std::optional<double> layerOpacity;
        std::optional<bool> showTrail;
        std::optional<MapTrailColorMode> trailColorMode;
        std::optional<QColor> trailColor;
        std::optional<bool> markerHeadingRotate, showNorthArrow;
    };
    // Replaces the given fields; clamps nothing.
    MapOverlaySettings copyWith(const Changes& changes) const;

    // Never fails: anything but an object gives the defaults, and inside an object a key of the wrong JSON
    // type takes that key's default, so one mistyped value cannot make a project unopenable.
    static MapOverlaySettings fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;

    static const MapOverlaySettings& defaults();

    bool operator==(const MapOverlaySettings&) const = default;
};

}  // namespace kestrovan
