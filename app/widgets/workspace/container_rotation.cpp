/*
 * Finds a movie's display rotation by walking each track box for its header's rotation and its
 * handler type, then prefers the first video track over the first track of another kind.
 */
#include "app/widgets/workspace/container_rotation.h"

#include "app/telemetry/mp4_box_reader.h"

#include <QString>

#include <cmath>
#include <optional>

namespace kestrovan {
namespace {

struct TrackFacts {
    std::optional<int> rotation;
    QString handler;
};

// Only "mdia" is entered: a QuickTime "minf" holds a data handler "hdlr" of its own that must not
// stand for the track's media type.
void walk(const QByteArray& bytes, qint64 start, qint64 end, TrackFacts& track) {
    forEachMp4Box(bytes, start, end, [&](const Mp4BoxHeader& h, qint64 payload, qint64 boxEnd) {
        if (h.type == QLatin1String("tkhd")) {
            track.rotation = tkhdRotationDegrees(bytes, payload);
        } else if (h.type == QLatin1String("hdlr")) {
            // The four-letter type sits behind eight bytes of the payload, so twelve must fit in
            // the range being walked; otherwise the handler stays empty.
            if (payload + 12 <= end) track.handler = QString::fromLatin1(bytes.mid(payload + 8, 4));
        } else if (h.type == QLatin1String("mdia")) {
            walk(bytes, payload, boxEnd, track);
        }
    });
}

}  // namespace

int mp4ContainerRotation(const QByteArray& moov) {
    std::optional<int> firstTrack, firstVideoTrack;
    forEachMp4Box(moov, 0, moov.size(), [&](const Mp4BoxHeader& h, qint64 payload, qint64 boxEnd) {
        if (h.type != QLatin1String("trak")) return;
        TrackFacts track;
        walk(moov, payload, boxEnd, track);
        // The choice waits until the whole track is walked, because rotation and type come from
        // different boxes. An audio track with 0 followed by a video track with 90 gives 90.
        if (!track.rotation) return;
        if (!firstTrack) firstTrack = track.rotation;
        if (track.handler == QLatin1String("vide") && !firstVideoTrack) firstVideoTrack = track.rotation;
    });
    if (firstVideoTrack) return *firstVideoTrack;
    return firstTrack.value_or(0);
}

}  // namespace kestrovan
