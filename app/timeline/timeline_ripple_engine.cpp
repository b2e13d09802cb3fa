/*
 * Carries overlays, audio and GPS clips along when the video clips of a timeline are edited.
 * VideoTimeMap::build compares the old and new clips and records, for stretches of old time, how
 * far they moved or that they were cut. mapSpan and piecesFor then translate old spans into new
 * time, and computeRipple applies them to the three kinds of item and lists what was removed or
 * trimmed. Old spans must be given in the time of the old clips, the same list the map was built
 * from.
 */
#include "app/timeline/timeline_ripple_engine.h"

#include "app/models/stopwatch_overlay_data.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace kestrovan {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Overlays and GPS clips whose mapped span is shorter than this are removed instead of kept as
// slivers.
constexpr double kShortestMappedMs = 50.0;
// Tolerance for treating two times as equal: smaller moves leave an item as it was, and pieces
// this close in new time count as touching.
constexpr double kUnchangedMs = 0.5;
constexpr double kStopwatchEpsilonMs = 0.001;

// Points into the clip list it was computed from, so that list must outlive it.
struct VisibleSegment {
    const VideoClip* clip = nullptr;
    double startMs = 0, endMs = 0;
};

// Shift that applies to a stretch of old time no visible clip decides; the last piece runs to
// infinity.
struct AmbientPiece {
    double startMs = 0, endMs = 0, shiftMs = 0;
};

// Which old clip is seen at each stretch of old time: the highest track wins, on one track the
// later start.
std::vector<VisibleSegment> visibleSegments(const std::vector<VideoClip>& clips) {
    std::vector<VisibleSegment> out;
    if (clips.empty()) return out;
    std::vector<double> bounds;
    bounds.reserve(clips.size() * 2);
    for (const auto& c : clips) {
        bounds.push_back(c.timelineStartMs);
        bounds.push_back(c.timelineEndMs());
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        const double a = bounds[i], b = bounds[i + 1];
        if (!(a < b)) continue;
        // Between two neighbouring edges the set of covering clips is constant, so one probe in
        // the middle decides the stretch.
        const double t = (a + b) / 2;
        const VideoClip* seen = nullptr;
        for (const auto& c : clips) {
            if (!(c.timelineStartMs <= t && t < c.timelineEndMs())) continue;
            if (!seen || c.trackIndex > seen->trackIndex ||
                (c.trackIndex == seen->trackIndex && c.timelineStartMs > seen->timelineStartMs))
                seen = &c;
        }
        if (!seen) continue;
        // Joins stretches split by the edge of a hidden clip, so one unbroken view of a clip is
        // one segment.
        if (!out.empty() && out.back().clip->clipId == seen->clipId && out.back().endMs == a) {
            out.back().endMs = b;
        } else {
            out.push_back({seen, a, b});
        }
    }
    return out;
}

// Gaps, and places where only free-track video was, follow the main-track footage next to them.
std::vector<AmbientPiece> ambientShift(const std::vector<VideoClip>& oldClips,
                                       const QHash<QString, const VideoClip*>& newById) {
    // Walks the track 0 clips in start order with the shift that holds at the current point. A gap
    // takes the shift left by the clip before it, and the stretch before the first clip stays at
    // 0. The pieces come out in time order without overlap and run on to infinity.
    std::vector<const VideoClip*> main;
    for (const auto& c : oldClips)
        if (c.trackIndex == 0) main.push_back(&c);
    std::sort(main.begin(), main.end(), [](const VideoClip* a, const VideoClip* b) {
        if (a->timelineStartMs != b->timelineStartMs) return a->timelineStartMs < b->timelineStartMs;
        return a->clipId < b->clipId;
    });
    std::vector<AmbientPiece> pieces;
    double cursor = 0, shift = 0;
    for (const VideoClip* clip : main) {
        const double start = clip->timelineStartMs, end = clip->timelineEndMs();
        if (start > cursor) pieces.push_back({cursor, start, shift});
        const VideoClip* now = newById.value(clip->clipId, nullptr);
        double after;
        if (now) {
            // The gap after a surviving clip follows its end, not its content: if the end goes
            // from 10000 to 7000 the gap moves by -3000, even when the footage before the cut
            // stays put.
            after = now->timelineEndMs() - end;
            shift = clipShiftMs(*clip, *now);
        } else {
            // A removed clip pulls what follows left by its source length, on top of the shift
            // already in force. Its own stretch keeps the earlier shift.
            after = shift - std::max(0.0, clip->sourceOutMs - clip->sourceInMs);
        }
        // Where clips overlap, the earlier one keeps the time it already covered. A clip wholly
        // inside it yields an empty piece, which addAmbientInside skips.
        pieces.push_back({std::max(cursor, start), std::max(cursor, end), shift});
        cursor = std::max(cursor, end);
        shift = after;
    }
    pieces.push_back({cursor, kInfinity, shift});
    return pieces;
}

