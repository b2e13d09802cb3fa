#pragma once

// The clips of a timeline: video clips with their telemetry bindings, GPS staging clips,
// transitions, and the per-overlay telemetry source choice. Compared by identity only (no
// operator==): code that must know whether content changed compares JSON texts.

#include "app/models/clip_framing.h"
#include "app/util/enum_names.h"

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

namespace kestrovan {

enum class TimelineTransitionKind { crossDissolve, dipToBlack, dipToWhite, additiveDissolve, wipe, push, fadeIn, fadeOut };
enum class TimelineTransitionCurve { linear, smoothstep };
enum class TimelineTransitionDirection { left, right, up, down };

// A fade sits on one clip edge; every other kind sits on a cut between two clips.
constexpr bool isEdgeFade(TimelineTransitionKind kind) {
    return kind == TimelineTransitionKind::fadeIn || kind == TimelineTransitionKind::fadeOut;
}
// Wipes and pushes travel in a direction.
constexpr bool isDirectional(TimelineTransitionKind kind) {
    return kind == TimelineTransitionKind::wipe || kind == TimelineTransitionKind::push;
}
enum class OverlaySurface { tray, video };
enum class OverlayDataRange { overlaySpan, fullRecording };
enum class OverlayTelemetrySourceKind { videoAsset, gpsAsset };
enum class ExternalTelemetryAttachMethod { timestamp, manualOffset, importedSidecar };
enum class ExternalTelemetryConfidence { high, medium, low, manual };

template <>
struct EnumNames<TimelineTransitionKind> {
    static constexpr std::array<std::string_view, 8> names{"crossDissolve", "dipToBlack", "dipToWhite", "additiveDissolve", "wipe", "push", "fadeIn", "fadeOut"};
};
template <>
struct EnumNames<TimelineTransitionCurve> {
    static constexpr std::array<std::string_view, 2> names{"linear", "smoothstep"};
};
template <>
struct EnumNames<TimelineTransitionDirection> {
    static constexpr std::array<std::string_view, 4> names{"left", "right", "up", "down"};
};
template <>
struct EnumNames<OverlaySurface> {
    static constexpr std::array<std::string_view, 2> names{"tray", "video"};
};
template <>
struct EnumNames<OverlayDataRange> {
    static constexpr std::array<std::string_view, 2> names{"overlaySpan", "fullRecording"};
};
template <>
struct EnumNames<OverlayTelemetrySourceKind> {
    static constexpr std::array<std::string_view, 2> names{"videoAsset", "gpsAsset"};
};
template <>
struct EnumNames<ExternalTelemetryAttachMethod> {
    static constexpr std::array<std::string_view, 3> names{"timestamp", "manualOffset", "importedSidecar"};
};
template <>
struct EnumNames<ExternalTelemetryConfidence> {
    static constexpr std::array<std::string_view, 4> names{"high", "medium", "low", "manual"};
};

// The lookups of the transition reader, also used for the choices of a transition's context menu:
// any other value gives crossDissolve, respectively no direction.
TimelineTransitionKind parseTransitionKind(const nlohmann::ordered_json& value);
TimelineTransitionKind parseTransitionKind(const QString& name);
std::optional<TimelineTransitionDirection> parseTransitionDirection(const nlohmann::ordered_json& value);
std::optional<TimelineTransitionDirection> parseTransitionDirection(const QString& name);

// Which telemetry drives an overlay: automatic, or a preferred video or GPS asset.
struct OverlayTelemetryPolicy {
    std::optional<OverlayTelemetrySourceKind> preferredKind;
    std::optional<QString> preferredSourceId;

    bool isPreferred() const { return preferredKind.has_value() && preferredSourceId.has_value(); }
    bool isAutomatic() const { return !isPreferred(); }

    static const OverlayTelemetryPolicy& automatic();
    // An empty source id gives the automatic policy.
    static OverlayTelemetryPolicy preferred(OverlayTelemetrySourceKind kind, const QString& sourceId);

    // Not an object, or "mode": "auto", gives the automatic policy; any other mode counts as preferred.
    static OverlayTelemetryPolicy fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

// A range of a GPS track bound to a range of a video clip's source.
struct ExternalTelemetryBinding {
    QString bindingId;
    QString gpsAssetId;
    double videoSourceInMs = 0;
    double videoSourceOutMs = 0;
    double gpsSourceInMs = 0;
    double gpsSourceOutMs = 0;
    ExternalTelemetryAttachMethod attachMethod = ExternalTelemetryAttachMethod::timestamp;
    ExternalTelemetryConfidence confidence = ExternalTelemetryConfidence::manual;
    bool enabled = true;

