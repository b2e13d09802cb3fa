#include "app/models/overlay_kind_settings.h"

#include "app/models/aviation_overlay_settings.h"
#include "app/models/aviation_settings_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

// A kind's own record as a kind file would declare it: a width kept within limits, a switch, a unit.
struct RingDialSettings {
    static constexpr const char* documentKey = "ringDial";

    double ringWidth = 0.12;  // 0.05..0.3 of the dial
    bool showTicks = true;
    SpeedometerUnit unit = SpeedometerUnit::mph;

    struct Changes {
        std::optional<double> ringWidth;
        std::optional<bool> showTicks;
        std::optional<SpeedometerUnit> unit;
    };
    RingDialSettings copyWith(const Changes& c) const {
        return {.ringWidth = std::clamp(c.ringWidth.value_or(ringWidth), 0.05, 0.3),
                .showTicks = c.showTicks.value_or(showTicks),
                .unit = c.unit.value_or(unit)};
    }
    static RingDialSettings fromJson(const ordered_json& v) {
        const RingDialSettings d;
        return d.copyWith({.ringWidth = readSetting(v, "ringWidth", d.ringWidth),
                           .showTicks = readSetting(v, "showTicks", d.showTicks),
                           .unit = readSetting(v, "unit", d.unit)});
    }
    ordered_json toJson() const {
        return {{"ringWidth", writeSetting(ringWidth)}, {"showTicks", writeSetting(showTicks)}, {"unit", writeSetting(unit)}};
    }
    bool operator==(const RingDialSettings&) const = default;
};

// A second kind, registered first but named later in the alphabet.
struct BeaconLampSettings {
    static constexpr const char* documentKey = "beaconLamp";

    bool blinking = false;

    struct Changes {
        std::optional<bool> blinking;
    };
    BeaconLampSettings copyWith(const Changes& c) const { return {.blinking = c.blinking.value_or(blinking)}; }
    static BeaconLampSettings fromJson(const ordered_json& v) {
        return BeaconLampSettings{}.copyWith({.blinking = readSetting(v, "blinking", false)});
    }
    ordered_json toJson() const { return {{"blinking", blinking}}; }
    bool operator==(const BeaconLampSettings&) const = default;
};

}  // namespace

KESTROVAN_REGISTER_OVERLAY_KIND_SETTINGS(RingDialSettings);
KESTROVAN_REGISTER_OVERLAY_KIND_SETTINGS(BeaconLampSettings);

namespace {

std::vector<std::string> writtenKeysOf(const ordered_json& document) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items()) keys.push_back(key);
    return keys;
}

}  // namespace

// With kinds of their own registered, a document whose kinds were never changed, or were set back to
// their defaults, writes exactly the shared keys; the stored fixtures of this program prove the same
// byte for byte.
TEST(OverlayKindSettings, RecordsAtTheirDefaultsLeaveTheDocumentAsItWas) {
    const AviationOverlaySettings& d = AviationOverlaySettings::defaults();
    EXPECT_EQ(d.record<RingDialSettings>(), RingDialSettings{});
    EXPECT_EQ(d.toJson().size(), 44u);
    const AviationOverlaySettings setBack = d.withRecord(RingDialSettings{}).withRecord(BeaconLampSettings{});
    EXPECT_EQ(setBack, d);
    EXPECT_EQ(setBack.toJson().dump(), d.toJson().dump());
    EXPECT_EQ(AviationOverlaySettings::fromJson(ordered_json::object()), d);
}

// A changed record is saved under its key after the shared keys, kinds in key order, and reads back
// equal; changing one kind leaves every other field of the document alone.
TEST(OverlayKindSettings, AChangedRecordIsSavedUnderItsOwnKeyAndReadBack) {
    const AviationOverlaySettings base = AviationOverlaySettings::defaults().copyWith({.hudGlowStrength = 0.7});
    const RingDialSettings ring{.ringWidth = 0.25, .showTicks = false, .unit = SpeedometerUnit::kph};
    const AviationOverlaySettings changed = base.withRecord(ring).withRecord(BeaconLampSettings{.blinking = true});
    EXPECT_EQ(changed.record<RingDialSettings>(), ring);
    EXPECT_NE(changed, base);
    EXPECT_EQ(changed.withRecord(RingDialSettings{}).withRecord(BeaconLampSettings{}), base);

    const ordered_json document = changed.toJson();
    std::vector<std::string> keys = writtenKeysOf(document);
    ASSERT_EQ(keys.size(), 46u);
    EXPECT_EQ(keys[43], "mapSettings");
    EXPECT_EQ(keys[44], "beaconLamp");
    EXPECT_EQ(keys[45], "ringDial");
    EXPECT_EQ(document["ringDial"], ordered_json::parse(R"({"ringWidth":0.25,"showTicks":false,"unit":"kph"})"));
    keys.resize(44);
    EXPECT_EQ(keys, writtenKeysOf(base.toJson()));

    const AviationOverlaySettings reread = AviationOverlaySettings::fromJson(ordered_json::parse(document.dump()));
    EXPECT_EQ(reread, changed);
    EXPECT_EQ(reread.hudGlowStrength, 0.7);
    EXPECT_EQ(reread.toJson().dump(2), document.dump(2));
}

// A kind's key is read by its own reader with the document's lenient rules; whatever is not an object
// reads as the defaults, and nothing of an earlier record is kept.
TEST(OverlayKindSettings, StoredRecordsReadLeniently) {
    struct Case {
        const char* document;
        RingDialSettings expected;
    };
    const Case cases[] = {
        {R"({"ringDial": {"ringWidth": 0.2, "unit": "kph"}})", {.ringWidth = 0.2, .unit = SpeedometerUnit::kph}},
        {R"({"ringDial": {"ringWidth": 9, "showTicks": 0, "unit": "KPH"}})", {.ringWidth = 0.3}},
        {R"({"ringDial": {"ringWidth": "0.2", "showTicks": false}})", {.showTicks = false}},
        {R"({"ringDial": [0.2, false]})", {}},
        {R"({"ringDial": "wide"})", {}},
        {R"({"ringdial": {"ringWidth": 0.2}})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        const AviationOverlaySettings read = AviationOverlaySettings::fromJson(ordered_json::parse(c.document));
        EXPECT_EQ(read.record<RingDialSettings>(), c.expected);
        EXPECT_EQ(read.record<BeaconLampSettings>(), BeaconLampSettings{});
        EXPECT_EQ(read.record<FighterHudSettings>(), FighterHudSettings::defaults());
    }
}