void addAmbientInside(std::vector<VideoTimeMap::Segment>& out, const std::vector<AmbientPiece>& ambient, double from,
                      double to) {
    // Cuts the pieces down to [from, to) and appends what is left. An empty or reversed range adds
    // nothing, so callers need not test for gaps first.
    for (const auto& p : ambient) {
        const double s = std::max(p.startMs, from), e = std::min(p.endMs, to);
        if (s < e) out.push_back({s, e, p.shiftMs});
    }
}

// Length of the part of [from, to] that the shifted segments cover, overlaps counted once.
double coveredLength(const std::vector<VideoTimeMap::Segment>& segments, double from, double to) {
    if (!(from < to)) return 0;
    std::vector<std::pair<double, double>> spans;
    for (const auto& s : segments) {
        // Segments without a shift were cut and have no place in new time.
        if (!s.shiftMs) continue;
        const double a = std::max(from, s.startMs + *s.shiftMs), b = std::min(to, s.endMs + *s.shiftMs);
        if (a < b) spans.emplace_back(a, b);
    }
    std::sort(spans.begin(), spans.end());
    double total = 0, reach = from;
    for (const auto& [a, b] : spans) {
        // Counts from the furthest end reached so far: spans [0, 4] and [2, 6] add 4 and then 2,
        // giving 6.
        const double s = std::max(a, reach);
        if (b > s) {
            total += b - s;
            reach = b;
        }
    }
    return total;
}

// Stopwatch markers are relative to the overlay's start: where footage was cut out of the overlay,
// the stopwatch restarts from the reading it had before the cut.
std::optional<StopwatchOverlayData> retimedStopwatch(const VideoTimeMap& map, const StopwatchOverlayData& data,
                                                     double oldStart, double oldEnd, double newStart,
                                                     double newEnd) {
    // An empty result tells the caller to keep the stopwatch as it is.
    if (data.markers.empty()) return std::nullopt;
    auto pieces = map.piecesFor(oldStart, oldEnd);
    // Sorting by new time matters below, where a later piece overwrites the marker an earlier one
    // left at the same instant.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const auto& a, const auto& b) { return a.newStartMs < b.newStartMs; });
    // When the whole overlay moved by one amount and nothing inside was lost, its markers still
    // fit, as they are relative to its start. Equal length alone does not prove this, so the shift
    // of the pieces and their total length are checked too.
    if (newEnd - newStart == oldEnd - oldStart) {
        bool onlyMoved = true;
        double covered = 0;
        for (const auto& p : pieces) {
            covered += p.oldEndMs - p.oldStartMs;
            if (std::abs((p.newStartMs - p.oldStartMs) - (newStart - oldStart)) >= kStopwatchEpsilonMs)
                onlyMoved = false;
        }
        if (onlyMoved && std::abs(covered - (oldEnd - oldStart)) <= kStopwatchEpsilonMs) return std::nullopt;
    }
    std::map<double, StopwatchMarker> byTime;
    auto put = [&](double t, StopwatchMarker marker) {
        marker.timeMs = t;
        // The last marker put at a time wins. At a seamless join, the start marker of the next
        // piece replaces the stopped end marker of the one before, so the stopwatch runs on.
        byTime[t] = marker;
    };
    for (const auto& piece : pieces) {
        const double p = piece.newStartMs - piece.oldStartMs;
        const double m = std::max(newStart, piece.newStartMs), o = std::min(newEnd, piece.newEndMs);
        if (m >= o) continue;
        // Subtracting the piece's shift leads back to old time. If an overlay at 0 loses [4000,
        // 6000), the second piece has shift -2000, and its start at 4000 takes the reading from
        // old time 6000.
        const auto atStart = StopwatchReading::at(data, m - p - oldStart);
        put(m - newStart, StopwatchMarker{0, StopwatchAction::restore, atStart.elapsedMs, atStart.running});
        for (const auto& marker : data.markers) {
            const double moved = oldStart + marker.timeMs + p;
            // Markers exactly on an edge are left out, since the restore markers put there hold
            // the state.
            if (moved > m && moved < o) put(moved - newStart, marker);
        }
        const auto atEnd = StopwatchReading::at(data, o - p - oldStart);
        // A piece that stops before the overlay's end leaves the stopwatch standing still, which
        // shows if nothing follows directly. At the overlay's own end the running state is kept.
        put(o - newStart,
            StopwatchMarker{0, StopwatchAction::restore, atEnd.elapsedMs, o == newEnd ? atEnd.running : false});
    }
    std::vector<StopwatchMarker> markers;
    markers.reserve(byTime.size());
    // The map iterates by time, so the markers come out sorted and with distinct times.
    for (auto& [t, marker] : byTime) markers.push_back(marker);
    StopwatchOverlayData out = data;
    out.markers = std::move(markers);
    return out;
}

}  // namespace

