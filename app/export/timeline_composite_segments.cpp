/*
 * Cuts the timeline's video into the ordered segments that are encoded one after another.
 * buildTimelineCompositeSegments walks the video pieces with a cursor marking how far the timeline
 * is already covered, and looks for a transition at each cut. It emits the part of a piece that
 * plays alone, then the blend, and at the end a blank stretch if other content runs on.
 * SegmentPlan gives each segment its index and frames. segmentAtTimelineMs searches the finished
 * list and depends on its ascending order.
 */
#include "app/export/timeline_composite_segments.h"

#include "app/export/ffmpeg_number_text.h"
#include "app/timeline/timeline_resolver.h"
#include "app/timeline/transition_overlap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kestrovan {
namespace {

// The authored transition at the cut between two touching pieces.
std::optional<TimelineTransition> boundaryTransitionFor(const TimelineVideoSegment& piece, const TimelineVideoSegment& next,
                                                        const std::vector<TimelineTransition>& transitions) {
    // Pieces up to half a millisecond apart count as touching: an end at 1000.4 meets a start at
    // 1000, while a gap or overlap of 1 ms rules the transition out.
    if (std::abs(piece.timelineEndMs - next.timelineStartMs) > 0.5) return std::nullopt;
    for (const TimelineTransition& t : transitions) {
        // Edge fades belong to a single clip and are handled by edgeFadeFilterFor.
        if (isEdgeFade(t.kind) || t.durationMs <= 0) continue;
        // The order of the two clips matters, and the first match in the list wins.
        if (t.outgoingClipId == piece.clip->clipId && t.incomingClipId == next.clip->clipId) return t;
    }
    return std::nullopt;
}

// Collects segments in timeline order and numbers them as they arrive. It keeps only a reference
// to the asset map, which must outlive it.
class SegmentPlan {
public:
    SegmentPlan(const QHash<QString, MediaAsset>& assets, double frameDurationMs)
        : assets_(assets), frameDurationMs_(frameDurationMs) {}

    const MediaAsset& assetFor(const VideoClip& clip) const {
        const auto found = assets_.constFind(clip.assetId);
        if (found == assets_.constEnd()) throw std::invalid_argument(("Missing media asset for " + clip.assetId).toStdString());
        return *found;
    }

    void add(TimelineCompositeExportSegment segment) {
        // Written as a negated test so that NaN is dropped along with zero and negative lengths. A
        // dropped segment uses up no index or frames.
        if (!(segment.durationMs > 0)) return;
        // Rounds up so that a part frame at the end still gets a picture: 1010 ms at 40 ms a frame
        // is 25.25, so 26 frames.
        segment.frameCount = std::max(1, static_cast<int>(std::ceil(segment.durationMs / frameDurationMs_)));
        segment.index = static_cast<int>(segments_.size());
        // The start is the sum of the earlier frame counts, not a time divided by the frame
        // length, so frame ranges join without gaps even where the timeline has one.
        segment.startFrame = frameTotal_;
        frameTotal_ += segment.frameCount;
        segments_.push_back(std::move(segment));
    }

    // Hands the list over and leaves the plan spent, so it has to be the last call.
    std::vector<TimelineCompositeExportSegment> take() { return std::move(segments_); }

private:
    const QHash<QString, MediaAsset>& assets_;
    double frameDurationMs_;
    std::vector<TimelineCompositeExportSegment> segments_;
    int frameTotal_ = 0;
};

}  // namespace

std::optional<TransitionWindowMs> exportTransitionWindow(double boundaryMs, double requestedMs, double incomingEndMs,
                                                         double outgoingStartMs) {
    const auto overlap = transitionOverlapAt(boundaryMs, requestedMs, incomingEndMs, outgoingStartMs);
    if (!overlap) return std::nullopt;
    return TransitionWindowMs{overlap->startMs, overlap->endMs};
}

const TimelineCompositeExportSegment* segmentAtTimelineMs(const std::vector<TimelineCompositeExportSegment>& segments,
                                                          double timelineMs) {
    // Windows follow each other in timeline order without overlapping.
    const auto after = std::upper_bound(segments.begin(), segments.end(), timelineMs,
                                        [](double t, const TimelineCompositeExportSegment& s) { return t < s.windowStartMs(); });
    // The search finds the first window starting after t, and the one before it is the candidate.
    // With starts at 0, 1000 and 3000, t = 1000 picks the second window; a time before the first
    // start has no candidate.
    if (after == segments.begin()) return nullptr;
    const TimelineCompositeExportSegment& segment = *std::prev(after);
    // The end is exclusive, so a time on a shared edge belongs to the later window and a time in a
    // gap to none.
    return timelineMs < segment.windowEndMs() ? &segment : nullptr;
}

// Moves the source range along with the window: a clip at 5000 with source in 2000, cut to
// 6000-8000, gets source 3000-5000. Nothing is clamped, so a transition window can reach outside
// the authored trim: an incoming clip at 5000 with source in 0 and a window from 4500 gets source
// in -500.
VideoClip cutClipToWindow(const VideoClip& clip, double startMs, double endMs) {
    return clip.copyWith({.timelineStartMs = startMs,
                          .sourceInMs = startMs - clip.timelineStartMs + clip.sourceInMs,
                          .sourceOutMs = clip.sourceInMs + (endMs - clip.timelineStartMs)});
}

