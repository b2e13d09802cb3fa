#pragma once

// The loaded video's own road: one ffmpeg run decodes the file, frames it to the output size and
// lays the overlay frames the editor renders over it.

#include "app/export/composite_overlay_frame.h"
#include "app/export/export_services.h"
#include "app/export/overlay_frame_pipe.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

namespace kestrovan {

// One ffmpeg run fed with `frameCount` overlay frames of the atlas, as the stream of that frame rate
// its arguments read (overlayStreamInputArguments); progress after every tenth frame and the last.
// Throws "FFmpeg composite failed (<code>): <last words>" for a failed encode.
QCoro::Task<CompositeEncodeResult> encodeComposite(OverlayExportController& controller, QStringList arguments,
                                                   QString ffmpegPath, std::function<void(double)> onProgress,
                                                   OverlayAtlas atlas, int fps, OverlayFrameRenderer renderFrame, int frameCount);

// Runs the loaded video's road to its end (the guards after the loaded video's own check).
QCoro::Task<void> exportLoadedVideo(ExportServices services, ExportJob job);

}  // namespace kestrovan
