/*
 * Walks a timeline once per kind of clip and collects a readable line for each broken rule it
 * meets, without changing anything or stopping at the first. The video pass also gathers the clip
 * ids that the transition pass at the end looks up, so video has to come first. Video and overlay
 * clips are turned into spans, with track or row as the lane, so that one sort-and-compare helper
 * serves both. Lines come out in the order video, overlay, GPS, audio, transitions.
 */
#include "app/timeline/timeline_invariants.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace kestrovan {
namespace {

constexpr double kOverlapToleranceMs = 0.5;

// Reports each id used twice in one list.
template <typename Clip, typename Id>
void checkUniqueIds(const std::vector<Clip>& clips, Id id, const QString& kind, QStringList& out) {
    // An insert that finds the id already there reports it, so an id used three times gives two
    // lines.
    std::set<QString> seen;
    for (const Clip& clip : clips)
        if (!seen.insert(clip.*id).second) out << QStringLiteral("%1 id %2 is used twice").arg(kind, clip.*id);
}

// Reports overlaps between spans of one lane, given as (lane, start, end, id).
struct Span {
    int lane;
    double startMs, endMs;
    QString id;
};

void checkNoOverlap(std::vector<Span> spans, const QString& kind, QStringList& out) {
    // Sorting by lane and start puts the spans that can collide next to each other; the id only
    // makes the order of equal starts repeatable.
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return std::tie(a.lane, a.startMs, a.id) < std::tie(b.lane, b.startMs, b.id); });
    // Comparing neighbours is enough to notice a bad lane, but not to name every pair. Spans
    // 0-100, 10-20 and 50-60 report only the first two, although the third also lies inside the
    // first.
    for (size_t i = 1; i < spans.size(); ++i) {
        const Span& a = spans[i - 1];
        const Span& b = spans[i];
        if (a.lane == b.lane && b.startMs < a.endMs - kOverlapToleranceMs)
            out << QStringLiteral("%1 %2 and %3 overlap on lane %4").arg(kind, a.id, b.id).arg(a.lane);
    }
}

}  // namespace

QStringList timelineInvariantViolations(const Timeline& timeline, const std::vector<MediaAsset>& assets) {
    QStringList out;
    std::set<QString> assetIds;
    for (const MediaAsset& asset : assets) assetIds.insert(asset.assetId);

    std::vector<Span> video;
    std::set<QString> videoIds;
    for (const VideoClip& clip : timeline.videoClips) {
        // Written as a negated comparison so that a NaN bound, for which every comparison is
        // false, is reported too.
        if (!(clip.sourceOutMs > clip.sourceInMs)) out << QStringLiteral("video clip %1 has no length").arg(clip.clipId);
        if (!assetIds.count(clip.assetId)) out << QStringLiteral("video clip %1 names missing asset %2").arg(clip.clipId, clip.assetId);
        if (clip.trackIndex < 0) out << QStringLiteral("video clip %1 is on track %2").arg(clip.clipId).arg(clip.trackIndex);
        video.push_back({clip.trackIndex, clip.timelineStartMs, clip.timelineEndMs(), clip.clipId});
        videoIds.insert(clip.clipId);
    }
    checkNoOverlap(std::move(video), QStringLiteral("video clips"), out);
    checkUniqueIds(timeline.videoClips, &VideoClip::clipId, QStringLiteral("video clip"), out);

    std::vector<Span> overlays;
    for (const OverlayClip& clip : timeline.overlayClips) {
        if (!(clip.timelineEndMs > clip.timelineStartMs)) out << QStringLiteral("overlay clip %1 has no length").arg(clip.clipId);
        // Rows count from 0, so with a count of 2 only rows 0 and 1 pass.
        if (clip.trackIndex < 0 || clip.trackIndex >= timeline.overlayTrackCount)
            out << QStringLiteral("overlay clip %1 is on row %2 of %3").arg(clip.clipId).arg(clip.trackIndex).arg(timeline.overlayTrackCount);
        overlays.push_back({clip.trackIndex, clip.timelineStartMs, clip.timelineEndMs, clip.clipId});
    }
    checkNoOverlap(std::move(overlays), QStringLiteral("overlay clips"), out);
    checkUniqueIds(timeline.overlayClips, &OverlayClip::clipId, QStringLiteral("overlay clip"), out);

    for (const GpsStagingClip& clip : timeline.gpsStagingClips)
        if (!(clip.sourceOutMs > clip.sourceInMs)) out << QStringLiteral("GPS clip %1 has no length").arg(clip.clipId);
    checkUniqueIds(timeline.gpsStagingClips, &GpsStagingClip::clipId, QStringLiteral("GPS clip"), out);

    std::set<QString> trackIds;
    for (const AudioTrack& track : timeline.audioTracks) trackIds.insert(track.id);
    for (const AudioClip& clip : timeline.audioClips) {
        if (!(clip.durationMs > 0)) out << QStringLiteral("audio clip %1 has no length").arg(clip.id);
        if (!trackIds.count(clip.trackId)) out << QStringLiteral("audio clip %1 is on missing track %2").arg(clip.id, clip.trackId);
    }
    checkUniqueIds(timeline.audioClips, &AudioClip::id, QStringLiteral("audio clip"), out);

    for (const TimelineTransition& transition : timeline.transitions) {
        // An absent side is skipped, so a transition that names one clip is checked on that clip
        // alone.
        for (const auto& clipId : {transition.outgoingClipId, transition.incomingClipId}) {
            if (clipId && !videoIds.count(*clipId))
                out << QStringLiteral("transition %1 names missing clip %2").arg(transition.transitionId, *clipId);
        }
    }
    return out;
}

}  // namespace kestrovan
