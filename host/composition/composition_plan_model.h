#pragma once

// The host's own reading of the composition plan that the UI sends as JSON text. Apart from the
// "sources" and "segments" lists, every missing or ill-typed value takes its default, and nothing is
// limited to a range here: the render tick and the compositor decide what a value means. All records
// are plain values; the lookups are pure, allocate nothing and may run on any thread.

#include "host/native/spherical_view_values.h"

#include <QHash>
#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrovan {

// A rectangle in fractions of a picture; read from {"x", "y", "w", "h"}.
struct PlanRect {
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;

    bool operator==(const PlanRect&) const = default;
};

// Lenient value readers shared with the channel's argument reading: nothing (a null pointer) or a value
// of another type gives nothing. Integers take any number, truncated toward zero.
std::optional<int> intValue(const nlohmann::ordered_json* value);
std::optional<int64_t> int64Value(const nlohmann::ordered_json* value);
std::optional<double> doubleValue(const nlohmann::ordered_json* value);
std::optional<PlanRect> rectValue(const nlohmann::ordered_json* value);

// A viewport object read as the native preview reads its channel maps: missing angles 0, field of view 90;
// anything but an object gives (0, 0, 0, 90).
SphericalViewportPayload sphericalViewportFromJson(const nlohmann::ordered_json* value);

struct PlanSource {
    QString sourceId;
    QString filePath;
    std::optional<QString> pairedLensPath;
    QString sourceKind = QStringLiteral("placeholder");  // as written
    int sourceWidth = 0;
    int sourceHeight = 0;
    int containerRotation = 0;
    double frameRate = 30.0;
    int64_t sourceDurationUs = 0;
    bool available = true;

    bool operator==(const PlanSource&) const = default;
};

struct PlanOpacityPoint {
    int64_t timelineUs = 0;
    double opacity = 1.0;

    bool operator==(const PlanOpacityPoint&) const = default;
};

struct PlanSphericalKeyframe {
    double sourceTimeMs = 0;
    SphericalViewportPayload viewport;
    QString interpolation = QStringLiteral("smooth");
    bool lockAfter = false;

    bool operator==(const PlanSphericalKeyframe&) const = default;
};

struct PlanSphericalViewport {
    bool enabled = true;
    SphericalViewportPayload defaultViewport;
    std::vector<PlanSphericalKeyframe> keyframes;  // by source time, equal times in document order

    // Nothing for nothing; any object gives a value, keyframes or not.
    static std::optional<PlanSphericalViewport> parse(const nlohmann::ordered_json* value);

    // The view at a source time: held, linear or smooth between keyframes, yaw and roll the short way round.
    SphericalViewportPayload viewport(double atSourceMs) const;

    bool operator==(const PlanSphericalViewport&) const = default;
};

struct PlanFlatKeyframe {
    int64_t sourceTimeUs = 0;
    PlanRect cropRect;
    QString interpolation = QStringLiteral("smooth");
    bool lockAfter = false;

    bool operator==(const PlanFlatKeyframe&) const = default;
};

struct PlanFlatViewport {
    std::vector<PlanFlatKeyframe> keyframes;  // never empty, by source time

    // Nothing for nothing, and for an object whose keyframe list comes out empty.
    static std::optional<PlanFlatViewport> parse(const nlohmann::ordered_json* value);

    // The animated crop at a source time; nothing when there is no keyframe pair to read it from.
    std::optional<PlanRect> cropRect(int64_t atSourceUs) const;

    bool operator==(const PlanFlatViewport&) const = default;
};

struct PlanLayer {
    QString layerId;
    QString sourceId;
    int zIndex = 0;
    int64_t timelineStartUs = 0;
    int64_t timelineEndUs = 0;
    int64_t sourceStartUs = 0;
    int64_t sourceEndUs = 0;
    int userRotation = 0;
    PlanRect cropRect;
    std::vector<PlanOpacityPoint> opacityPoints;  // document order
    std::optional<PlanSphericalViewport> sphericalViewport;
    std::optional<PlanFlatViewport> flatViewport;
    // The last source time at which a whole frame lies inside the file; 0 means no limit.
    int64_t sourceClampMaxUs = 0;

    // The piecewise-linear opacity envelope; 1.0 without points.
    double opacity(int64_t atTimelineUs) const;

    bool operator==(const PlanLayer&) const = default;
};

struct PlanSegment {
    int64_t startUs = 0;
    int64_t endUs = 0;
    std::vector<PlanLayer> layers;  // bottom-most first, by zIndex

    bool operator==(const PlanSegment&) const = default;
};

struct PlanTransition {
    QString transitionId;
    QString kind = QStringLiteral("crossDissolve");
    QString outgoingLayerId;
    QString incomingLayerId;
    int64_t startUs = 0;
    int64_t endUs = 0;
    QString progress = QStringLiteral("linear");
    QString direction = QStringLiteral("left");
    double softness = 0.25;

    // 0 to 1 across the window ("smoothstep" eases it); 1 for a window without duration.
    double progressAt(int64_t atUs) const;

    bool operator==(const PlanTransition&) const = default;
};

struct CompositionPlanModel {
    int revision = 0;
    int canvasAspectWidth = 16;
    int canvasAspectHeight = 9;
    int64_t timelineStartUs = 0;
    int64_t timelineEndUs = 0;
    QHash<QString, PlanSource> sources;
    std::vector<PlanSegment> segments;        // document order
    std::vector<PlanTransition> transitions;  // document order

    // Nothing when "sources" or "segments" is missing or is not an array of objects.
    static std::optional<CompositionPlanModel> parse(const nlohmann::ordered_json& document);

    // The first segment (or transition) in document order whose [start, end) holds the time.
    const PlanSegment* segment(int64_t atUs) const;
    const PlanTransition* transition(int64_t atUs) const;
    const PlanSource* source(const QString& sourceId) const;

    bool operator==(const CompositionPlanModel&) const = default;
};

// One frame of a source at its frame rate, in whole microseconds: 33,333 at 30 fps and for any rate
// of 1 or less.
int64_t planFrameDurationUs(double frameRate);

}  // namespace kestrovan
