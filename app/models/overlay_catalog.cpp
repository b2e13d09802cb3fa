#include "app/models/overlay_catalog.h"

#include <algorithm>

namespace kestrovan {

const std::vector<OverlayCategory>& overlayCategories() {
    using C = OverlayCategoryId;
    static const std::vector<OverlayCategory> categories{
        {C::maps, QStringLiteral("Maps"), QStringLiteral("Real-world map overlay with your GPS route and position."), QStringLiteral("map")},
        {C::aviation, QStringLiteral("Aviation"), QStringLiteral("Cockpit-style six-pack and navigation instruments."), QStringLiteral("flight")},
        {C::dirtbike, QStringLiteral("Dirt Bike"), QStringLiteral("Off-road speed, route trace, and ride distance overlays."),
         QStringLiteral("two_wheeler")},
        {C::carTrack, QStringLiteral("Car / Track"), QStringLiteral("Speed, G-force, lap timing, and acceleration overlays."),
         QStringLiteral("speed")},
        {C::fourByFour, QStringLiteral("4x4"), QStringLiteral("Off-road pitch and roll instrumentation overlays."), QStringLiteral("terrain")},
        {C::snowboarding, QStringLiteral("Snowboarding"), QStringLiteral("Snow line overlays and style metrics."),
         QStringLiteral("downhill_skiing")},
        {C::text, QStringLiteral("Text"), QStringLiteral("Styled, animated titles, captions, and label overlays."), QStringLiteral("title")},
    };
    return categories;
}

const OverlayCategory& overlayCategory(OverlayCategoryId id) {
    return overlayCategories()[static_cast<std::size_t>(id)];
}

namespace {

// One catalog row, written as the kind's texts followed by what differs from the defaults.
struct Row {
    OverlayDefinition d;