// Compares where source time 0 would lie on the timeline before and after, so it tells how far the
// footage itself moved. Trimming 2000 off the front of a clip that stays at 0 gives (0 - 2000) -
// (0 - 0) = -2000. If either version is off track 0 the shift is 0, so such clips do not drag
// other items along.
double clipShiftMs(const VideoClip& oldClip, const VideoClip& newClip) {
    if (oldClip.trackIndex != 0 || newClip.trackIndex != 0) return 0;
    return (newClip.timelineStartMs - newClip.sourceInMs) - (oldClip.timelineStartMs - oldClip.sourceInMs);
}

// Covers old time from 0 on with segments: surviving visible footage gets its clip's shift, cut
// track 0 footage gets none, and the rest takes the ambient shift. The lookup by id points into
// newClips and is used just during the build; if an id occurs twice, the first clip counts.
VideoTimeMap VideoTimeMap::build(const std::vector<VideoClip>& newClips, const std::vector<VideoClip>& oldClips) {
    VideoTimeMap map;
    QHash<QString, const VideoClip*> newById;
    newById.reserve(qsizetype(newClips.size()));
    for (const auto& c : newClips)
        if (!newById.contains(c.clipId)) newById.insert(c.clipId, &c);
    for (const auto& o : oldClips)
        if (const VideoClip* n = newById.value(o.clipId, nullptr)) map.shiftByClipId.insert(o.clipId, clipShiftMs(o, *n));

    const auto ambient = ambientShift(oldClips, newById);
    const auto visible = visibleSegments(oldClips);
    auto& out = map.segments;
    // Lost track 0 footage takes its time with it, so items on it vanish. Lost footage of other
    // tracks lay over the main track, so items there follow the ambient shift instead.
    auto removedLike = [&](const VideoClip& o, double from, double to) {
        if (!(from < to)) return;
        if (o.trackIndex == 0)
            out.push_back({from, to, std::nullopt});
        else
            addAmbientInside(out, ambient, from, to);
    };
    double cursor = 0;
    for (const auto& seg : visible) {
        addAmbientInside(out, ambient, cursor, seg.startMs);
        const VideoClip& o = *seg.clip;
        const VideoClip* n = newById.value(o.clipId, nullptr);
        if (!n) {
            removedLike(o, seg.startMs, seg.endMs);
        } else {
            const double d = map.shiftByClipId.value(o.clipId);
            // Translates the new source range into old timeline time. An old clip at 1000 with
            // source 0 to 5000, trimmed to 1000 to 4000, survives from 2000 to 5000. If it still
            // starts at 1000, its shift is -1000 and that footage lands on 1000 to 4000.
            const double h = std::max(seg.startMs, o.timelineStartMs + (n->sourceInMs - o.sourceInMs));
            const double f = std::min(seg.endMs, o.timelineStartMs + (n->sourceOutMs - o.sourceInMs));
            if (h < f) {
                removedLike(o, seg.startMs, h);
                out.push_back({h, f, d});
                removedLike(o, f, seg.endMs);
            } else {
                // None of the footage seen here is left in the new clip, even though the clip
                // itself survives.
                removedLike(o, seg.startMs, seg.endMs);
            }
        }
        cursor = std::max(cursor, seg.endMs);
    }
    addAmbientInside(out, ambient, cursor, kInfinity);
    // With no segments, every item would map to nothing and be removed, so an identity map stands
    // in.
    if (out.empty()) out.push_back({0, kInfinity, 0.0});
    return map;
}

