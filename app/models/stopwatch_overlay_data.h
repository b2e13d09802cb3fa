#pragma once

#include "app/util/enum_names.h"

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrovan {

enum class StopwatchDesign { compact, strip, detailed };
enum class StopwatchPrecision { seconds, tenths, hundredths };
enum class StopwatchAction { start, stop, reset, restore };

template <>
struct EnumNames<StopwatchDesign> {
    static constexpr std::array<std::string_view, 3> names{"compact", "strip", "detailed"};
};
template <>
struct EnumNames<StopwatchPrecision> {
    static constexpr std::array<std::string_view, 3> names{"seconds", "tenths", "hundredths"};
};
template <>
struct EnumNames<StopwatchAction> {
    static constexpr std::array<std::string_view, 4> names{"start", "stop", "reset", "restore"};
};

// One time-stamped event of a stopwatch, in milliseconds from the start of its overlay clip.
struct StopwatchMarker {
    double timeMs = 0;
    StopwatchAction action = StopwatchAction::start;
    double elapsedMs = 0;  // restore only: the time shown from this marker on
    bool running = false;  // restore only: whether it runs on from this marker

    // None when the object has no finite "timeMs" or no known "action".
    static std::optional<StopwatchMarker> fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;

    bool operator==(const StopwatchMarker&) const = default;
};

// Content of a stopwatch overlay clip: its look and the markers that start, stop, reset or restore it.
struct StopwatchOverlayData {
    static constexpr uint32_t kDefaultAccentColor = 0xFFFFB764;

    StopwatchDesign design = StopwatchDesign::compact;
    StopwatchPrecision precision = StopwatchPrecision::tenths;
    uint32_t accentColor = kDefaultAccentColor;  // 32-bit ARGB
    double backgroundOpacity = 1.0;              // 0..1
    std::vector<StopwatchMarker> markers;        // ascending by timeMs, no two at the same time

    struct Changes {
        std::optional<StopwatchDesign> design;
        std::optional<StopwatchPrecision> precision;
        std::optional<uint32_t> accentColor;
        std::optional<double> backgroundOpacity;
        std::optional<std::vector<StopwatchMarker>> markers;  // stored as given: no sorting, no clamping
    };
    StopwatchOverlayData copyWith(const Changes& changes) const;

    // Adds a start, stop or reset marker at the clip time, replacing markers within 0.01 ms of it and
    // dropping restore markers after it. Restore actions and non-finite times change nothing.
    StopwatchOverlayData withMarkerAt(StopwatchAction action, double timeMs) const;

    // Every marker moved by deltaMs; used when the clip's start moves so markers keep their timeline instants.
    StopwatchOverlayData shiftedBy(double deltaMs) const;

    // Never fails: unknown names and wrong types fall back per key, broken markers are skipped.
    static StopwatchOverlayData fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;

    // Compact, tenths, the default accent, opaque background and no markers: a stopwatch that never runs.
    static const StopwatchOverlayData& defaults();

    bool operator==(const StopwatchOverlayData&) const = default;
};

// What a stopwatch shows at one clip time.
struct StopwatchReading {
    double elapsedMs = 0;
    bool running = false;

    static StopwatchReading at(const StopwatchOverlayData& data, double clipTimeMs);

    bool operator==(const StopwatchReading&) const = default;
};

// The dial text: "MM:SS" below an hour, "H:MM:SS" from an hour on, plus ".d" or ".dd" by precision.
// Non-positive times read as zero; fractions of a millisecond are dropped.
QString formatStopwatchTime(StopwatchPrecision precision, double elapsedMs);

}  // namespace kestrovan
