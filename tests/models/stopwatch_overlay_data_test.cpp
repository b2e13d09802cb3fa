/*
 * Pins the stopwatch overlay record: how JSON is read leniently and written in a fixed key order,
 * how marker edits work, how an elapsed time is read at an instant, and how that time becomes
 * text. Records start from the shared defaults and take overrides through copyWith, and most
 * checks compare whole values, so a field that changes unasked also fails. The JSON reader orders
 * markers by time and drops bad ones, while copyWith stores a list untouched. Tests that build
 * markers directly therefore list them in time order themselves, except where raw storage is the
 * point.
 */
#include "app/models/stopwatch_overlay_data.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

// The elapsedMs and running defaults matter for equality: a start, stop or reset marker read from
// JSON compares equal to one built here with 0 and false.
StopwatchMarker marker(double timeMs, StopwatchAction action, double elapsedMs = 0, bool running = false) {
    return {.timeMs = timeMs, .action = action, .elapsedMs = elapsedMs, .running = running};
}

// Goes through copyWith, so the list arrives exactly as passed, with no sorting, clamping or
// merging on the way.
StopwatchOverlayData withMarkers(std::vector<StopwatchMarker> markers) {
    return StopwatchOverlayData::defaults().copyWith({.markers = std::move(markers)});
}

std::vector<double> timesOf(const StopwatchOverlayData& data) {
    std::vector<double> times;
    for (const auto& m : data.markers) times.push_back(m.timeMs);
    return times;
}

}  // namespace

TEST(StopwatchOverlayDataJson, DefaultRecordWritesEveryKeyAndNoMarkers) {
    const auto& data = StopwatchOverlayData::defaults();
    EXPECT_TRUE(data.markers.empty());
    // Comparing the dumped text pins key order and number form as well as values. The colour is
    // 0xFFFFB764, which is above the signed 32-bit range, and the opacity must stay a real,
    // written 1.0 and not 1.
    EXPECT_EQ(data.toJson().dump(),
              R"({"design":"compact","precision":"tenths","accentColor":4294948708,"backgroundOpacity":1.0,"markers":[]})");
    EXPECT_EQ(StopwatchOverlayData::fromJson(ordered_json::object()), data);
    // The literal becomes a JSON string value here and is not parsed; any root that is not an
    // object should give the defaults and no error.
    EXPECT_EQ(StopwatchOverlayData::fromJson("not an object"), data);
}

TEST(StopwatchOverlayDataJson, SkipsBrokenMarkersAndKeepsTheLastAtOneInstant) {
    // Ten entries go in and four come out. An unknown action, a text or absent timeMs, and entries
    // that are not objects each drop out alone without spoiling their neighbours. The two markers
    // at 1000 collapse to the later one in the list, the stop, and the survivors are sorted by
    // time.
    const auto data = StopwatchOverlayData::fromJson(ordered_json::parse(R"({
        "markers": [
            {"timeMs": 3000, "action": "start"},
            {"timeMs": 1000, "action": "start"},
            {"timeMs": 1000, "action": "stop"},
            {"timeMs": 2000, "action": "pause"},
            {"timeMs": "12", "action": "start"},
            {"action": "start"},
            [1, 2], 7,
            {"timeMs": 500, "action": "restore", "elapsedMs": -50, "running": true},
            {"timeMs": 700, "action": "restore", "elapsedMs": "9", "running": 1}
        ]})"));
    // Bad restore details do not drop the marker. An elapsedMs of -50 is raised to 0, the text "9"
    // reads as 0, and a running value of 1 is not a boolean, so it reads as false.
    const std::vector<StopwatchMarker> expected = {
        marker(500, StopwatchAction::restore, 0, true),
        marker(700, StopwatchAction::restore, 0, false),
        marker(1000, StopwatchAction::stop),
        marker(3000, StopwatchAction::start),
    };
    EXPECT_EQ(data.markers, expected);
}

