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

const std::vector<OverlayDefinition>& overlayDefinitions() {
    using C = OverlayCategoryId;
    static const std::vector<OverlayDefinition> definitions{
        {QStringLiteral("map"), C::maps, QStringLiteral("Map"), QStringLiteral("Top-down street/satellite/topo map with your route and live position.")},
        {QStringLiteral("airspeed"), C::aviation, QStringLiteral("Airspeed"), QStringLiteral("Shows indicated airspeed with color bands.")},
        {QStringLiteral("attitude"), C::aviation, QStringLiteral("Attitude"), QStringLiteral("Artificial horizon with pitch and roll.")},
        {QStringLiteral("altitude"), C::aviation, QStringLiteral("Altimeter"), QStringLiteral("Barometric altitude display.")},
        {QStringLiteral("heading"), C::aviation, QStringLiteral("Heading"), QStringLiteral("Magnetic compass direction.")},
        {QStringLiteral("turnCoordinator"), C::aviation, QStringLiteral("Turn Coordinator"), QStringLiteral("Rate of turn and slip indicator.")},
        {QStringLiteral("verticalSpeed"), C::aviation, QStringLiteral("Vertical Speed"), QStringLiteral("Rate of climb or descent.")},
        {QStringLiteral("fighterHud"), C::aviation, QStringLiteral("Fighter Jet HUD"),
         QStringLiteral("Monochrome HUD with airspeed/altitude tapes, attitude ladder, and heading rose.")},
        {QStringLiteral("dirtbikeSpeed"), C::dirtbike, QStringLiteral("Dirtbike Speedometer"),
         QStringLiteral("Configurable dirtbike speed gauge with classic, digital, and rally styles.")},
        {QStringLiteral("dirtbikeTrip"), C::dirtbike, QStringLiteral("Trip Gauge"),
         QStringLiteral("Distance counter with reset markers and mechanical/digital trip styles.")},
        {QStringLiteral("dirtbikeEndurance"), C::dirtbike, QStringLiteral("Endurance Dash"),
         QStringLiteral("Endurance-style digital cluster with configurable SPD/AVG/MAX/DST1/ODO/Clock fields.")},
        {QStringLiteral("trackOutline"), C::dirtbike, QStringLiteral("Track Outline"), QStringLiteral("Top-down route trace with current position marker.")},
        {QStringLiteral("dirtbikeAltitudeGraph"), C::dirtbike, QStringLiteral("Elevation Profile"),
         QStringLiteral("Full-ride elevation graph with moving rider marker and live readouts.")},
        {QStringLiteral("dirtbikeCompass"), C::dirtbike, QStringLiteral("Compass"),
         QStringLiteral("Scrolling compass tape showing heading and cardinal direction.")},
        {QStringLiteral("carSpeed"), C::carTrack, QStringLiteral("Speed Module"), QStringLiteral("Large speed readout with unit toggle.")},
        {QStringLiteral("carGForce"), C::carTrack, QStringLiteral("G-Force Module"),
         QStringLiteral("Smooth GPS-based cornering and braking estimate with a clear G readout.")},
        {QStringLiteral("stopwatch"), C::carTrack, QStringLiteral("Stopwatch"),
         QStringLiteral("Start and stop a chronograph at video moments. No GPS required.")},
        {QStringLiteral("lapTimer"), C::carTrack, QStringLiteral("Lap Timer Module"), QStringLiteral("Live lap time and delta vs best.")},
        {QStringLiteral("acceleration"), C::carTrack, QStringLiteral("Acceleration Module"), QStringLiteral("0-60, 60-130, and quarter-mile timing.")},
        {QStringLiteral("fourByFourPitch"), C::fourByFour, QStringLiteral("Pitch Gauge"),
         QStringLiteral("Standalone pitch inclinometer for off-road footage.")},
        {QStringLiteral("fourByFourRoll"), C::fourByFour, QStringLiteral("Roll Gauge"),
         QStringLiteral("Standalone roll inclinometer for off-road footage.")},
        {QStringLiteral("snowDescentRail"), C::snowboarding, QStringLiteral("Descent Rail"),
         QStringLiteral("Full-run vertical drop rail with live speed/elevation marker and max-speed ghost.")},
        {QStringLiteral("snowDescentRate"), C::snowboarding, QStringLiteral("Descent Rate"),
         QStringLiteral("Descent-focused vertical speed bar for skiing/snowboarding.")},
        {QStringLiteral("snowSlopeAngle"), C::snowboarding, QStringLiteral("Slope Angle"),
         QStringLiteral("GPS-derived terrain slope angle arc for skiing/snowboarding.")},
        {QStringLiteral("textOverlay"), C::text, QStringLiteral("Text"), QStringLiteral("Styled text with one-tap presets and in/out/loop animations.")},
    };
    return definitions;
}

const OverlayDefinition* overlayDefinitionById(QStringView id) {
    const auto& definitions = overlayDefinitions();
    const auto it = std::find_if(definitions.begin(), definitions.end(), [&](const OverlayDefinition& d) { return d.id == id; });
    return it == definitions.end() ? nullptr : &*it;
}

std::vector<OverlayDefinition> overlayDefinitionsInCategory(OverlayCategoryId category) {
    std::vector<OverlayDefinition> matching;
    for (const auto& definition : overlayDefinitions()) {
        if (definition.category == category) matching.push_back(definition);
    }
    return matching;
}

}  // namespace kestrovan
