/*
 * Decides which track a clip lands on and where a dragged clip comes to rest. The functions work
 * on the lists they are given and return new values, so the caller must commit the result. One
 * overlap test on half-open time ranges underlies both jobs. A drag is first resolved by sliding
 * the clip back towards its origin; when that finds no room, the search over candidate positions
 * takes over.
 */
#include "app/audio/audio_track_placement.h"

#include "app/util/generate_id.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

double clipEnd(const AudioClip& c) { return c.timelineStartMs + c.durationMs; }

// Both comparisons are strict, so touching edges do not collide. Against a clip at 1000..3000, a
// start of 3000 is free, and so is a start of 500 with length 500.
bool overlaps(const AudioClip& c, double startMs, double lengthMs) {
    return startMs < clipEnd(c) && c.timelineStartMs < startMs + lengthMs;
}

bool overlapsAny(const std::vector<AudioClip>& clips, double startMs, double lengthMs) {
    return std::any_of(clips.begin(), clips.end(), [&](const AudioClip& c) { return overlaps(c, startMs, lengthMs); });
}

}  // namespace

AudioTrack newAudioTrack(const std::vector<AudioTrack>& existing) {
    AudioTrack t;
    t.id = generateId();
    // Numbered by count, not by the highest number in use: if "Audio 1" is removed from three
    // tracks, two remain and the next one is "Audio 3" again.
    t.name = QStringLiteral("Audio %1").arg(existing.size() + 1);
    t.muted = false;
    t.volume = 1.0;
    return t;
}

std::vector<AudioTrack> appendAudioTrack(std::vector<AudioTrack> tracks) {
    AudioTrack t = newAudioTrack(tracks);
    tracks.push_back(std::move(t));
    return tracks;
}

std::vector<AudioTrack> audioTracksWithClips(const std::vector<AudioTrack>& tracks, const std::vector<AudioClip>& clips) {
    std::vector<AudioTrack> kept;
    if (clips.empty()) return kept;
    for (const auto& t : tracks)
        if (std::any_of(clips.begin(), clips.end(), [&](const AudioClip& c) { return c.trackId == t.id; }))
            kept.push_back(t);
    return kept;
}

AudioTrackPlacementResult placeAudioClip(const std::vector<AudioTrack>& tracks, const std::vector<AudioClip>& clips,
                                         const std::optional<QString>& requestedTrackId, double lengthMs,
                                         double startMs, const std::optional<QString>& excludeClipId,
                                         bool forceNewTrack) {
    if (tracks.empty() || forceNewTrack) {
        auto extended = appendAudioTrack(tracks);
        // Braced initialisers are evaluated left to right, so the id is copied before the vector
        // is moved from. Swapping the two would read an emptied list.
        return {extended.back().id, std::move(extended)};
    }
    // Stays in force when no track is requested or the requested id is not in the list.
    const AudioTrack* chosen = &tracks.front();
    if (requestedTrackId)
        for (const auto& t : tracks)
            if (t.id == *requestedTrackId) {
                chosen = &t;
                break;
            }
    // A clip being re-placed is passed as excludeClipId; otherwise its own old position would
    // count as an obstacle and push it onto a new track.
    const bool busy = std::any_of(clips.begin(), clips.end(), [&](const AudioClip& c) {
        return c.trackId == chosen->id && (!excludeClipId || c.id != *excludeClipId) && overlaps(c, startMs, lengthMs);
    });
    if (!busy) return {chosen->id, tracks};
    auto extended = appendAudioTrack(tracks);
    return {extended.back().id, std::move(extended)};
}

double resolveAudioMoveStart(const std::vector<AudioClip>& clips, const QString& movingClipId, const QString& trackId,
                             double previousStartMs, double lengthMs, double wantedStartMs) {
    const double a = previousStartMs;
    const double L = lengthMs;
    const double r = std::max(wantedStartMs, 0.0);
    std::vector<AudioClip> others;
    for (const auto& c : clips)
        if (c.trackId == trackId && c.id != movingClipId) others.push_back(c);
    // Any free spot is accepted at once, even one beyond other clips, so a drag can jump over a
    // neighbour. The sliding below handles drops that land on a clip.
    if (!overlapsAny(others, r, L)) return r;

    // Each pass slides away from the clips in the way, always back towards the start position.
    // With a clip at 3000..5000 and length 1000, a drag from 0 to 2500 stops at 2000, and one from
    // 6000 to 4500 stops at 5000. The new place may hit another clip, hence the repeats; the pass
    // count is capped so the loop must end.
    double g = r;
    for (size_t pass = 0; pass <= others.size(); ++pass) {
        double c = g;
        for (const auto& k : others) {
            if (!(clipEnd(k) > c && k.timelineStartMs < g + L)) continue;
            if (r > a) {
                // No room between time 0 and this clip, so the dragged clip goes back to where it
                // was.
                if (k.timelineStartMs - L < 0) return a;
                c = std::min(c, k.timelineStartMs - L);
            } else if (r == a) {
                return nearestFreeAudioStart(others, a, L, wantedStartMs);
            } else {
                c = std::max(c, clipEnd(k));
            }
        }
        const bool unchanged = c == g;
        g = c;
        if (unchanged || !overlapsAny(others, c, L)) break;
    }
    // The sliding may end without a free place; the candidate search then has the last word. It
    // receives the unclamped wanted start and measures distances from that.
    return overlapsAny(others, g, L) ? nearestFreeAudioStart(others, a, L, wantedStartMs) : g;
}

// The list in others must not contain the moving clip, or its old place would be treated as taken.
double nearestFreeAudioStart(const std::vector<AudioClip>& others, double previousStartMs, double lengthMs,
                             double wantedStartMs) {
    std::vector<double> candidates;
    auto add = [&](double x) {
        if (std::find(candidates.begin(), candidates.end(), x) == candidates.end()) candidates.push_back(x);
    };
    add(0);
    add(wantedStartMs);
    add(previousStartMs);
    // The closest free start is either the wanted one or lies directly against an obstacle, so the
    // edges suffice: just after a clip, or ending where it begins.
    for (const auto& k : others) {
        add(clipEnd(k));
        if (k.timelineStartMs - lengthMs >= 0) add(k.timelineStartMs - lengthMs);
    }
    std::vector<double> free;
    // A negative wanted start is a candidate too and is dropped here.
    for (double x : candidates)
        if (x >= 0 && !overlapsAny(others, x, lengthMs)) free.push_back(x);
    // Stable, so ties go to the candidate added first. With a clip at 1000..2000, length 500 and a
    // wanted start of 1250, both 500 and 2000 are 750 away, and 2000 wins because the clip's end
    // is added before its front.
    std::stable_sort(free.begin(), free.end(), [&](double x, double y) {
        return std::abs(x - wantedStartMs) < std::abs(y - wantedStartMs);
    });
    return free.empty() ? previousStartMs : free.front();
}

}  // namespace kestrovan