QString edgeFadeFilterFor(const VideoClip& clip, const std::vector<TimelineTransition>& transitions, double windowStartMs,
                          double windowEndMs) {
    // Measured on the clip as authored, so callers must pass the uncut clip or the fades would
    // shift with the window.
    const double length = std::max(0.0, clip.sourceOutMs - clip.sourceInMs);
    const double start = clip.timelineStartMs;
    QString filter;
    for (const TimelineTransition& t : transitions) {
        if (!isEdgeFade(t.kind) || t.durationMs < 1) continue;
        const bool fadeIn = t.kind == TimelineTransitionKind::fadeIn;
        // A fade-in names its clip as the incoming one, a fade-out as the outgoing one.
        if ((fadeIn ? t.incomingClipId : t.outgoingClipId) != clip.clipId) continue;
        // Limited to half the clip so that a fade-in and a fade-out cannot overlap: 3000 ms asked
        // of a 4000 ms clip becomes 2000.
        const double fade = std::min(static_cast<double>(t.durationMs), length / 2);
        if (fadeIn) {
            const double fadeEnd = start + fade;
            // The window opens after the fade-in has ended, so nothing of it is left to draw.
            if (windowStartMs >= fadeEnd) continue;
            // Filter times count from the window's start, in seconds. For a fade ending at 1000, a
            // window opening at 0 gets d of 1 s and one opening at 400 gets the remaining 0.6 s.
            filter += QStringLiteral(",fade=t=in:st=0:d=") + fixedDecimals((std::min(fadeEnd, windowEndMs) - windowStartMs) / 1000);
        } else {
            const double fadeStart = start + length - fade;
            if (windowEndMs <= fadeStart) continue;
            // For a 4000 ms clip at 0 with a 1000 ms fade-out, the window 0-4000 gives a start of
            // 3 s and a length of 1 s. If the window ends at 3500, the length is 0.5 s.
            filter += QStringLiteral(",fade=t=out:st=") + fixedDecimals(std::max(0.0, fadeStart - windowStartMs) / 1000) +
                      QStringLiteral(":d=") + fixedDecimals((windowEndMs - std::max(fadeStart, windowStartMs)) / 1000);
        }
    }
    return filter;
}

std::vector<TimelineCompositeExportSegment> buildTimelineCompositeSegments(const QHash<QString, MediaAsset>& assets,
                                                                           const TimelineResolver& resolver,
                                                                           const std::vector<TimelineTransition>& transitions,
                                                                           double frameDurationMs) {
    const std::vector<TimelineVideoSegment> pieces = resolver.videoSegments();
    SegmentPlan plan(assets, frameDurationMs);
    double cursor = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < pieces.size(); ++i) {
        const TimelineVideoSegment& piece = pieces[i];
        const VideoClip& clip = *piece.clip;
        // The cursor is past the piece's start only when the previous blend already used up the
        // beginning of this piece.
        cursor = std::max(cursor, piece.timelineStartMs);

        std::optional<TimelineTransition> transition;
        std::optional<TransitionWindowMs> window;
        if (i + 1 < pieces.size()) {
            transition = boundaryTransitionFor(piece, pieces[i + 1], transitions);
            if (transition) {
                // Passing the cursor as the outgoing start keeps this window from reaching back
                // into the previous blend.
                window = exportTransitionWindow(piece.timelineEndMs, transition->durationMs, pieces[i + 1].timelineEndMs,
                                                std::max(piece.timelineStartMs, cursor));
            }
        }
        // With pieces 0-4000 and 4000-8000 and a window of 3500-4500, the first plays alone for
        // 0-3500, the blend covers 3500-4500, and the second starts alone at 4500.
        const double soloEnd = window ? window->startMs : piece.timelineEndMs;
        // False when blends on both sides leave nothing of the piece to play alone.
        if (cursor < soloEnd) {
            TimelineCompositeExportSegment solo;
            solo.clip = cutClipToWindow(clip, cursor, soloEnd);
            solo.asset = plan.assetFor(clip);
            solo.durationMs = soloEnd - cursor;
            // Takes the uncut clip, while the window is the solo part only; blends carry no edge
            // fade.
            solo.edgeFadeFilter = edgeFadeFilterFor(clip, transitions, cursor, soloEnd);
            plan.add(std::move(solo));
        }
        if (window) {
            const VideoClip& incoming = *pieces[i + 1].clip;
            TimelineCompositeExportSegment blend;
            blend.clip = cutClipToWindow(clip, window->startMs, window->endMs);
            blend.asset = plan.assetFor(clip);
            // Both clips are cut to the same window, so at any moment of the blend each one shows
            // its own source time for that timeline time.
            blend.incomingClip = cutClipToWindow(incoming, window->startMs, window->endMs);
            blend.incomingAsset = plan.assetFor(incoming);
            blend.transition = transition;
            blend.durationMs = window->endMs - window->startMs;
            blend.cutMs = piece.timelineEndMs;
            plan.add(std::move(blend));
            cursor = window->endMs;
        } else {
            // Minus infinity means nothing is carried over, so the next piece starts at its own
            // start.
            cursor = -std::numeric_limits<double>::infinity();
        }
    }
    // Music, narration or a title that outlasts the video plays on over black to the timeline's end,
    // as the ruler and the preview show it.
    if (!pieces.empty()) {
        // Guarded by the empty check above: a timeline without video gets no blank segment and so
        // no frames at all.
        const double videoEndMs = pieces.back().timelineEndMs;
        const double contentEndMs = resolver.timeline().endMs();
        if (contentEndMs > videoEndMs) {
            TimelineCompositeExportSegment tail;
            tail.blank = true;
            // Only the window is filled in: with video ending at 8000 and sound at 9500, the clip
            // starts at 8000 and its source runs from 0 to 1500.
            tail.clip.timelineStartMs = videoEndMs;
            tail.clip.sourceOutMs = contentEndMs - videoEndMs;
            tail.durationMs = contentEndMs - videoEndMs;
            plan.add(std::move(tail));
        }
    }
    return plan.take();
}

}  // namespace kestrovan
