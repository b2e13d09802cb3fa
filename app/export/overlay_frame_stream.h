#pragma once

// The overlay frames go to ffmpeg as a stream of uncompressed pictures in Matroska, each stamped with
// its frame's time. A frame that shows what the one before it showed is not sent at all: ffmpeg's
// overlay keeps laying the last picture it got until a newer one's time comes or the stream ends, so
// a held title or a gauge whose reading stands costs neither the pipe nor ffmpeg anything, and
// ffmpeg's frame sync, knowing the next picture lies ahead, skips a copy of each video frame.

#include "app/export/overlay_atlas.h"

#include <QByteArray>
#include <QStringList>

namespace kestrovan {

// The pictures of one stream: the piped frame's format and size, and the export's frame rate.
struct OverlayStreamShape {
    OverlayFrameFormat format = OverlayFrameFormat::yuva420p;
    int width = 1, height = 1;
    int fps = 30;

    static OverlayStreamShape of(const OverlayAtlas& atlas, int fps) { return {atlas.pipeFormat(), atlas.width, atlas.height, fps}; }
    qint64 frameBytes() const { return overlayFrameBytes(format, width, height); }
    bool operator==(const OverlayStreamShape&) const = default;
};

// ffmpeg's input options for the stream on its standard input. Everything about the pictures is in
// the stream's header, so nothing needs to be probed. The filter graph reads the stream through
// "fps" (overlayCompositeGraph), which hands on each left-out frame again.
QStringList overlayStreamInputArguments();

// The stream's start: one video track of such pictures, timed in nanoseconds.
QByteArray overlayStreamHeader(const OverlayStreamShape& shape);

// Frame `index` (counted from the stream's start) begins at index / fps seconds, to the nearest
// nanosecond: ffmpeg then pairs it with the same video frames as it would a constant-rate stream.
qint64 overlayFrameTimestampNs(int index, int fps);

// What goes just before a picture's `frameBytes` bytes: one cluster at the time, holding one block.
QByteArray overlayStreamFrameHeader(qint64 timestampNs, qint64 frameBytes);

}  // namespace kestrovan
