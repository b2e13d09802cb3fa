/*
 * Stores a stopwatch overlay as a look plus a list of timed markers, and replays those markers to
 * find what the stopwatch shows at a clip time. No running total is kept, so a reading walks the
 * list from its start and stops at the first marker past the asked time. That makes ascending
 * order a precondition: reading from JSON and adding a marker both sort the list, while copyWith
 * leaves the order to its caller. Edits return changed copies and leave the original as it was.
 */
#include "app/models/stopwatch_overlay_data.h"

#include "app/models/aviation_settings_json.h"
#include "app/util/json_enum.h"
#include "app/util/json_values.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

// Stable, so markers with equal times stay in the order in which a reading will replay them.
void sortByTime(std::vector<StopwatchMarker>& markers) {
    std::stable_sort(markers.begin(), markers.end(),
                     [](const StopwatchMarker& a, const StopwatchMarker& b) { return a.timeMs < b.timeMs; });
}

// Unlike the settings colours, a stopwatch accent with a fraction is not a colour at all.
std::optional<uint32_t> wholeNumberColor(const nlohmann::ordered_json& value) {
    const auto number = jsonDouble(value);
    // 12.5 is refused here, before jsonArgb sees it, and the caller then keeps the default accent.
    if (!number || std::trunc(*number) != *number) return std::nullopt;
    return jsonArgb(value);
}

}  // namespace

std::optional<StopwatchMarker> StopwatchMarker::fromJson(const nlohmann::ordered_json& value) {
    const auto time = jsonDouble(jsonField(value, "timeMs"));
    const auto action = enumByName<StopwatchAction>(EnumNames<StopwatchAction>::names, jsonField(value, "action"));
    if (!time || !action) return std::nullopt;
    // Both extra values are read for every action, though replay uses them only for restore. Just
    // a JSON true counts as running, not 1 or "true"; a missing or negative elapsedMs becomes 0.
    const auto& running = jsonField(value, "running");
    return StopwatchMarker{
        .timeMs = *time,
        .action = *action,
        .elapsedMs = std::max(0.0, jsonDouble(jsonField(value, "elapsedMs")).value_or(0.0)),
        .running = running.is_boolean() && running.get<bool>(),
    };
}

nlohmann::ordered_json StopwatchMarker::toJson() const {
    nlohmann::ordered_json json = {{"timeMs", timeMs}, {"action", enumToJson(action)}};
    // Values set on any other action are dropped here and come back as 0 and false.
    if (action == StopwatchAction::restore) {
        json["elapsedMs"] = elapsedMs;
        json["running"] = running;
    }
    return json;
}

StopwatchOverlayData StopwatchOverlayData::copyWith(const Changes& changes) const {
    StopwatchOverlayData copy = *this;
    if (changes.design) copy.design = *changes.design;
    if (changes.precision) copy.precision = *changes.precision;
    if (changes.accentColor) copy.accentColor = *changes.accentColor;
    if (changes.backgroundOpacity) copy.backgroundOpacity = *changes.backgroundOpacity;
    // Replaces the whole list, which must already be ascending or StopwatchReading::at stops too
    // early.
    if (changes.markers) copy.markers = *changes.markers;
    return copy;
}

StopwatchOverlayData StopwatchOverlayData::withMarkerAt(StopwatchAction action, double timeMs) const {
    // A restore needs an elapsed time and a running flag, which this method has no way to receive.
    // A NaN time would break the ordering the sort relies on.
    if (!std::isfinite(timeMs) || action == StopwatchAction::restore) return *this;
    std::vector<StopwatchMarker> kept;
    kept.reserve(markers.size() + 1);
    for (const auto& marker : markers) {
        const bool sameInstant = std::abs(marker.timeMs - timeMs) <= 0.01;
        // A later restore would overwrite what the new marker means, so it goes.
        const bool laterRestore = marker.action == StopwatchAction::restore && marker.timeMs > timeMs;
        if (!sameInstant && !laterRestore) kept.push_back(marker);
    }
    // Later start, stop and reset markers are still in the list, so the new one may have to move
    // forward.
    kept.push_back({.timeMs = timeMs, .action = action});
    sortByTime(kept);
    StopwatchOverlayData copy = *this;
    copy.markers = std::move(kept);
    return copy;
}

StopwatchOverlayData StopwatchOverlayData::shiftedBy(double deltaMs) const {
    StopwatchOverlayData copy = *this;
    // One shift for all keeps the order, so no sort follows. Times may turn negative: a start at
    // 200 shifted by -700 lands at -500, and a reading at clip time 0 then shows 500 ms.
    for (auto& marker : copy.markers) marker.timeMs += deltaMs;
    return copy;
}