    ExternalTelemetryBinding withRanges(double newGpsSourceInMs, double newGpsSourceOutMs, double newVideoSourceInMs,
                                        double newVideoSourceOutMs) const;
    // The binding restricted to [startMs, endMs] of the video's source time, the GPS range moved
    // along; nothing when no part of the video range remains.
    std::optional<ExternalTelemetryBinding> clampedTo(double startMs, double endMs) const;

    // Reads the older "syncMethod" when "attachMethod" is absent.
    static ExternalTelemetryBinding fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

struct VideoClip {
    QString clipId;
    QString assetId;
    double timelineStartMs = 0;
    double sourceInMs = 0;
    double sourceOutMs = 0;
    int trackIndex = 0;  // 0 is the main track; higher tracks lie above it and win where clips overlap
    int userRotation = 0;  // whole degrees
    ClipFraming framing;
    std::optional<FlatClipReframeSettings> flatReframe;
    bool linkedAudioEnabled = true;  // false once its sound moved to an audio clip
    std::vector<ExternalTelemetryBinding> externalTelemetryBindings;
    std::optional<QString> preferredTelemetryBindingId;
    std::optional<Insta360ClipSettings> insta360;

    // Length on the timeline; a reversed source range lasts 0.
    double durationMs() const { return sourceOutMs > sourceInMs ? sourceOutMs - sourceInMs : 0.0; }
    double timelineEndMs() const { return timelineStartMs + durationMs(); }

    struct Changes {
        std::optional<double> timelineStartMs, sourceInMs, sourceOutMs;
        std::optional<int> trackIndex, userRotation;
        std::optional<ClipFraming> framing;
        std::optional<FlatClipReframeSettings> flatReframe;
        std::optional<bool> linkedAudioEnabled;
        std::optional<std::vector<ExternalTelemetryBinding>> externalTelemetryBindings;
        std::optional<QString> preferredTelemetryBindingId;
        std::optional<Insta360ClipSettings> insta360;
        bool clearPreferredTelemetryBindingId = false;  // wins over a new id
    };
    VideoClip copyWith(const Changes& c) const;  // clipId and assetId kept, nothing clamped

    static VideoClip fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

// A clip's keyframes as one list sorted by source time: its enabled 360-degree keyframes, else its
// enabled flat keyframes with the neutral view, else none.
std::vector<ReframeKeyframe> reframeKeyframesOf(const VideoClip& clip);

// A GPS track placed on the GPS row.
struct GpsStagingClip {
    QString clipId;
    QString assetId;
    double timelineStartMs = 0;
    double sourceInMs = 0;
    double sourceOutMs = 0;
    std::optional<double> manualOffsetMs;

    double durationMs() const { return sourceOutMs > sourceInMs ? sourceOutMs - sourceInMs : 0.0; }

    struct Changes {
        std::optional<double> timelineStartMs, sourceInMs, sourceOutMs;
    };
    GpsStagingClip copyWith(const Changes& c) const;

    static GpsStagingClip fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

// A transition at a cut between two touching video clips, or an edge fade of one clip.
struct TimelineTransition {
    QString transitionId;
    TimelineTransitionKind kind = TimelineTransitionKind::crossDissolve;
    std::optional<QString> outgoingClipId;  // for fadeOut the faded clip; absent for fadeIn
    std::optional<QString> incomingClipId;  // for fadeIn the faded clip; absent for fadeOut
    int durationMs = 500;
    TimelineTransitionCurve curve = TimelineTransitionCurve::smoothstep;
    std::optional<TimelineTransitionDirection> direction;  // of wipe and push
    double softness = 0.25;                                // edge softness 0..1

    struct Changes {
        std::optional<TimelineTransitionKind> kind;
        std::optional<QString> outgoingClipId;
        std::optional<int> durationMs;
        std::optional<TimelineTransitionCurve> curve;
        std::optional<TimelineTransitionDirection> direction;
        bool clearDirection = false;  // wins over a new direction
    };
    TimelineTransition copyWith(const Changes& c) const;  // id, incoming clip and softness kept

    static TimelineTransition fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

}  // namespace kestrovan