// Splits an old span by segment and leaves out the cut parts. With the trimmed clip described in
// build, and nothing before it, [500, 3000) gives [500, 1000) unmoved and [2000, 3000) moved to
// [1000, 2000).
std::vector<VideoTimeMap::Piece> VideoTimeMap::piecesFor(double startMs, double endMs) const {
    std::vector<Piece> pieces;
    for (const auto& s : segments) {
        if (!s.shiftMs) continue;
        const double a = std::max(startMs, s.startMs), b = std::min(endMs, s.endMs);
        if (a < b) pieces.push_back({a, b, a + *s.shiftMs, b + *s.shiftMs});
    }
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& x, const Piece& y) { return x.oldStartMs < y.oldStartMs; });
    return pieces;
}

// Maps one span to one span, although an edit may have scattered its pieces. Pieces that touch in
// new time form a group; a single group is used whole, while several are either bridged or reduced
// to the longest. A reversed, empty or NaN span, or one whose footage is all gone, yields no
// result.
std::optional<MappedSpan> VideoTimeMap::mapSpan(std::optional<double> anchorMs, double startMs, double endMs) const {
    if (!(startMs < endMs)) return std::nullopt;
    const auto pieces = piecesFor(startMs, endMs);  // old order
    if (pieces.empty()) return std::nullopt;

    struct Group {
        std::vector<Piece> pieces;
        double minStart = 0, maxEnd = 0;
    };
    auto byNew = pieces;
    std::stable_sort(byNew.begin(), byNew.end(),
                     [](const Piece& a, const Piece& b) { return a.newStartMs < b.newStartMs; });
    std::vector<Group> groups;
    double maxEndSeen = -kInfinity;
    for (const auto& p : byNew) {
        // Compares with the furthest end seen so far, not the previous piece's end, since pieces
        // can overlap in new time.
        if (groups.empty() || p.newStartMs > maxEndSeen + kUnchangedMs) {
            groups.push_back({{p}, p.newStartMs, p.newEndMs});
        } else {
            auto& g = groups.back();
            g.pieces.push_back(p);
            g.minStart = std::min(g.minStart, p.newStartMs);
            g.maxEnd = std::max(g.maxEnd, p.newEndMs);
        }
        maxEndSeen = std::max(maxEndSeen, p.newEndMs);
    }

    std::vector<Piece> kept;
    bool trimmed = false;
    if (groups.size() == 1) {
        kept = pieces;
    } else {
        // Separate groups may still be bridged if the pieces kept their order and no more old
        // footage lies between them than was missing inside the span before.
        bool inOrder = true;
        double oldGaps = 0;
        for (size_t i = 1; i < pieces.size(); ++i) {
            if (pieces[i].newStartMs < pieces[i - 1].newStartMs - kUnchangedMs) inOrder = false;
            oldGaps += std::max(0.0, pieces[i].oldStartMs - pieces[i - 1].oldEndMs);
        }
        bool keepAll = false;
        if (inOrder) {
            double covered = 0;
            // Just old footage counts here. If a new 2000 clip is inserted at 4000, under a span
            // from 2000 to 6000, nothing is covered and the span grows to 2000 to 8000. If an old
            // clip of that length moves in instead, 2000 is covered and the span is cut to one
            // group.
            for (size_t i = 1; i < groups.size(); ++i)
                covered += coveredLength(segments, groups[i - 1].maxEnd, groups[i].minStart);
            keepAll = covered <= oldGaps + kUnchangedMs;
        }
        if (keepAll) {
            kept = pieces;
        } else {
            const Group* best = nullptr;
            for (const auto& g : groups) {
                if (!best) {
                    best = &g;
                    continue;
                }
                const double extent = g.maxEnd - g.minStart, bestExtent = best->maxEnd - best->minStart;
                // Groups of nearly equal extent are decided by position, so rounding does not make
                // the choice flip; the earlier one wins.
                if (std::abs(extent - bestExtent) <= kUnchangedMs) {
                    if (g.minStart < best->minStart) best = &g;
                } else if (extent > bestExtent) {
                    best = &g;
                }
            }
            kept = best->pieces;
            trimmed = true;
        }
    }

    MappedSpan span;
    double minNew = kInfinity, maxNew = -kInfinity, minOld = kInfinity;
    for (const auto& p : kept) {
        minNew = std::min(minNew, p.newStartMs);
        maxNew = std::max(maxNew, p.newEndMs);
        minOld = std::min(minOld, p.oldStartMs);
    }
    span.startMs = std::max(0.0, minNew);
    span.endMs = maxNew;
    // Smallest old time that was kept, not a source time. The GPS branch of computeRipple uses it
    // to see how much was cut from the front.
    span.keptSourceStartMs = minOld;
    span.trimmed = trimmed;
    // A span that began at the anchor stays there and grows when its footage moved right: with
    // anchor 4000, [4000, 6000) moved to [6000, 8000) becomes 4000 to 8000.
    if (anchorMs && std::abs(startMs - *anchorMs) <= kUnchangedMs && startMs < span.startMs) span.startMs = startMs;
    // Raising the start to 0 could put it past the end of a span mapped wholly below 0; this
    // leaves length 0, which computeRipple removes as too short.
    span.endMs = std::max(span.endMs, span.startMs);
    return span;
}

