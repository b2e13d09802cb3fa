#pragma once

// The composition plan: the one document through which the host's composition preview learns what
// the whole timeline looks like. It crosses the channel as one compact JSON text; keys are written
// in a fixed order without whitespace, so two equal plans always give the same text.

#include "app/composition/composition_transition_kind.h"
#include "app/models/clip_framing.h"
#include "app/util/enum_names.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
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

struct CompositionCanvas {
    int aspectWidth = 16;
    int aspectHeight = 9;
    std::optional<int> referenceWidth;
    std::optional<int> referenceHeight;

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

    nlohmann::ordered_json toJson() const;
    bool operator==(const CompositionSourceDescriptor&) const = default;
};
size_t qHash(const CompositionSourceDescriptor& source, size_t seed = 0) noexcept;

struct CompositionFrameTransform {
    int userRotation = 0;
    ClipFrameMode frameMode = ClipFrameMode::crop;
    FractionRect cropRect;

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

    nlohmann::ordered_json toJson() const;  // roll, interpolation and lock only when not their defaults
    bool operator==(const CompositionFlatViewportKeyframe&) const = default;
};
size_t qHash(const CompositionFlatViewportKeyframe& keyframe, size_t seed = 0) noexcept;

struct CompositionFlatViewportAnimation {
    std::vector<CompositionFlatViewportKeyframe> keyframes;  // by source time

    nlohmann::ordered_json toJson() const;
    bool operator==(const CompositionFlatViewportAnimation&) const = default;
};
size_t qHash(const CompositionFlatViewportAnimation& animation, size_t seed = 0) noexcept;

// A 360-degree clip's settings, written exactly as the project file writes them.
struct CompositionSphericalViewportAnimation {
    Insta360ClipSettings settings;

    nlohmann::ordered_json toJson() const { return settings.toJson(); }
    // Equal when the two settings write the same JSON text.
    bool operator==(const CompositionSphericalViewportAnimation& other) const;
};
size_t qHash(const CompositionSphericalViewportAnimation& animation, size_t seed = 0) noexcept;

struct CompositionOpacityPoint {
    int64_t timelineUs = 0;
    double opacity = 1.0;

    nlohmann::ordered_json toJson() const;
    bool operator==(const CompositionOpacityPoint&) const = default;
};
size_t qHash(const CompositionOpacityPoint& point, size_t seed = 0) noexcept;

struct CompositionOpacityCurve {
    std::vector<CompositionOpacityPoint> points;  // in time order, at least one in a plan

    static CompositionOpacityCurve opaque();  // the single point (0, 1.0)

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

    nlohmann::ordered_json toJson() const;
    bool operator==(const CompositionVideoLayer&) const = default;
};
size_t qHash(const CompositionVideoLayer& layer, size_t seed = 0) noexcept;

struct CompositionSegment {
    int64_t startUs = 0;
    int64_t endUs = 0;
    std::vector<CompositionVideoLayer> videoLayers;  // one, or two while a transition runs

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
    int64_t timelineEndUs = 0;
    std::vector<CompositionSourceDescriptor> sources;  // in the order layers first used them
    std::vector<CompositionSegment> segments;          // in timeline order
    std::vector<CompositionTransition> transitions;    // in timeline order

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
