#pragma once

// How a video clip's picture is framed: crop or fit with a crop rectangle, keyframed crops of flat
// clips and keyframed views of 360-degree clips.

#include "app/util/enum_names.h"

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

namespace kestrovan {

// A rectangle in fractions (0..1) of the source picture, compared by its four edges. Kept as origin
// and size, as it is stored, so that reading back a written rectangle gives the same numbers.
struct FractionRect {
    double left = 0, top = 0, width = 1, height = 1;

    double right() const { return left + width; }
    double bottom() const { return top + height; }
    static FractionRect fromEdges(double left, double top, double right, double bottom) {
        return {left, top, right - left, bottom - top};
    }

    // Accepts {"x","y","w","h"} or the older {"left","top","width","height"}; the result always lies
    // inside the picture and is at least 0.001 wide and high. Not an object gives the full picture.
    static FractionRect fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;  // {"x", "y", "w", "h"}

    static const FractionRect& full();
    bool operator==(const FractionRect& o) const {
        return left == o.left && top == o.top && right() == o.right() && bottom() == o.bottom();
    }
};
size_t qHash(const FractionRect& rect, size_t seed = 0) noexcept;

enum class ClipFrameMode { fit, crop };
template <>
struct EnumNames<ClipFrameMode> {
    static constexpr std::array<std::string_view, 2> names{"fit", "crop"};
};

struct ClipFraming {
    ClipFrameMode mode = ClipFrameMode::crop;
    FractionRect cropRect;

    ClipFraming copyWith(const FractionRect& newCropRect, std::optional<ClipFrameMode> newMode = std::nullopt) const;

    static ClipFraming fromJson(const nlohmann::ordered_json& value);  // unknown mode gives crop
    nlohmann::ordered_json toJson() const;

    bool operator==(const ClipFraming&) const = default;
};
size_t qHash(const ClipFraming& framing, size_t seed = 0) noexcept;

struct FlatReframeViewport {
    FractionRect cropRect;
    double rollDeg = 0;

    FlatReframeViewport withCropRect(const FractionRect& rect) const { return {rect, rollDeg}; }

    static FlatReframeViewport fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;

    bool operator==(const FlatReframeViewport&) const = default;
};
size_t qHash(const FlatReframeViewport& viewport, size_t seed = 0) noexcept;

// Keyframe interpolation names; evaluation treats any other text like "smooth".
inline constexpr const char* kSmoothInterpolation = "smooth";

struct FlatReframeKeyframe {
    double sourceTimeMs = 0;
    FlatReframeViewport viewport;
    QString interpolation = kSmoothInterpolation;  // of the span that ends here: "smooth", "linear", "hold"
    bool lockAfter = false;

    struct Changes {
        std::optional<double> sourceTimeMs;
        std::optional<FlatReframeViewport> viewport;
        std::optional<bool> lockAfter;
    };
    FlatReframeKeyframe copyWith(const Changes& c) const;

    static FlatReframeKeyframe fromJson(const nlohmann::ordered_json& value);  // time must be a number
    nlohmann::ordered_json toJson() const;

    bool operator==(const FlatReframeKeyframe&) const = default;
};
size_t qHash(const FlatReframeKeyframe& keyframe, size_t seed = 0) noexcept;

struct FlatClipReframeSettings {
    bool enabled = true;
    std::vector<FlatReframeKeyframe> keyframes;  // in no particular order

    FlatClipReframeSettings withKeyframes(std::vector<FlatReframeKeyframe> newKeyframes) const {
        return {enabled, std::move(newKeyframes)};
    }

    static const FlatClipReframeSettings& defaults();  // enabled, no keyframes
    static FlatClipReframeSettings fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;  // the default settings write {}

    bool operator==(const FlatClipReframeSettings&) const = default;  // keyframes in the same order
};
size_t qHash(const FlatClipReframeSettings& settings, size_t seed = 0) noexcept;

// A view into a 360-degree picture. Read as stored; `normalized` wraps and clamps.
struct SphericalViewport {
    double yawDeg = 0, pitchDeg = 0, rollDeg = 0, fovDeg = 90;
    QString fovPresetId = QStringLiteral("linear");  // "linear", "ultrawide", "megaview", "globe", "narrow"
    double distortion = 0;

    struct Changes {
        std::optional<double> yawDeg, pitchDeg, rollDeg, fovDeg;
        std::optional<QString> fovPresetId;
    };
    SphericalViewport copyWith(const Changes& c) const;  // distortion kept, nothing clamped

    // Yaw and roll wrapped into (-180, 180], pitch clamped to -90..90, field of view to 20..170.
    SphericalViewport normalized() const;

    static const SphericalViewport& neutral();  // (0, 0, 0, 90, "linear", 0)
    // Angles may also be given as text holding a decimal number.
    static SphericalViewport fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;

    bool operator==(const SphericalViewport&) const = default;
};
size_t qHash(const SphericalViewport& viewport, size_t seed = 0) noexcept;

// Compared by identity only (no operator==).
struct ReframeKeyframe {
    double sourceTimeMs = 0;
    SphericalViewport viewport;
    QString interpolation = kSmoothInterpolation;
    bool lockAfter = false;

    struct Changes {
        std::optional<double> sourceTimeMs;
        std::optional<SphericalViewport> viewport;
        std::optional<bool> lockAfter;
    };
    ReframeKeyframe copyWith(const Changes& c) const;

    static ReframeKeyframe fromJson(const nlohmann::ordered_json& value);  // time may be numeric text
    nlohmann::ordered_json toJson() const;
};

// Keyframed views of a 360-degree clip. Compared by identity only (no operator==).
struct Insta360ClipSettings {
    bool enabled = true;
    bool flowState = true;       // carried unchanged
    bool horizonLock = false;    // carried unchanged
    bool directionLock = false;  // carried unchanged
    SphericalViewport defaultViewport;
    std::vector<ReframeKeyframe> keyframes;  // in no particular order

    struct Changes {
        std::optional<SphericalViewport> defaultViewport;
        std::optional<std::vector<ReframeKeyframe>> keyframes;
    };
    Insta360ClipSettings copyWith(const Changes& c) const;

    static const Insta360ClipSettings& defaults();
    static Insta360ClipSettings fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

// New lists sorted by source time; the given list is not changed.
std::vector<ReframeKeyframe> sortedReframeKeyframes(std::vector<ReframeKeyframe> keyframes);
std::vector<FlatReframeKeyframe> sortedFlatKeyframes(std::vector<FlatReframeKeyframe> keyframes);

}  // namespace kestrovan