// Items keep their input order, and those that barely move are copied unchanged, so rounding does
// not creep in with repeated edits. The anchor affects overlays alone. Removed items are listed by
// id in the cascade and left out of the result.
RippleResult computeRipple(const std::vector<VideoClip>& newVideoClips, const std::vector<AudioClip>& audioClips,
                           const std::vector<VideoClip>& oldVideoClips,
                           const std::vector<GpsStagingClip>& gpsStagingClips,
                           const std::vector<OverlayClip>& overlayClips, std::optional<double> anchorExtendAtMs) {
    const VideoTimeMap map = VideoTimeMap::build(newVideoClips, oldVideoClips);
    QSet<QString> newIds;
    for (const auto& c : newVideoClips) newIds.insert(c.clipId);

    RippleResult result;
    auto& cascade = result.cascade;

    result.overlayClips.reserve(overlayClips.size());
    for (const auto& overlay : overlayClips) {
        const auto span = map.mapSpan(anchorExtendAtMs, overlay.timelineStartMs, overlay.timelineEndMs);
        if (!span || span->endMs - span->startMs < kShortestMappedMs) {
            cascade.removedOverlayIds.push_back(overlay.clipId);
            continue;
        }
        if (span->trimmed) cascade.trimmedOverlayIds.push_back(overlay.clipId);
        // An overlay with a stopwatch skips this shortcut: its ends can stay in place while the
        // footage between them changed, and then its markers need new times.
        if (!overlay.stopwatch && std::abs(span->startMs - overlay.timelineStartMs) < kUnchangedMs &&
            std::abs(span->endMs - overlay.timelineEndMs) < kUnchangedMs) {
            result.overlayClips.push_back(overlay);
            continue;
        }
        OverlayClip moved = overlay;
        moved.timelineStartMs = span->startMs;
        moved.timelineEndMs = span->endMs;
        if (overlay.stopwatch) {
            if (auto retimed = retimedStopwatch(map, *overlay.stopwatch, overlay.timelineStartMs,
                                                overlay.timelineEndMs, span->startMs, span->endMs))
                moved.stopwatch = std::move(*retimed);
        }
        result.overlayClips.push_back(std::move(moved));
    }

    result.audioClips.reserve(audioClips.size());
    for (const auto& audio : audioClips) {
        if (audio.linkedVideoClipId) {
            const QString& linked = *audio.linkedVideoClipId;
            // Linked audio lives and dies with its clip, whatever happened to the footage under
            // it.
            if (!newIds.contains(linked)) {
                cascade.removedAudioClipIds.push_back(audio.id);
                continue;
            }
            // The clip existed before the edit, so its audio takes the clip's own shift. Audio
            // linked to a clip that is new in this edit has no shift to take and is placed by
            // position below.
            if (map.shiftByClipId.contains(linked)) {
                const double shift = map.shiftByClipId.value(linked);
                if (shift == 0) {
                    result.audioClips.push_back(audio);
                } else {
                    AudioClip moved = audio;
                    moved.timelineStartMs = std::max(0.0, audio.timelineStartMs + shift);
                    result.audioClips.push_back(std::move(moved));
                }
                continue;
            }
        }
        // Other audio follows the first surviving footage under it. Audio without a positive
        // duration covers nothing and is removed.
        const auto pieces = audio.durationMs > 0
                                ? map.piecesFor(audio.timelineStartMs, audio.timelineStartMs + audio.durationMs)
                                : std::vector<VideoTimeMap::Piece>{};
        if (pieces.empty()) {
            cascade.removedAudioClipIds.push_back(audio.id);
            continue;
        }
        // The first piece's shift moves the whole clip and its length stays. Audio at 1500 whose
        // first surviving footage went from 2000 to 1000 starts at 500, clamped so that it does
        // not go below 0.
        const double start =
            std::max(0.0, audio.timelineStartMs + (pieces.front().newStartMs - pieces.front().oldStartMs));
        if (std::abs(start - audio.timelineStartMs) < kUnchangedMs) {
            result.audioClips.push_back(audio);
        } else {
            AudioClip moved = audio;
            moved.timelineStartMs = start;
            result.audioClips.push_back(std::move(moved));
        }
    }

    result.gpsStagingClips.reserve(gpsStagingClips.size());
    for (const auto& gps : gpsStagingClips) {
        // A GPS clip has no end of its own on the timeline; it is derived from the source range,
        // and a reversed range counts as 0 and leads to removal.
        const double length = std::max(0.0, gps.sourceOutMs - gps.sourceInMs);
        const auto span = map.mapSpan(std::nullopt, gps.timelineStartMs, gps.timelineStartMs + length);
        if (!span || span->endMs - span->startMs < kShortestMappedMs) {
            cascade.removedGpsClipIds.push_back(gps.clipId);
            continue;
        }
        if (span->trimmed) cascade.trimmedGpsClipIds.push_back(gps.clipId);
        if (std::abs(span->startMs - gps.timelineStartMs) < kUnchangedMs &&
            std::abs(span->endMs - (gps.timelineStartMs + length)) < kUnchangedMs) {
            result.gpsStagingClips.push_back(gps);
            continue;
        }
        GpsStagingClip moved = gps;
        moved.timelineStartMs = span->startMs;
        // Skips the part of the source that lay on cut footage at the front. A clip at 1000 with
        // source 0 to 4000, whose kept footage starts at old time 2000 and maps to 1000 to 4000,
        // gets source in 1000 and source out 4000.
        moved.sourceInMs = gps.sourceInMs + std::max(0.0, span->keptSourceStartMs - gps.timelineStartMs);
        moved.sourceOutMs = moved.sourceInMs + (span->endMs - span->startMs);
        result.gpsStagingClips.push_back(std::move(moved));
    }
    return result;
}

}  // namespace kestrovan
