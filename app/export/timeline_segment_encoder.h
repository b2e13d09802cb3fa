#pragma once

// The timeline road's picture: every segment encoded to an MPEG-TS file by its own ffmpeg run with
// the overlay frames piped in, transitions blended from two such files with xfade, and all pieces
// joined with the concat demuxer into one silent MP4.

#include "app/export/composite_codec_plan.h"
#include "app/export/composite_overlay_frame.h"
#include "app/export/overlay_frame_pipe.h"
#include "app/export/timeline_composite_segments.h"
#include "app/native_preview/native_spherical_preview_calibration.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace kestrovan {

class NativeBaseVideoExporter;
class OverlayExportController;

struct TimelineSegmentEncode {
    CompositeCodecPlan plan;
    QString ffmpegPath;
    int fps = 30;
    NativeSphericalPreviewCalibration calibration;
    std::function<void(double)> onProgress;  // 0..1; 1 only after the join
    QString outputPath;
    OverlayAtlas atlas;  // the piped overlay frame
    OverlayFrameRenderer renderFrame;
    std::vector<TimelineCompositeExportSegment> segments;
    int outputHeight = 0;
    int outputWidth = 0;
    int totalFrames = 0;
    bool hardwareDecode = false;
    NativeBaseVideoExporter* nativeExporter = nullptr;  // the host's 360 renderer, when plugged in
};

// Encodes every segment in order in a private work folder removed when the run ends, then joins
// them into `outputPath`. Only one ffmpeg of the run exists at a time.
QCoro::Task<CompositeEncodeResult> encodeTimelineSegments(OverlayExportController& controller, TimelineSegmentEncode encode);

// The concat list: one quoted line per file, single quotes written as '\''.
QString concatListText(const QStringList& paths);

}  // namespace kestrovan
