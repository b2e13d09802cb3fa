#pragma once

// The composition plan: the one document through which the host's composition preview learns what
// the whole timeline looks like. It crosses the channel as one compact JSON text; keys are written
// in a fixed order without whitespace, so two equal plans always give the same text.
//
// The host reads the text back into these same records (`fromJson`). The reader is lenient, since the
// text is outside input there: apart from the "sources" and "segments" lists, every missing or
// ill-typed value takes its default, integers take any number with its fraction dropped toward zero,
// and nothing is limited to a range (the host's render tick and compositor decide what a value means).
// What the editor writes reads back as the equal record, except that keyframes and layers come back in
// the order the host evaluates them (by time, by z index; equal ones in document order).

#include "app/composition/composition_transition_kind.h"
#include "app/models/clip_framing.h"
#include "app/util/enum_names.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovan {

enum class CompositionSourceKind { flat, stitchedEquirectangular, insta360DualFisheye, goproMaxRaw, placeholder };
enum class CompositionProjection { flat, equirectangular, dualFisheye, goproMaxEac };
enum class CompositionProgressCurve { linear, smoothstep };

template <>
struct EnumNames<CompositionSourceKind> {
    static constexpr std::array<std::string_view, 5> names{"flat", "stitchedEquirectangular", "insta360DualFisheye",
                                                           "goproMaxRaw", "placeholder"};
};
template <>
struct EnumNames<CompositionProjection> {
    static constexpr std::array<std::string_view, 4> names{"flat", "equirectangular", "dualFisheye", "goproMaxEac"};
};
template <>
struct EnumNames<CompositionProgressCurve> {
    static constexpr std::array<std::string_view, 2> names{"linear", "smoothstep"};
};

// The picture projection a source kind is decoded with.
CompositionProjection projectionForSourceKind(CompositionSourceKind kind);

// One frame of a source at its frame rate, in whole microseconds: 33,333 at 30 fps and for any rate
// of 1 or less.
int64_t compositionFrameDurationUs(double frameRate);

struct CompositionCanvas {
    int aspectWidth = 16;
    int aspectHeight = 9;
    std::optional<int> referenceWidth;
    std::optional<int> referenceHeight;

    static CompositionCanvas fromJson(const nlohmann::ordered_json& value);  // not an object: 16:9
    nlohmann::ordered_json toJson() const;
    bool operator==(const CompositionCanvas&) const = default;
};
size_t qHash(const CompositionCanvas& canvas, size_t seed = 0) noexcept;

struct CompositionSourceDescriptor {
    QString sourceId;
    QString clipId;
    QString assetId;
    QString filePath;  // empty for a placeholder
    std::optional<QString> pairedLensPath;
    std::optional<QString> proxyPath;
    CompositionSourceKind sourceKind = CompositionSourceKind::flat;
    CompositionProjection projection = CompositionProjection::flat;
    int sourceWidth = 0;
    int sourceHeight = 0;
    int containerRotation = 0;
    double frameRate = 30;
    int64_t sourceDurationUs = 0;
    bool available = false;
    std::optional<QString> posterPath;

    // What stands in for a clip whose media is not in the project: nothing can be decoded.
    static CompositionSourceDescriptor placeholder(const QString& clipId, const QString& assetId);

    // An unknown kind reads as a placeholder; a missing projection is the kind's; "available" is true
    // unless it says false.
    static CompositionSourceDescriptor fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
    bool operator==(const CompositionSourceDescriptor&) const = default;
};
size_t qHash(const CompositionSourceDescriptor& source, size_t seed = 0) noexcept;

struct CompositionFrameTransform {
    int userRotation = 0;
    ClipFrameMode frameMode = ClipFrameMode::crop;
    FractionRect cropRect;

    static CompositionFrameTransform fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
    bool operator==(const CompositionFrameTransform&) const = default;
};
size_t qHash(const CompositionFrameTransform& transform, size_t seed = 0) noexcept;

struct CompositionFlatViewportKeyframe {
    int64_t sourceTimeUs = 0;
    FractionRect cropRect;
    double rollDeg = 0;
    QString interpolation = kSmoothInterpolation;
    bool lockAfter = false;

    static CompositionFlatViewportKeyframe fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;  // roll, interpolation and lock only when not their defaults
    bool operator==(const CompositionFlatViewportKeyframe&) const = default;
};
size_t qHash(const CompositionFlatViewportKeyframe& keyframe, size_t seed = 0) noexcept;

struct CompositionFlatViewportAnimation {
    std::vector<CompositionFlatViewportKeyframe> keyframes;  // by source time

    // The animated crop at a source time, widths and heights moving by magnitude; nothing without a
    // keyframe pair to read it from.
    std::optional<FractionRect> cropRectAt(int64_t atSourceUs) const;

    // Nothing for an object whose keyframe list is missing, empty or holds anything but objects.
    static std::optional<CompositionFlatViewportAnimation> fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
    bool operator==(const CompositionFlatViewportAnimation&) const = default;
};
size_t qHash(const CompositionFlatViewportAnimation& animation, size_t seed = 0) noexcept;

// A 360-degree clip's settings, written exactly as the project file writes them.
struct CompositionSphericalViewportAnimation {
    Insta360ClipSettings settings;

    // The view at a source time (keyframes by source time, as read): held, linear or smooth between
    // keyframes, yaw and roll the short way round; the default view when disabled or without keyframes.
    SphericalViewport viewportAt(double atSourceMs) const;

