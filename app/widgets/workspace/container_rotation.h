#pragma once

// The display rotation that phones and some cameras store in the video track's header instead of
// turning the frames themselves.

#include <QByteArray>

namespace kestrovan {

// The rotation in whole degrees (0..359) of the first video track with a track header in a movie
// box's payload, else of the first track with one, else 0. Throws std::out_of_range when the walk
// reads past the data (a cut 64-bit size or track header matrix): the caller then asks ffmpeg.
int mp4ContainerRotation(const QByteArray& moovPayload);

}  // namespace kestrovan