TEST(StopwatchOverlayDataJson, LooksFallBackPerKey) {
    struct Case { const char* json; StopwatchOverlayData expected; };
    const auto& d = StopwatchOverlayData::defaults();
    // Each row breaks or sets few keys and expects the rest to stay default. A whole real such as
    // 4278190335.0 is accepted as the colour 0xFF0000FF, but text is refused. Opacity is held to
    // 0..1: 3 becomes 1.0, which equals the default record, and -1 becomes 0.0. Names are
    // case-sensitive, so "Strip" falls back.
    const Case cases[] = {
        {R"({"accentColor": 4294948708.5})", d},
        {R"({"accentColor": "0xFF0000FF"})", d},
        {R"({"accentColor": 4278190335})", d.copyWith({.accentColor = 0xFF0000FFu})},
        {R"({"accentColor": 4278190335.0})", d.copyWith({.accentColor = 0xFF0000FFu})},
        {R"({"backgroundOpacity": 3})", d},
        {R"({"backgroundOpacity": -1})", d.copyWith({.backgroundOpacity = 0.0})},
        {R"({"backgroundOpacity": 0.4})", d.copyWith({.backgroundOpacity = 0.4})},
        {R"({"backgroundOpacity": "0.4"})", d},
        {R"({"design": "strip", "precision": "hundredths"})",
         d.copyWith({.design = StopwatchDesign::strip, .precision = StopwatchPrecision::hundredths})},
        {R"({"design": "Strip", "precision": 2})", d},
        {R"({"markers": {"timeMs": 1, "action": "start"}})", d},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StopwatchOverlayData::fromJson(ordered_json::parse(c.json)), c.expected) << c.json;
    }
}

TEST(StopwatchOverlayDataJson, WritesRestoreDetailsOnlyForRestoreAndReadsBackEqual) {
    // Elapsed and running are left out for a start marker, because only a restore carries them.
    EXPECT_EQ(marker(250.5, StopwatchAction::start).toJson().dump(), R"({"timeMs":250.5,"action":"start"})");
    EXPECT_EQ(marker(2000, StopwatchAction::restore, 60000, true).toJson().dump(),
              R"({"timeMs":2000.0,"action":"restore","elapsedMs":60000.0,"running":true})");

    // The markers are already in time order with distinct times, and the non-restore ones hold 0
    // and false. Otherwise the reader's sorting, or the details that are not written, would make
    // the result differ from the input.
    const auto data = withMarkers({marker(0, StopwatchAction::start), marker(1500.25, StopwatchAction::restore, 90000, false),
                                   marker(4000, StopwatchAction::reset)})
                          .copyWith({.design = StopwatchDesign::detailed, .accentColor = 0x80112233u, .backgroundOpacity = 0.35});
    EXPECT_EQ(StopwatchOverlayData::fromJson(ordered_json::parse(data.toJson().dump())), data);
}