    Row(const char16_t* id, OverlayCategoryId category, const char16_t* label, const char16_t* description) {
        d.id = QString::fromUtf16(id);
        d.category = category;
        d.label = QString::fromUtf16(label);
        d.description = QString::fromUtf16(description);
    }
    // The six round aviation instruments and the two 4x4 inclinometers keep a square box.
    Row&& square(double defaultSide, double minSideOnVideo) && {
        d.squareLocked = true;
        d.defaultSize = {defaultSide, defaultSide};
        d.minSizeOnVideo = {minSideOnVideo, minSideOnVideo};
        d.minSizeSecondary = {0.1, 0.1};
        return std::move(*this);
    }
    Row&& sized(QSizeF defaultSize, QSizeF minSizeOnVideo = kDefaultMinOverlaySizeOnVideo) && {
        d.defaultSize = defaultSize;
        d.minSizeOnVideo = minSizeOnVideo;
        return std::move(*this);
    }
    Row&& atMost(QSizeF maxSizeOnVideo) && {
        d.maxSizeOnVideo = maxSizeOnVideo;
        return std::move(*this);
    }
    Row&& tracked() && {
        d.drawsTrack = true;
        return std::move(*this);
    }
    Row&& previewed(double aspectRatio) && {
        d.previewAspectRatio = aspectRatio;
        return std::move(*this);
    }
    operator OverlayDefinition() && { return std::move(d); }  // NOLINT(google-explicit-constructor)
};

Row aviationGauge(const char16_t* id, const char16_t* label, const char16_t* description) {
    return std::move(Row(id, OverlayCategoryId::aviation, label, description).square(0.26, 0.16));
}

}  // namespace

const std::vector<OverlayDefinition>& overlayDefinitions() {
    using C = OverlayCategoryId;
    static const std::vector<OverlayDefinition> definitions{
        Row(u"map", C::maps, u"Map", u"Top-down street/satellite/topo map with your route and live position.").tracked(),
        aviationGauge(u"airspeed", u"Airspeed", u"Shows indicated airspeed with color bands."),
        aviationGauge(u"attitude", u"Attitude", u"Artificial horizon with pitch and roll."),
        aviationGauge(u"altitude", u"Altimeter", u"Barometric altitude display."),
        aviationGauge(u"heading", u"Heading", u"Magnetic compass direction."),
        aviationGauge(u"turnCoordinator", u"Turn Coordinator", u"Rate of turn and slip indicator."),
        aviationGauge(u"verticalSpeed", u"Vertical Speed", u"Rate of climb or descent."),
        Row(u"fighterHud", C::aviation, u"Fighter Jet HUD", u"Monochrome HUD with airspeed/altitude tapes, attitude ladder, and heading rose.")
            .sized({0.72, 0.56}, {0.34, 0.24})
            .previewed(0.72 / 0.56),
        Row(u"dirtbikeSpeed", C::dirtbike, u"Dirtbike Speedometer",
            u"Configurable dirtbike speed gauge with classic, digital, and rally styles.")
            .sized({0.28, 0.28}),
        Row(u"dirtbikeTrip", C::dirtbike, u"Trip Gauge", u"Distance counter with reset markers and mechanical/digital trip styles.")
            .sized({0.32, 0.13}, {0.2, 0.09})
            .tracked()
            .previewed(32.0 / 13.0),
        Row(u"dirtbikeEndurance", C::dirtbike, u"Endurance Dash",
            u"Endurance-style digital cluster with configurable SPD/AVG/MAX/DST1/ODO/Clock fields.")
            .sized({0.38, 0.24}, {0.24, 0.1})
            .tracked()
            .previewed(0.38 / 0.24),
        Row(u"trackOutline", C::dirtbike, u"Track Outline", u"Top-down route trace with current position marker.")
            .sized({0.34, 0.32})
            .tracked()
            .previewed(17.0 / 16.0),
        Row(u"dirtbikeAltitudeGraph", C::dirtbike, u"Elevation Profile", u"Full-ride elevation graph with moving rider marker and live readouts.")
            .sized({0.4, 0.22})
            .tracked()
            .previewed(0.4 / 0.22),
        Row(u"dirtbikeCompass", C::dirtbike, u"Compass", u"Scrolling compass tape showing heading and cardinal direction.")
            .sized({0.3, 0.14}, {0.22, 0.11})
            .atMost({0.95, 0.95})
            .previewed(15.0 / 7.0),
        Row(u"carSpeed", C::carTrack, u"Speed Module", u"Large speed readout with unit toggle.").previewed(15.0 / 7.0),
        Row(u"carGForce", C::carTrack, u"G-Force Module", u"Smooth GPS-based cornering and braking estimate with a clear G readout.")
            .sized({0.26, 0.25})
            .previewed(6.0 / 7.0),
        Row(u"stopwatch", C::carTrack, u"Stopwatch", u"Start and stop a chronograph at video moments. No GPS required.").sized({0.24, 0.24}),
        Row(u"lapTimer", C::carTrack, u"Lap Timer Module", u"Live lap time and delta vs best.").sized({0.28, 0.13}).previewed(0.28 / 0.13),
        Row(u"acceleration", C::carTrack, u"Acceleration Module", u"0-60, 60-130, and quarter-mile timing.").sized({0.34, 0.17}).previewed(2.0),
        Row(u"fourByFourPitch", C::fourByFour, u"Pitch Gauge", u"Standalone pitch inclinometer for off-road footage.").square(0.24, 0.14),
        Row(u"fourByFourRoll", C::fourByFour, u"Roll Gauge", u"Standalone roll inclinometer for off-road footage.").square(0.24, 0.14),
        Row(u"snowDescentRail", C::snowboarding, u"Descent Rail",
            u"Full-run vertical drop rail with live speed/elevation marker and max-speed ghost.")
            .sized({0.18, 0.86}, {0.12, 0.34})
            .tracked()
            .previewed(0.18 / 0.86),
        Row(u"snowDescentRate", C::snowboarding, u"Descent Rate", u"Descent-focused vertical speed bar for skiing/snowboarding.")
            .sized({0.14, 0.78}, {0.16, 0.3})
            .tracked()
            .previewed(7.0 / 39.0),
        Row(u"snowSlopeAngle", C::snowboarding, u"Slope Angle", u"GPS-derived terrain slope angle arc for skiing/snowboarding.")
            .sized({0.24, 0.24}, {0.16, 0.16})
            .tracked(),
        Row(u"textOverlay", C::text, u"Text", u"Styled text with one-tap presets and in/out/loop animations.").previewed(25.0 / 9.0),
    };
    return definitions;
}

const OverlayDefinition* overlayDefinitionById(QStringView id) {
    const auto& definitions = overlayDefinitions();
    const auto it = std::find_if(definitions.begin(), definitions.end(), [&](const OverlayDefinition& d) { return d.id == id; });
    return it == definitions.end() ? nullptr : &*it;
}

bool isSquareLockedOverlayId(QStringView id) {
    const OverlayDefinition* definition = overlayDefinitionById(id);
    return definition && definition->squareLocked;
}

bool overlayDrawsTrack(QStringView id) {
    const OverlayDefinition* definition = overlayDefinitionById(id);
    return definition && definition->drawsTrack;
}

std::vector<OverlayDefinition> overlayDefinitionsInCategory(OverlayCategoryId category) {
    std::vector<OverlayDefinition> matching;
    for (const auto& definition : overlayDefinitions()) {
        if (definition.category == category) matching.push_back(definition);
    }
    return matching;
}

}  // namespace kestrovan
