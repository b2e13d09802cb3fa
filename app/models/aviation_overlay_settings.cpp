/*
 * Builds, copies and writes the one overlay settings record by handing the work to its family
 * bases. The families read from one flat JSON object, and the header's macro table gives the key
 * order and decides which family receives a change. Only the 4x4 and map records are handled here
 * directly.
 */
#include "app/models/aviation_overlay_settings.h"

#include "app/models/aviation_settings_json.h"

namespace kestrovan {

namespace {

// The changes of one family, picked from the document's changes by the owner column of its table.
template <typename Family>
typename Family::Changes familyChanges(const AviationOverlaySettings::Changes& c) {
    typename Family::Changes picked;
// A row of another owner is a discarded branch, never instantiated, so it may name a field that
// this family's Changes lacks.
#define KESTROVAN_PICK_CHANGE(Owner, Type, name) \
    if constexpr (std::is_same_v<Owner, Family>) picked.name = c.name;
    KESTROVAN_AVIATION_OVERLAY_DOCUMENT(KESTROVAN_PICK_CHANGE)
#undef KESTROVAN_PICK_CHANGE
    return picked;
}

}  // namespace

AviationOverlaySettings AviationOverlaySettings::copyWith(const Changes& c) const {
    // The list is positional: bases in declaration order, then the two members. Reordering them in
    // the header means reordering them here and in fromJson.
    return {
        AviationGaugeSettings::copyWith(familyChanges<AviationGaugeSettings>(c)),
        DirtbikeOverlaySettings::copyWith(familyChanges<DirtbikeOverlaySettings>(c)),
        SnowOverlaySettings::copyWith(familyChanges<SnowOverlaySettings>(c)),
        FighterHudSettings::copyWith(familyChanges<FighterHudSettings>(c)),
        c.fourByFourTilt.value_or(fourByFourTilt),
        c.mapSettings.value_or(mapSettings),
    };
}

AviationOverlaySettings AviationOverlaySettings::fromJson(const nlohmann::ordered_json& v) {
    return {
        AviationGaugeSettings::fromJson(v),
        DirtbikeOverlaySettings::fromJson(v),
        SnowOverlaySettings::fromJson(v),
        FighterHudSettings::fromJson(v),
        readSetting(v, "fourByFourTilt", FourByFourTiltSettings::defaults()).value_or(FourByFourTiltSettings::defaults()),
        // The map reader always answers (its defaults for a missing object).
        MapOverlaySettings::fromJson(jsonField(v, "mapSettings")),
    };
}

nlohmann::ordered_json AviationOverlaySettings::toJson() const {
#define KESTROVAN_WRITE_KEY(Owner, Type, name) {#name, writeSetting(name)},
    // Each row expands to a {key, value} pair, which nlohmann turns into an object, and
    // ordered_json keeps the rows in table order.
    nlohmann::ordered_json document = {KESTROVAN_AVIATION_OVERLAY_DOCUMENT(KESTROVAN_WRITE_KEY)};
#undef KESTROVAN_WRITE_KEY
    return document;
}

const AviationOverlaySettings& AviationOverlaySettings::defaults() {
    static const AviationOverlaySettings value;
    return value;
}

}  // namespace kestrovan