StopwatchOverlayData StopwatchOverlayData::fromJson(const nlohmann::ordered_json& value) {
    StopwatchOverlayData data;
    if (!value.is_object()) return data;

    if (const auto& list = jsonField(value, "markers"); list.is_array()) {
        for (const auto& element : list) {
            const auto marker = StopwatchMarker::fromJson(element);
            if (!marker) continue;
            // The last of several markers at one instant wins.
            std::erase_if(data.markers, [&](const StopwatchMarker& m) { return m.timeMs == marker->timeMs; });
            // The match above is exact, so markers 0.005 ms apart both survive here, unlike in
            // withMarkerAt.
            data.markers.push_back(*marker);
        }
        sortByTime(data.markers);
    }
    // data still holds the defaults, so its own fields serve as the fallbacks.
    data.design = enumByNameOr(jsonField(value, "design"), data.design);
    data.precision = enumByNameOr(jsonField(value, "precision"), data.precision);
    if (const auto color = wholeNumberColor(jsonField(value, "accentColor"))) data.accentColor = *color;
    if (const auto opacity = jsonDouble(jsonField(value, "backgroundOpacity"))) data.backgroundOpacity = std::clamp(*opacity, 0.0, 1.0);
    return data;
}

nlohmann::ordered_json StopwatchOverlayData::toJson() const {
    auto markerList = nlohmann::ordered_json::array();
    for (const auto& marker : markers) markerList.push_back(marker.toJson());
    return {
        {"design", enumToJson(design)},
        {"precision", enumToJson(precision)},
        {"accentColor", accentColor},
        {"backgroundOpacity", backgroundOpacity},
        {"markers", std::move(markerList)},
    };
}

const StopwatchOverlayData& StopwatchOverlayData::defaults() {
    static const StopwatchOverlayData value;
    return value;
}

// Adds up the gaps between markers that were spent running, then the stretch from the last marker
// to the asked time. With start at 1000, stop at 3000 and start at 5000, a reading at 5500 gives
// 2000 + 500 = 2500 ms, running.
StopwatchReading StopwatchReading::at(const StopwatchOverlayData& data, double clipTimeMs) {
    double elapsed = 0;
    bool running = false;
    std::optional<double> previousMs;
    for (const auto& marker : data.markers) {
        // A marker exactly at the asked time already applies.
        if (marker.timeMs > clipTimeMs) break;
        // The gap belongs to the state the previous marker left, so it is added before the switch
        // changes that state; otherwise a stop would lose the stretch it ends.
        if (running && previousMs) elapsed += marker.timeMs - *previousMs;
        switch (marker.action) {
        case StopwatchAction::start: running = true; break;
        case StopwatchAction::stop: running = false; break;
        case StopwatchAction::reset:
            running = false;
            elapsed = 0;
            break;
        case StopwatchAction::restore:
            elapsed = marker.elapsedMs;
            running = marker.running;
            break;
        }
        previousMs = marker.timeMs;
    }
    if (running && previousMs) elapsed += clipTimeMs - *previousMs;
    // A restore marker built in code can carry a negative elapsed time; the floor hides it.
    return {.elapsedMs = std::max(0.0, elapsed), .running = running};
}

QString formatStopwatchTime(StopwatchPrecision precision, double elapsedMs) {
    // Anything past a thousand years is not a stopwatch time; the cap keeps the integer maths defined.
    constexpr double kLargestMs = 3.2e13;
    // NaN fails the comparison and so reads as zero too.
    const double clamped = elapsedMs > 0 ? std::min(elapsedMs, kLargestMs) : 0.0;
    const auto ms = static_cast<int64_t>(clamped);
    const int64_t seconds = ms / 1000;
    const int64_t minutes = ms / 60000;
    const int64_t hours = ms / 3600000;

    const auto twoDigits = [](int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    // 3725678 ms has 3725 whole seconds and 62 whole minutes, giving "1:02:05", then ".6" or
    // ".67". Digits are cut, not rounded: 1999 ms shows "00:01.9" in tenths.
    QString text = hours == 0 ? twoDigits(minutes % 60) + ':' + twoDigits(seconds % 60)
                              : QString::number(hours) + ':' + twoDigits(minutes % 60) + ':' + twoDigits(seconds % 60);
    switch (precision) {
    case StopwatchPrecision::seconds: break;
    case StopwatchPrecision::tenths: text += '.' + QString::number((ms / 100) % 10); break;
    case StopwatchPrecision::hundredths: text += '.' + twoDigits((ms / 10) % 100); break;
    }
    return text;
}

}  // namespace kestrovan
