#pragma once

// Where an audio clip goes: the track it lands on (a new "Audio N" track when it would overlap a
// clip of the wanted one), and where a dragged clip stops so that it never overlaps a neighbour.

#include "app/audio/audio_model.h"

#include <QString>

#include <optional>
#include <vector>

namespace kestrovan {

struct AudioTrackPlacementResult {
    QString trackId;                  // the track the clip goes to
    std::vector<AudioTrack> tracks;   // the track list to commit (maybe with one new track at the end)
};

// A new, unmuted track at volume 1: "Audio 1" on an empty list, else "Audio " + (count + 1). Names
// are not made unique.
AudioTrack newAudioTrack(const std::vector<AudioTrack>& existing);
// The tracks with a new one appended; the new track is the last.
std::vector<AudioTrack> appendAudioTrack(std::vector<AudioTrack> tracks);
// The tracks, in order, that hold at least one of the clips; none when there are no clips.
std::vector<AudioTrack> audioTracksWithClips(const std::vector<AudioTrack>& tracks, const std::vector<AudioClip>& clips);

// Only the requested track (else the first) is examined; a clip that overlaps there (touching is
// free) goes onto a new track even when another existing track is free.
AudioTrackPlacementResult placeAudioClip(const std::vector<AudioTrack>& tracks, const std::vector<AudioClip>& clips,
                                         const std::optional<QString>& requestedTrackId, double lengthMs,
                                         double startMs, const std::optional<QString>& excludeClipId = std::nullopt,
                                         bool forceNewTrack = false);

// Where a clip dragged on a track stops: it stays in the gap on the side it came from and takes the
// nearest free place only when that gap is too small.
double resolveAudioMoveStart(const std::vector<AudioClip>& clips, const QString& movingClipId, const QString& trackId,
                             double previousStartMs, double lengthMs, double wantedStartMs);
// The free start closest to the wanted one among 0, the wanted start, the previous start and the
// edges of the other clips; the previous start when none is free.
double nearestFreeAudioStart(const std::vector<AudioClip>& others, double previousStartMs, double lengthMs,
                             double wantedStartMs);

}  // namespace kestrovan