    // Read as the project file reads them, keyframes then sorted by source time; a text field of an
    // impossible type leaves the default settings.
    static CompositionSphericalViewportAnimation fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const { return settings.toJson(); }
    // Equal when the two settings write the same JSON text.
    bool operator==(const CompositionSphericalViewportAnimation& other) const;
};
size_t qHash(const CompositionSphericalViewportAnimation& animation, size_t seed = 0) noexcept;

struct CompositionOpacityPoint {
    int64_t timelineUs = 0;
    double opacity = 1.0;

    static CompositionOpacityPoint fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
    bool operator==(const CompositionOpacityPoint&) const = default;
};
size_t qHash(const CompositionOpacityPoint& point, size_t seed = 0) noexcept;

struct CompositionOpacityCurve {
    std::vector<CompositionOpacityPoint> points;  // in time order, at least one in a plan

    static CompositionOpacityCurve opaque();  // the single point (0, 1.0)

    // The piecewise-linear envelope at a time: 1.0 without points, held outside them, nothing clamped.
    double valueAt(int64_t timelineUs) const;

    // An array holding anything but objects reads as no points.
    static CompositionOpacityCurve fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;  // the array of points
    bool operator==(const CompositionOpacityCurve&) const = default;
};
size_t qHash(const CompositionOpacityCurve& curve, size_t seed = 0) noexcept;

struct CompositionVideoLayer {
    QString layerId;  // "<clip id>#<n>": one continuous run of one clip
    QString sourceId;
    QString clipId;
    QString assetId;
    int trackIndex = 0;
    int zIndex = 0;
    int64_t timelineStartUs = 0;
    int64_t timelineEndUs = 0;
    int64_t sourceStartUs = 0;
    int64_t sourceEndUs = 0;
    CompositionFrameTransform transform;
    std::optional<CompositionFlatViewportAnimation> flatViewport;
    std::optional<CompositionSphericalViewportAnimation> sphericalViewport;
    CompositionOpacityCurve opacity;

    static CompositionVideoLayer fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
    bool operator==(const CompositionVideoLayer&) const = default;
};
size_t qHash(const CompositionVideoLayer& layer, size_t seed = 0) noexcept;

struct CompositionSegment {
    int64_t startUs = 0;
    int64_t endUs = 0;
    std::vector<CompositionVideoLayer> videoLayers;  // one, or two while a transition runs; bottom-most first

    // Nothing when "videoLayers" is missing or holds anything but objects; layers sorted by z index.
    static std::optional<CompositionSegment> fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
    bool operator==(const CompositionSegment&) const = default;
};
size_t qHash(const CompositionSegment& segment, size_t seed = 0) noexcept;

struct CompositionTransition {
    QString transitionId;
    CompositionTransitionKind kind = CompositionTransitionKind::crossDissolve;
    QString outgoingLayerId;
    QString incomingLayerId;
    int64_t startUs = 0;
    int64_t endUs = 0;
    CompositionProgressCurve progress = CompositionProgressCurve::linear;
    nlohmann::ordered_json versionedParameters = nlohmann::ordered_json::object();

    // 0 to 1 across the window ("smoothstep" eases it); 1 for a window without duration.
    double progressAt(int64_t atUs) const;
    // The wipe's or push's "direction" parameter ("left" when absent) and the wipe's "softness" (0.25).
    QString direction() const;
    double softness() const;

    // Parameters that are not an object read as none.
    static CompositionTransition fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
    // "versionedParameters" compare as maps, whatever their key order.
    bool operator==(const CompositionTransition& other) const;
};
size_t qHash(const CompositionTransition& transition, size_t seed = 0) noexcept;

// The whole document. It has no value equality: plans are compared by `comparisonText`.
struct CompositionPlan {
    static constexpr int schemaVersion = 1;

    int revision = 0;
    CompositionCanvas canvas;
    int64_t timelineStartUs = 0;
    int64_t timelineEndUs = 0;  // the end of the timeline's content; playback stops here
    std::vector<CompositionSourceDescriptor> sources;  // in the order layers first used them
    std::vector<CompositionSegment> segments;          // in timeline order
    std::vector<CompositionTransition> transitions;    // in timeline order

    // Nothing when "sources" or "segments" is missing or is not an array of objects. Sources without
    // a text id are left out, and of two with one id the later one counts; segments without a layer
    // list are left out; a "transitions" list holding anything but objects counts as none.
    static std::optional<CompositionPlan> fromJson(const nlohmann::ordered_json& document);
    // The same from the compact text; nothing for text that is not a JSON object.
    static std::optional<CompositionPlan> fromJsonText(std::string_view text);

    // The first segment (or transition) in timeline order whose [start, end) holds the time.
    const CompositionSegment* segmentAt(int64_t atUs) const;
    const CompositionTransition* transitionAt(int64_t atUs) const;
    const CompositionSourceDescriptor* source(const QString& sourceId) const;
    // The last source time at which a whole frame of the layer's source lies inside its file; 0 means
    // no limit (unknown source or duration).
    int64_t sourceClampMaxUs(const QString& sourceId) const;

    nlohmann::ordered_json toJson() const;
    // The compact text that crosses the channel as "planJson".
    std::string toJsonText() const;
    // The text without "revision": equal for plans that draw the same picture.
    std::string comparisonText() const;

    // Both texts from one writing, for a synchronisation that compares and then sends.
    struct Texts {
        std::string json;
        std::string comparison;
    };
    Texts texts() const;
};

}  // namespace kestrovan
