/*
 * Copies overlay clips with selected changes and converts them to and from JSON. Reading fills
 * gaps with defaults, and writing leaves out optional parts that are not set, so a missing key is
 * normal input for fromJson. A format error in a text title is turned into the error type used for
 * the rest of the document.
 */
#include "app/timeline/overlay_clip.h"

#include "app/util/record_json.h"

#include <algorithm>

namespace kestrovan {
namespace {

using recordjson::Json;
using recordjson::number;

}  // namespace

// An empty field in c means keep the old value, so text and stopwatch can be replaced here but not
// removed.
OverlayClip OverlayClip::copyWith(const Changes& c) const {
    OverlayClip clip = *this;
    if (c.trackIndex) clip.trackIndex = *c.trackIndex;
    if (c.timelineStartMs) clip.timelineStartMs = *c.timelineStartMs;
    if (c.timelineEndMs) clip.timelineEndMs = *c.timelineEndMs;
    if (c.offset) clip.offset = *c.offset;
    if (c.size) clip.size = *c.size;
    if (c.dataRange) clip.dataRange = *c.dataRange;
    if (c.telemetryPolicy) clip.telemetryPolicy = *c.telemetryPolicy;
    if (c.text) clip.text = c.text;
    if (c.stopwatch) clip.stopwatch = c.stopwatch;
    return clip;
}

OverlayClip OverlayClip::fromJson(const Json& value) {
    using namespace recordjson;
    OverlayClip clip;
    clip.clipId = readId(value, "clipId");
    clip.overlayId = readText(value, "overlayId");
    // A negative row in the document becomes row 0.
    clip.trackIndex = std::max(0, readInt(value, "trackIndex", 0));
    clip.timelineStartMs = readDouble(value, "timelineStartMs", 0.0);
    clip.timelineEndMs = readDouble(value, "timelineEndMs", 0.0);
    clip.surface = readEnum<OverlaySurface>(jsonField(value, "surface")).value_or(OverlaySurface::video);
    const Json& offset = jsonField(value, "offset");
    clip.offset = QPointF(readDouble(offset, "dx", 0.0), readDouble(offset, "dy", 0.0));
    const Json& size = jsonField(value, "size");
    clip.size = QSizeF(readDouble(size, "w", 0.2), readDouble(size, "h", 0.2));
    clip.dataRange = readEnum<OverlayDataRange>(jsonField(value, "dataRange")).value_or(OverlayDataRange::overlaySpan);
    clip.telemetryPolicy = OverlayTelemetryPolicy::fromJson(jsonField(value, "telemetryPolicy"));
    // A text value that is missing or not an object leaves the title unset instead of failing.
    if (const Json& text = jsonField(value, "text"); text.is_object()) {
        // One kind of type error for the whole document, whichever record found it.
        try {
            clip.text = TextOverlayData::fromJson(text);
        } catch (const TextOverlayFormatError& e) {
            throw JsonTypeError(e.what());
        }
    }
    // A stored object is read whatever the overlay kind is. The defaults depend on overlayId,
    // which must therefore be filled in before this point.
    if (const Json& stopwatch = jsonField(value, "stopwatch"); stopwatch.is_object())
        clip.stopwatch = StopwatchOverlayData::fromJson(stopwatch);
    else if (clip.overlayId == QLatin1String("stopwatch"))
        clip.stopwatch = StopwatchOverlayData::defaults();
    return clip;
}

Json OverlayClip::toJson() const {
    using namespace recordjson;
    Json j = Json::object();
    // The qualified name is needed because the member text hides recordjson::text in this method.
    j["clipId"] = recordjson::text(clipId);
    j["overlayId"] = recordjson::text(overlayId);
    j["trackIndex"] = trackIndex;
    j["timelineStartMs"] = number(timelineStartMs);
    j["timelineEndMs"] = number(timelineEndMs);
    j["surface"] = nameJson(surface);
    j["offset"] = Json{{"dx", number(offset.x())}, {"dy", number(offset.y())}};
    j["size"] = Json{{"w", number(size.width())}, {"h", number(size.height())}};
    j["dataRange"] = nameJson(dataRange);
    // Written only when a source is preferred, so the key's absence stands for the automatic
    // choice.
    if (telemetryPolicy.isPreferred()) j["telemetryPolicy"] = telemetryPolicy.toJson();
    if (text) j["text"] = text->toJson();
    // Without this key, a clip whose overlayId is "stopwatch" is read back with the default
    // stopwatch data, not with none.
    if (stopwatch) j["stopwatch"] = stopwatch->toJson();
    return j;
}

}  // namespace kestrovan