TEST(StopwatchReading, FollowsStartStopResetAndRestore) {
    using A = StopwatchAction;
    struct Case { std::vector<StopwatchMarker> markers; double atMs; StopwatchReading expected; };
    // Running time adds up over start and stop pairs: at 10000 the first run gives 5000 and the
    // second 10000 - 8000 = 2000, so 7000. A restore replaces the total, and continues from it
    // only if running: 60000 + 500 = 60500 at 2500. A marker counts from its own instant, so a
    // start at 1000 is still idle at 999 and running with 0 elapsed at 1000.
    const Case cases[] = {
        {{marker(0, A::start), marker(5000, A::stop), marker(8000, A::start)}, 4000, {4000, true}},
        {{marker(0, A::start), marker(5000, A::stop), marker(8000, A::start)}, 6000, {5000, false}},
        {{marker(0, A::start), marker(5000, A::stop), marker(8000, A::start)}, 10000, {7000, true}},
        {{marker(0, A::start), marker(3000, A::reset)}, 3000, {0, false}},
        {{marker(0, A::start), marker(3000, A::reset)}, 9000, {0, false}},
        {{marker(0, A::start), marker(2000, A::restore, 60000, true)}, 2500, {60500, true}},
        {{marker(0, A::start), marker(2000, A::restore, 60000, false)}, 2500, {60000, false}},
        {{marker(0, A::start), marker(1000, A::start)}, 3000, {3000, true}},  // a second start changes nothing
        {{marker(1000, A::start)}, 999, {0, false}},
        {{marker(1000, A::start)}, 1000, {0, true}},
        {{}, 5000, {0, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StopwatchReading::at(withMarkers(c.markers), c.atMs), c.expected) << c.atMs;
    }
}

TEST(StopwatchOverlayDataMarkers, WithMarkerAtReplacesNearbyAndDropsLaterRestores) {
    using A = StopwatchAction;
    const auto base = withMarkers({marker(0, A::start), marker(1000, A::stop)});
    // A marker 0.005 ms away counts as the same instant and is replaced, with the new time stored.
    // At 0.02 ms away, as in the next check, both are kept.
    EXPECT_EQ(base.withMarkerAt(A::stop, 1000.005).markers,
              (std::vector{marker(0, A::start), marker(1000.005, A::stop)}));
    EXPECT_EQ(base.withMarkerAt(A::reset, 1000.02).markers,
              (std::vector{marker(0, A::start), marker(1000, A::stop), marker(1000.02, A::reset)}));

    const auto restores = withMarkers({marker(0, A::start), marker(500, A::restore, 100, true), marker(1500, A::restore, 200, true)});
    // Inserting at 1000 removes the restore at 1500 but keeps the one at 500. A later restore
    // holds an absolute total that would override whatever the new marker changed.
    EXPECT_EQ(restores.withMarkerAt(A::stop, 1000).markers,
              (std::vector{marker(0, A::start), marker(500, A::restore, 100, true), marker(1000, A::stop)}));

    // A restore cannot be placed this way, and a time that is not finite is refused too. In these
    // cases the record comes back unchanged.
    EXPECT_EQ(restores.withMarkerAt(A::restore, 2000), restores);
    EXPECT_EQ(restores.withMarkerAt(A::start, std::nan("")), restores);
    EXPECT_EQ(restores.withMarkerAt(A::start, std::numeric_limits<double>::infinity()), restores);
    // Negative times are valid, and the new marker is put in front to keep the order.
    EXPECT_EQ(restores.withMarkerAt(A::start, -300).markers.front(), marker(-300, A::start));
}

TEST(StopwatchOverlayDataMarkers, ShiftedByMovesEveryMarkerAndKeepsTheRest) {
    using A = StopwatchAction;
    const auto data = withMarkers({marker(1000, A::start), marker(3000, A::restore, 50, true)}).copyWith({.precision = StopwatchPrecision::seconds});
    const auto shifted = data.shiftedBy(-2000);
    // Times may go below zero: 1000 - 2000 gives -1000, with no clamping and no marker dropped.
    // The restore's elapsedMs of 50 is a total and not a position, so it must not move.
    EXPECT_EQ(timesOf(shifted), (std::vector<double>{-1000, 1000}));
    EXPECT_EQ(shifted.markers[1], marker(1000, A::restore, 50, true));
    EXPECT_EQ(shifted.precision, StopwatchPrecision::seconds);
}

TEST(StopwatchOverlayDataMarkers, CopyWithStoresMarkersAsGiven) {
    using A = StopwatchAction;
    // The order is deliberately wrong, to show that copyWith does not sort.
    const std::vector unsorted{marker(3000, A::stop), marker(1000, A::start)};
    EXPECT_EQ(withMarkers(unsorted).markers, unsorted);
    EXPECT_EQ(StopwatchOverlayData::defaults().copyWith({}), StopwatchOverlayData::defaults());
}

TEST(FormatStopwatchTime, PadsByPrecisionAndSwitchesToHoursAtOneHour) {
    using P = StopwatchPrecision;
    struct Case { P precision; double ms; const char* text; };
    // Digits are cut, not rounded: 1999.9 shows 00:01.9, and 3599999 stays 59:59.99 instead of
    // spilling into the hour. From 3600000 on, hours lead without padding, so 3725400 = 1 h, 2
    // min, 5.4 s gives 1:02:05.4, and hours may grow to three digits. Negative and NaN times show
    // as zero.
    const Case cases[] = {
        {P::seconds, 0, "00:00"},          {P::tenths, 0, "00:00.0"},           {P::hundredths, 0, "00:00.00"},
        {P::tenths, 61234, "01:01.2"},     {P::hundredths, 61234, "01:01.23"},  {P::seconds, 61234, "01:01"},
        {P::tenths, 3725400, "1:02:05.4"}, {P::hundredths, -5, "00:00.00"},     {P::tenths, std::nan(""), "00:00.0"},
        {P::hundredths, 3599999, "59:59.99"}, {P::hundredths, 3600000, "1:00:00.00"},
        {P::tenths, 1999.9, "00:01.9"},    {P::seconds, 36000000 * 10.0, "100:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatStopwatchTime(c.precision, c.ms).toStdString(), c.text) << c.ms;
    }
    // Absurd times still give a text rather than overflowing.
    EXPECT_TRUE(formatStopwatchTime(P::hundredths, std::numeric_limits<double>::infinity()).endsWith(".00"));
}
