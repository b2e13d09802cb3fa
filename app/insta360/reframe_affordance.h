#pragma once

// What the reframe rail over a clip shows while a keyframe is looked at or dragged: which spans an
// edit of the view at the active point changes, which glide between their keyframes untouched, and
// which are held still. Pure values over a clip's keyframes (source times).

#include "app/models/clip_framing.h"
#include "app/util/enum_names.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kestrovan {

enum class ReframeSpanKind { changing, glide, locked };
template <>
struct EnumNames<ReframeSpanKind> {
    static constexpr std::array<std::string_view, 3> names{"changing", "glide", "locked"};
};

struct ReframeSpanState {
    double startMs = 0;
    double endMs = 0;
    ReframeSpanKind kind = ReframeSpanKind::glide;
    bool locked = false;  // the span is held
    bool head = false;    // from the in point to the first keyframe
    bool tail = false;    // from the last keyframe to the out point

    QString toString() const;
    bool operator==(const ReframeSpanState&) const = default;
};

struct ReframeAffordanceState {
    QString clipId;
    double activeSourceMs = 0;
    bool pending = false;  // the active point is not a keyframe: an edit there adds one
    bool whole = false;
    double boundsStartMs = 0;
    double boundsEndMs = 0;
    bool head = false;
    bool tail = false;
    bool lockOwner = false;  // the active keyframe holds its view until the next one
    bool inLocked = false;   // the active time lies inside a held span
    std::vector<ReframeSpanState> spans;

    QString toString() const;
    bool operator==(const ReframeAffordanceState&) const = default;
};

// The nearest keyframe within 80 ms of x (the later one on equal distance); keyframes sorted by time.
std::optional<size_t> nearestKeyframeIndex(const std::vector<ReframeKeyframe>& sortedKeyframes, double x);

// The clip's source range cut at the keyframes, in time order.
std::vector<ReframeSpanState> buildReframeSpans(const std::vector<ReframeKeyframe>& sortedKeyframes,
                                                double sourceInMs, double sourceOutMs, bool headChanging,
                                                const std::function<bool(size_t)>& isChanging, bool tailChanging);

ReframeAffordanceState reframeAffordanceFor(const QString& clipId, std::vector<ReframeKeyframe> keyframes,
                                            std::optional<double> anchorSourceMs, double sourceInMs,
                                            double sourceOutMs, double activeSourceMs);

}  // namespace kestrovan
